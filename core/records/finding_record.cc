#include "core/records/finding_record.h"

#include <algorithm>
#include <cmath>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;

constexpr MemberKind kOptional = MemberKind::kOptional;
constexpr MemberKind kDefaulted = MemberKind::kDefaulted;

constexpr MemberSpec kEvidenceMembers[] = {{"key"}, {"value"}, {"quality"}, {"source"}};
constexpr RecordShape kEvidenceShape{"struct FindingEvidence", kEvidenceMembers};

constexpr MemberSpec kTrustSubjectMembers[] = {{"executable_path"}, {"signer"}};
constexpr RecordShape kTrustSubjectShape{"struct TrustSubject", kTrustSubjectMembers};

constexpr MemberSpec kFindingMembers[] = {
    {"id"},
    {"rule_id"},
    {"severity"},
    {"title_key"},
    {"summary_key"},
    {"remediation_key"},
    {"application_id", kOptional},
    {"related_flow_ids"},
    {"related_flow_count", kDefaulted},
    {"evidence"},
    {"confidence"},
    {"detected_at_unix_ms"},
    // Texts stored before blocking and approvals existed lack the last two.
    {"blockable_executable_path", kDefaulted},
    {"trust_subject", kDefaulted},
};
constexpr RecordShape kFindingShape{"struct SecurityFinding", kFindingMembers};

}  // namespace

float stored_confidence(float value) {
  // A negative zero is already in range and keeps its sign: it is stored as -0.0.
  if (std::isnan(value) || value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

void SecurityFinding::set_related_flows(const std::vector<Uuid>& ids) {
  const size_t listed = std::min(ids.size(), kMaxRelatedFlowIds);
  related_flow_ids.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(listed));
  related_flow_count = ids.size();
}

void write_json_value(records::JsonWriter& w, const FindingEvidence& value) {
  w.open_object()
      .member("key", value.key)
      .member("value", value.value)
      .member("quality", value.quality)
      .member("source", value.source)
      .close();
}

void write_json_value(records::JsonWriter& w, const TrustSubject& value) {
  w.open_object()
      .member("executable_path", value.executable_path)
      .member("signer", value.signer)
      .close();
}

void write_json_value(records::JsonWriter& w, const SecurityFinding& value) {
  w.open_object()
      .member("id", value.id)
      .member("rule_id", value.rule_id)
      .member("severity", value.severity)
      .member("title_key", value.title_key)
      .member("summary_key", value.summary_key)
      .member("remediation_key", value.remediation_key)
      .member("application_id", value.application_id)
      .member("related_flow_ids", value.related_flow_ids)
      .member("related_flow_count", value.related_flow_count)
      .member("evidence", value.evidence)
      .member("confidence", stored_confidence(value.confidence))
      .member("detected_at_unix_ms", value.detected_at_unix_ms)
      .member("blockable_executable_path", value.blockable_executable_path)
      .member("trust_subject", value.trust_subject)
      .close();
}

Status read_json_value(records::ValueReader& r, FindingEvidence& out) {
  out = FindingEvidence{};
  return r.read_record(kEvidenceShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.key, out.value, out.quality, out.source);
  });
}

Status read_json_value(records::ValueReader& r, TrustSubject& out) {
  out = TrustSubject{};
  return r.read_record(kTrustSubjectShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.executable_path, out.signer);
  });
}

Status read_json_value(records::ValueReader& r, SecurityFinding& out) {
  out = SecurityFinding{};
  return r.read_record(kFindingShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.id, out.rule_id, out.severity, out.title_key,
                             out.summary_key, out.remediation_key, out.application_id,
                             out.related_flow_ids, out.related_flow_count, out.evidence,
                             out.confidence, out.detected_at_unix_ms, out.blockable_executable_path,
                             out.trust_subject);
  });
}

void SecurityFinding::serialize(std::string& out) const {
  records::append_record_json(out, *this, 1'024);
}

Result<SecurityFinding> SecurityFinding::from_json(std::string_view text) {
  return records::read_record_json<SecurityFinding>(text);
}

}  // namespace velk::core
