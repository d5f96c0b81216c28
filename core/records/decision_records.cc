#include "core/records/decision_records.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;

constexpr MemberKind kOptional = MemberKind::kOptional;
constexpr MemberKind kDefaulted = MemberKind::kDefaulted;

// The three single-row records default every member, so `{}` and `[]` are the empty
// record and any shorter array reads.
constexpr MemberSpec kRuleSettingsMembers[] = {{"rules", kDefaulted}};
constexpr RecordShape kRuleSettingsShape{"struct RuleSettings", kRuleSettingsMembers};

constexpr MemberSpec kRuleSettingMembers[] = {
    {"enabled"},
    {"severity_override", kDefaulted},
    {"auto_block", kDefaulted},
};
constexpr RecordShape kRuleSettingShape{"struct RuleSetting", kRuleSettingMembers};

constexpr MemberSpec kEnforcementMembers[] = {
    {"blocked_programs", kDefaulted},
    {"user_allowed_paths", kDefaulted},
};
constexpr RecordShape kEnforcementShape{"struct EnforcementState", kEnforcementMembers};

constexpr MemberSpec kBlockedProgramMembers[] = {
    {"executable_path"},
    {"source"},
    {"rule_id", kOptional},
    {"blocked_at_unix_ms"},
};
constexpr RecordShape kBlockedProgramShape{"struct BlockedProgram", kBlockedProgramMembers};

constexpr MemberSpec kTrustStateMembers[] = {{"behaviors", kDefaulted}};
constexpr RecordShape kTrustStateShape{"struct TrustState", kTrustStateMembers};

constexpr MemberSpec kTrustedBehaviorMembers[] = {
    {"rule_id"},
    {"subject"},
    {"trusted_at_unix_ms"},
};
constexpr RecordShape kTrustedBehaviorShape{"struct TrustedBehavior", kTrustedBehaviorMembers};

}  // namespace

RuleSetting RuleSettings::setting(std::string_view rule_id) const {
  auto it = rules.find(std::string(rule_id));
  return it == rules.end() ? RuleSetting{} : it->second;
}

void RuleSettings::set(std::string_view rule_id, const RuleSetting& setting) {
  if (setting.is_default()) {
    rules.erase(std::string(rule_id));
  } else {
    rules.insert_or_assign(std::string(rule_id), setting);
  }
}

void write_json_value(records::JsonWriter& w, const RuleSetting& value) {
  w.open_object()
      .member("enabled", value.enabled)
      .member("severity_override", value.severity_override)
      .member("auto_block", value.auto_block)
      .close();
}

void write_json_value(records::JsonWriter& w, const RuleSettings& value) {
  w.open_object().member("rules", value.rules).close();
}

void write_json_value(records::JsonWriter& w, const BlockedProgram& value) {
  w.open_object()
      .member("executable_path", value.executable_path)
      .member("source", value.source)
      .member("rule_id", value.rule_id)
      .member("blocked_at_unix_ms", value.blocked_at_unix_ms)
      .close();
}

void write_json_value(records::JsonWriter& w, const EnforcementState& value) {
  w.open_object()
      .member("blocked_programs", value.blocked_programs)
      .member("user_allowed_paths", value.user_allowed_paths)
      .close();
}

void write_json_value(records::JsonWriter& w, const TrustedBehavior& value) {
  w.open_object()
      .member("rule_id", value.rule_id)
      .member("subject", value.subject)
      .member("trusted_at_unix_ms", value.trusted_at_unix_ms)
      .close();
}

void write_json_value(records::JsonWriter& w, const TrustState& value) {
  w.open_object().member("behaviors", value.behaviors).close();
}

Status read_json_value(records::ValueReader& r, RuleSetting& out) {
  out = RuleSetting{};
  return r.read_record(kRuleSettingShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.enabled, out.severity_override, out.auto_block);
  });
}

Status read_json_value(records::ValueReader& r, RuleSettings& out) {
  out = RuleSettings{};
  return r.read_record(kRuleSettingsShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.rules);
  });
}

Status read_json_value(records::ValueReader& r, BlockedProgram& out) {
  out = BlockedProgram{};
  return r.read_record(kBlockedProgramShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.executable_path, out.source, out.rule_id,
                             out.blocked_at_unix_ms);
  });
}

Status read_json_value(records::ValueReader& r, EnforcementState& out) {
  out = EnforcementState{};
  return r.read_record(kEnforcementShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.blocked_programs, out.user_allowed_paths);
  });
}

Status read_json_value(records::ValueReader& r, TrustedBehavior& out) {
  out = TrustedBehavior{};
  return r.read_record(kTrustedBehaviorShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.rule_id, out.subject, out.trusted_at_unix_ms);
  });
}

Status read_json_value(records::ValueReader& r, TrustState& out) {
  out = TrustState{};
  return r.read_record(kTrustStateShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.behaviors);
  });
}

void RuleSettings::serialize(std::string& out) const { out += records::write_record_json(*this); }

Result<RuleSettings> RuleSettings::from_json(std::string_view text) {
  return records::read_record_json<RuleSettings>(text);
}

void EnforcementState::serialize(std::string& out) const {
  out += records::write_record_json(*this);
}

Result<EnforcementState> EnforcementState::from_json(std::string_view text) {
  return records::read_record_json<EnforcementState>(text);
}

void TrustState::serialize(std::string& out) const { out += records::write_record_json(*this); }

Result<TrustState> TrustState::from_json(std::string_view text) {
  return records::read_record_json<TrustState>(text);
}

}  // namespace velk::core
