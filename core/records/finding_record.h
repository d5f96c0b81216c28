#pragma once

// The stored record of one finding (`security_findings.record_json`, and the `finding` of
// every host finding inside the host state), with its evidence and the subject an
// approval of it would name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/uuid.h"

namespace velk::records {
class ValueReader;
class JsonWriter;
}  // namespace velk::records

namespace velk::core {

// One fact behind a finding. `key` is a dotted snake_case key ("network.bytes_sent");
// `value` is the fact as text; `source` names the part of the system that supplied it
// ("collector", "risk_engine", …). The reader accepts any texts.
struct FindingEvidence {
  std::string key;
  std::string value;
  EvidenceQuality quality = EvidenceQuality::kUnavailable;
  std::string source;

  friend bool operator==(const FindingEvidence&, const FindingEvidence&) = default;
};

// The program an approval names: its executable and a signer text ("team_signed:…",
// "publisher_signed:…", "signed", "unsigned", "invalid" or "unknown").
struct TrustSubject {
  std::string executable_path;
  std::string signer;

  friend bool operator==(const TrustSubject&, const TrustSubject&) = default;
  friend auto operator<=>(const TrustSubject&, const TrustSubject&) = default;
};

// The largest number of flow identifiers a finding lists; related_flow_count keeps the
// full number.
inline constexpr size_t kMaxRelatedFlowIds = 50;

struct SecurityFinding {
  std::string id;  // any text; not read as a UUID
  std::string rule_id;
  Severity severity = Severity::kLow;
  std::string title_key;
  std::string summary_key;
  std::string remediation_key;
  std::optional<std::string> application_id;  // stable application key of the program
  std::vector<Uuid> related_flow_ids;
  uint64_t related_flow_count = 0;
  std::vector<FindingEvidence> evidence;  // in the order the rule produced it
  float confidence = 0.0f;                // finite, 0 to 1
  int64_t detected_at_unix_ms = 0;
  std::optional<std::string> blockable_executable_path;  // none: no block offered
  std::optional<TrustSubject> trust_subject;             // none: cannot be approved

  // Lists the first kMaxRelatedFlowIds of `ids` and counts them all.
  void set_related_flows(const std::vector<Uuid>& ids);

  friend bool operator==(const SecurityFinding&, const SecurityFinding&) = default;

  // Appends the record's compact JSON text to `out`. Writing cannot fail.
  void serialize(std::string& out) const;
  // Reads one stored text; nothing but whitespace may follow the record.
  static Result<SecurityFinding> from_json(std::string_view text);
};

// A confidence as records keep it: a finite number from 0 to 1. Anything else would be
// stored as null, which no reader accepts, so the writers pass every confidence through
// this; NaN becomes 0 and out-of-range values the nearer bound.
float stored_confidence(float value);

void write_json_value(records::JsonWriter& w, const FindingEvidence& value);
void write_json_value(records::JsonWriter& w, const TrustSubject& value);
void write_json_value(records::JsonWriter& w, const SecurityFinding& value);

// Record readers at the reader's position, object or array form; found by the reader
// through argument-dependent lookup.
Status read_json_value(records::ValueReader& r, FindingEvidence& out);
Status read_json_value(records::ValueReader& r, TrustSubject& out);
Status read_json_value(records::ValueReader& r, SecurityFinding& out);

}  // namespace velk::core
