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

// From the schema's file event kind number; unspecified and unknown numbers are modified.
FileOperation fileOperationFromSchema(int value);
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

// The process version of a process instance identifier: the last non-empty piece between
// colons read as a signed decimal integer (optional sign, digits only); 0 when there is no
// such piece, it is not such a number or it does not fit.
int64_t processVersionFromInstanceID(std::string_view process_instance_id);

// A file size from the core: sizes above the largest signed 64-bit value are clamped to it.
int64_t clampedFileSize(uint64_t size);

// File events linked to one connection.
struct FileNetworkCorrelation {
  Uuid flowID;
  std::vector<Uuid> fileActivityIDs;
  std::string processInstanceID;
  double confidence = 0;
  std::string explanation;

  // The flow's canonical upper-case UUID text, "|", then the activity IDs in the same form
  // joined by "," in stored order.
  std::string id() const;

  friend bool operator==(const FileNetworkCorrelation&, const FileNetworkCorrelation&) = default;
};

// The sentence that explains a correlation, by the evidence quality number of the core: the
// inferred quality gets the weak-link sentence, any other the same-instance one. Localised.
std::string correlationExplanation(int evidence_quality);

size_t hashValue(const FileActivity& value);
size_t hashValue(const FileNetworkCorrelation& value);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::FileActivity);
VELK_APP_DECLARE_HASH(velk::app::FileNetworkCorrelation);
