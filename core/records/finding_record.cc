/*
 * Turns findings, their evidence and their trust subject into JSON and back, each through its own
 * constexpr field table. A finding's table reaches the nested records through the overloads for
 * their types, so evidence and trust subject follow the same rules alone or inside a finding. Two
 * rules on the values also live here: the range a confidence is written in, and the limit on
 * listed flow ids.
 */
#include "core/records/finding_record.h"

#include <algorithm>
#include <cmath>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;
using records::stored_field;

constexpr auto kEvidenceFields = records::field_table<FindingEvidence>(
    "struct FindingEvidence", field("key", &FindingEvidence::key),
    field("value", &FindingEvidence::value), field("quality", &FindingEvidence::quality),
    field("source", &FindingEvidence::source));

constexpr auto kTrustSubjectFields = records::field_table<TrustSubject>(
    "struct TrustSubject", field("executable_path", &TrustSubject::executable_path),
    field("signer", &TrustSubject::signer));

// Array texts are read by position, so a new member belongs at the end and needs a default. An
// array may stop after twelve elements, since the last two have defaults. Stopping at eight fails:
// position 8, the count, has a default, but `evidence` at position 9 does not.
constexpr auto kFindingFields = records::field_table<SecurityFinding>(
    "struct SecurityFinding", field("id", &SecurityFinding::id),
    field("rule_id", &SecurityFinding::rule_id), field("severity", &SecurityFinding::severity),
    field("title_key", &SecurityFinding::title_key),
    field("summary_key", &SecurityFinding::summary_key),
    field("remediation_key", &SecurityFinding::remediation_key),
    field("application_id", &SecurityFinding::application_id),
    field("related_flow_ids", &SecurityFinding::related_flow_ids),
    defaulted_field("related_flow_count", &SecurityFinding::related_flow_count),
    field("evidence", &SecurityFinding::evidence),
    stored_field<&stored_confidence>("confidence", &SecurityFinding::confidence),
    field("detected_at_unix_ms", &SecurityFinding::detected_at_unix_ms),
    // Texts stored before blocking and approvals existed lack the last two.
    defaulted_field("blockable_executable_path", &SecurityFinding::blockable_executable_path),
    defaulted_field("trust_subject", &SecurityFinding::trust_subject));

}  // namespace

// NaN needs its own test because every comparison with it is false, so it would otherwise fall
// through and be returned. Examples: -0.25 gives 0, 1.5 and infinity give 1, and 0.85 is
// unchanged.
float stored_confidence(float value) {
  // A negative zero is already in range and keeps its sign: it is stored as -0.0.
  if (std::isnan(value) || value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

// Replaces the earlier list and count together. With 80 ids the finding lists the first 50 and
// counts 80; with none it has an empty list and a count of 0. `ids` must not be this finding's own
// related_flow_ids, because assign may not read from the vector it is filling.
void SecurityFinding::set_related_flows(const std::vector<Uuid>& ids) {
  const size_t listed = std::min(ids.size(), kMaxRelatedFlowIds);
  related_flow_ids.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(listed));
  related_flow_count = ids.size();
}

void write_json_value(records::JsonWriter& w, const FindingEvidence& value) {
  records::write_fields<kEvidenceFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const TrustSubject& value) {
  records::write_fields<kTrustSubjectFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const SecurityFinding& value) {
  records::write_fields<kFindingFields>(w, value);
}

Status read_json_value(records::ValueReader& r, FindingEvidence& out) {
  return records::read_fields<kEvidenceFields>(r, out);
}

Status read_json_value(records::ValueReader& r, TrustSubject& out) {
  return records::read_fields<kTrustSubjectFields>(r, out);
}

Status read_json_value(records::ValueReader& r, SecurityFinding& out) {
  return records::read_fields<kFindingFields>(r, out);
}

void SecurityFinding::serialize(std::string& out) const {
  records::append_record_json(out, *this, 1'024);
}

Result<SecurityFinding> SecurityFinding::from_json(std::string_view text) {
  return records::read_record_json<SecurityFinding>(text);
}

}  // namespace velk::core
