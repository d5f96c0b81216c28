/*
 * Declares the core's storage and intake reports as plain values that can be compared and hashed.
 * Equality is defaulted and takes in a new member by itself, while the hash functions list their
 * members by hand in core_status.cc and have to be extended there.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/date.h"
#include "app/model/hashing.h"

namespace velk::app {

// The core's account of its storage.
struct StorageStatus {
  uint64_t databaseBytes = 0;
  uint64_t flowCount = 0;
  uint64_t fileActivityCount = 0;
  uint64_t findingCount = 0;
  uint64_t maxFlows = 0;
  uint64_t maxFileActivities = 0;
  uint64_t evictedFlows = 0;
  uint64_t evictedFileActivities = 0;
  // Unset differs from Date{0}, both in equality and in the hash.
  std::optional<Date> lastEvictionAt;
  std::optional<Date> oldestFlowAt;
  // Seconds.
  double retention = 0;

  friend bool operator==(const StorageStatus&, const StorageStatus&) = default;
};

// What the core refused to take in.
struct IngestDiagnostics {
  struct Rejection {
    std::string code;
    uint64_t count = 0;
    friend bool operator==(const Rejection&, const Rejection&) = default;
  };

  uint64_t rejectedObservations = 0;
  uint64_t rejectedInventoryItems = 0;
  // Order counts: the same rejections in another order compare unequal.
  std::vector<Rejection> rejections;
  std::optional<Date> lastRejectedAt;
  uint64_t unreadableStoredRecords = 0;

  // All counters zero, no rejections, no last rejection time.
  static const IngestDiagnostics& empty();

  friend bool operator==(const IngestDiagnostics&, const IngestDiagnostics&) = default;
};

size_t hashValue(const StorageStatus& value);
size_t hashValue(const IngestDiagnostics::Rejection& value);
size_t hashValue(const IngestDiagnostics& value);

}  // namespace velk::app

// These stand outside velk::app and name the types in full, because std::hash can't be specialised
// from inside another namespace.
VELK_APP_DECLARE_HASH(velk::app::StorageStatus);
VELK_APP_DECLARE_HASH(velk::app::IngestDiagnostics::Rejection);
VELK_APP_DECLARE_HASH(velk::app::IngestDiagnostics);
