#pragma once

// The one gate every accepted observation passes before the engine acts on it: checks the
// envelope values and the fields the rest of the core keys on, and rewrites texts and lists
// into one canonical form (see text_rules.h). Pure; keeps no state between calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/schema/observation.h"
#include "core/schema/outcome.h"

namespace velk::risk {

// The engine-side observation after decoding; normalization rewrites it in place.
using NormalizedObservation = core::ObservationEnvelope;

inline constexpr uint32_t kSupportedSchemaVersion = 1;
// The most bytes a destination-enrichment source or an inventory status detail may hold
// after trimming.
inline constexpr size_t kMaxShortTextBytes = 64;

// Why an observation was refused. The code of a field error carries the field path
// ("normalize.empty_field:file.path"), so refusals of different fields are counted apart.
class NormalizeError {
 public:
  enum class Kind : uint8_t {
    kUnsupportedSchemaVersion,
    kEmptyCollectorVersion,
    kInvalidTimestamp,
    kInvalidDestinationPort,
    kEmptyField,
    // A text over its byte limit. Refused with its own code so that the message describes
    // what is actually wrong rather than claiming the value is empty.
    kFieldTooLong,
  };

  static NormalizeError unsupported_schema_version(uint32_t found);
  static NormalizeError empty_collector_version() {
    return NormalizeError(Kind::kEmptyCollectorVersion);
  }
  static NormalizeError invalid_timestamp() { return NormalizeError(Kind::kInvalidTimestamp); }
  static NormalizeError invalid_destination_port() {
    return NormalizeError(Kind::kInvalidDestinationPort);
  }
  static NormalizeError empty_field(std::string path);
  static NormalizeError field_too_long(std::string path, size_t limit_bytes);

  Kind kind() const { return kind_; }
  // The field path of EmptyField and FieldTooLong; empty otherwise.
  const std::string& path() const { return path_; }
  uint32_t found_version() const { return found_version_; }

  std::string code() const;
  std::string message() const;
  Error to_error() const { return Error{code(), message()}; }

  friend bool operator==(const NormalizeError&, const NormalizeError&) = default;

 private:
  explicit NormalizeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string path_;
  uint32_t found_version_ = 0;
  size_t limit_bytes_ = 0;
};

using NormalizeResult = Outcome<NormalizedObservation, NormalizeError>;

// Checks and rewrites one observation. Takes ownership; returns the rewritten observation,
// or the first error met (in the order: schema version, collector version, wall time,
// payload), in which case the observation is discarded whole. Never changes the payload
// kind and never adds a field.
NormalizeResult normalize_observation(NormalizedObservation observation);

// The rewriting rules for the records that observations share; exposed for the callers that
// build such records from other sources.
void normalize_code_signature(core::CodeSignature& signature);
// Executable facts without a path (after trimming) become absent, signature included.
void normalize_executable_facts(std::optional<core::ExecutableFacts>& facts);
// `stable_id` is trimmed and kept even when empty (the application key is given later); the
// Windows identifiers are not trimmed and survive only when they pass their checks.
void normalize_application_identity(core::ApplicationIdentity& identity);

}  // namespace velk::risk
