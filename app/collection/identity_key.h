/*
 * Builds a comparable, hashable key from an event, for use in an unordered map. IdentityKey::of
 * copies the tokens and, through CapturedProcessKey::of, the process fields, so the key does not
 * depend on the event's lifetime. Equality compares all members and decides whether two events
 * share an identity; the hash only picks the bucket. A field added to a struct must also be filled
 * in its `of`, or events that differ in it will share a key.
 */
#pragma once
// What the identity cache is keyed on: the event's two process tokens and what the filter
// captured of the process, compared field by field.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app::collection {

struct CapturedProcessKey {
  // Optional, so that a field the filter did not set differs from one set to an empty string.
  std::optional<std::string> executable_path;
  std::optional<std::string> process_name;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  int signing_status = 0;
  bool identified_by_audit_token = false;
  int signature_kind = 0;
  bool operator==(const CapturedProcessKey&) const = default;

  static CapturedProcessKey of(const velk::macos::v1::CapturedProcessIdentity& captured) {
    CapturedProcessKey key;
    if (captured.has_executable_path()) key.executable_path = captured.executable_path();
    if (captured.has_process_name()) key.process_name = captured.process_name();
    if (captured.has_signing_identifier()) key.signing_identifier = captured.signing_identifier();
    if (captured.has_team_identifier()) key.team_identifier = captured.team_identifier();
    key.signing_status = captured.signing_status();
    key.identified_by_audit_token = captured.identified_by_audit_token();
    key.signature_kind = captured.signature_kind();
    return key;
  }
};

struct IdentityKey {
  std::optional<std::string> app_audit_token;
  std::optional<std::string> process_audit_token;
  std::optional<CapturedProcessKey> captured;
  bool operator==(const IdentityKey&) const = default;

  static IdentityKey of(const velk::macos::v1::CapturedFlowEvent& event) {
    IdentityKey key;
    // Emptiness is tested rather than presence, so an empty token and a missing one give the same
    // key.
    if (!event.source_app_audit_token().empty())
      key.app_audit_token = event.source_app_audit_token();
    if (!event.source_process_audit_token().empty()) {
      key.process_audit_token = event.source_process_audit_token();
    }
    if (event.has_source_process()) key.captured = CapturedProcessKey::of(event.source_process());
    return key;
  }
};

struct IdentityKeyHash {
  size_t operator()(const IdentityKey& key) const {
    size_t h = 0;
    // The shifts make the result depend on order, so one text in two different slots normally
    // hashes differently.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    auto text = [&mix](const std::optional<std::string>& s) {
      // Adding 1 normally keeps an empty string apart from an absent one, which mixes in 0.
      mix(s ? std::hash<std::string>{}(*s) + 1 : 0);
    };
    text(key.app_audit_token);
    text(key.process_audit_token);
    if (key.captured) {
      const CapturedProcessKey& c = *key.captured;
      text(c.executable_path);
      text(c.process_name);
      text(c.signing_identifier);
      text(c.team_identifier);
      // Status 2, kind 3 and a true flag give 62 + 21 + 1 = 84. Different combinations may
      // collide, which costs time but not correctness.
      mix(static_cast<size_t>(c.signing_status) * 31 + static_cast<size_t>(c.signature_kind) * 7 +
          (c.identified_by_audit_token ? 1 : 0));
    }
    return h;
  }
};

}  // namespace velk::app::collection
