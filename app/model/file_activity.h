#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/date.h"
#include "app/model/hashing.h"
#include "app/model/uuid.h"

namespace velk::app {

// What a process did to a file. `kModified` precedes `kExecuted`, unlike the schema.
enum class FileOperation {
  kOpenedForRead,
  kOpenedForWrite,
  kCreated,
  kWrote,
  kRenamed,
  kModified,
  kExecuted
};

// The label, looked up in the language in force on each call.
std::string title(FileOperation operation);

// One file event of one process.
struct FileActivity {
  Uuid id;
  Date timestamp;
  int64_t processID = 0;
  int64_t processVersion = 0;
  std::string executablePath;
  std::optional<std::string> signingIdentifier;
  std::optional<std::string> teamIdentifier;
  bool isPlatformBinary = false;
  FileOperation operation = FileOperation::kModified;
  std::string path;
  std::optional<std::string> destinationPath;
  std::optional<int64_t> fileSize;
  bool pathWasTruncated = false;

  friend bool operator==(const FileActivity&, const FileActivity&) = default;
};

// A file size from the core: sizes above the largest signed 64-bit value are clamped to it.
int64_t clampedFileSize(uint64_t size);

// File events linked to one connection.
struct FileNetworkCorrelation {
  Uuid flowID;
  std::vector<Uuid> fileActivityIDs;
  std::string processInstanceID;
  double confidence = 0;
  // The link is only inferred (process id and time window), not the same process instance.
  bool weakLink = false;

  // The flow's canonical upper-case UUID text, "|", then the activity IDs in the same form
  // joined by "," in stored order.
  std::string id() const;

  friend bool operator==(const FileNetworkCorrelation&, const FileNetworkCorrelation&) = default;
};

// The sentence that explains a correlation: a weak link gets the weak-link sentence, any other
// the same-instance one. In the language in force.
std::string correlationExplanation(const FileNetworkCorrelation& correlation);

size_t hashValue(const FileActivity& value);
size_t hashValue(const FileNetworkCorrelation& value);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::FileActivity);
VELK_APP_DECLARE_HASH(velk::app::FileNetworkCorrelation);
