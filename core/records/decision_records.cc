/*
 * Converts the three single-row decision records to and from JSON text. Each struct has one
 * compile-time field table pairing JSON names with members, and its write_json_value and
 * read_json_value overloads share that table, so a name or an order changed there changes both
 * directions at once. serialize and from_json start at a whole record; the settings, blocks and
 * behaviours inside it have tables and overloads of their own. RuleSettings also carries the
 * lookup and update that treat a missing entry as the default setting.
 */
#include "core/records/decision_records.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;

// The three single-row records default every member, so `{}` and `[]` are the empty
// record and any shorter array reads.
constexpr auto kRuleSettingsFields = records::field_table<RuleSettings>(
    "struct RuleSettings", defaulted_field("rules", &RuleSettings::rules));

// Only `enabled` is required: `{}` is refused for the missing field, while `[true]` reads and
// leaves the other two at their defaults. The order here is also the order of the array form, so
// moving an entry changes what stored arrays mean.
constexpr auto kRuleSettingFields = records::field_table<RuleSetting>(
    "struct RuleSetting", field("enabled", &RuleSetting::enabled),
    defaulted_field("severity_override", &RuleSetting::severity_override),
    defaulted_field("auto_block", &RuleSetting::auto_block));

constexpr auto kEnforcementFields = records::field_table<EnforcementState>(
    "struct EnforcementState",
    defaulted_field("blocked_programs", &EnforcementState::blocked_programs),
    defaulted_field("user_allowed_paths", &EnforcementState::user_allowed_paths));

// No member has a default here, so the array form needs all four values, with null standing for no
// rule. An object may still leave `rule_id` out, because the member is optional, and it then reads
// as empty.
constexpr auto kBlockedProgramFields = records::field_table<BlockedProgram>(
    "struct BlockedProgram", field("executable_path", &BlockedProgram::executable_path),
    field("source", &BlockedProgram::source), field("rule_id", &BlockedProgram::rule_id),
    field("blocked_at_unix_ms", &BlockedProgram::blocked_at_unix_ms));

constexpr auto kTrustStateFields = records::field_table<TrustState>(
    "struct TrustState", defaulted_field("behaviors", &TrustState::behaviors));

constexpr auto kTrustedBehaviorFields = records::field_table<TrustedBehavior>(
    "struct TrustedBehavior", field("rule_id", &TrustedBehavior::rule_id),
    field("subject", &TrustedBehavior::subject),
    field("trusted_at_unix_ms", &TrustedBehavior::trusted_at_unix_ms));

}  // namespace

RuleSetting RuleSettings::setting(std::string_view rule_id) const {
  // The map compares std::string keys only, so the view is copied into a temporary string for the
  // lookup.
  auto it = rules.find(std::string(rule_id));
  return it == rules.end() ? RuleSetting{} : it->second;
}

void RuleSettings::set(std::string_view rule_id, const RuleSetting& setting) {
  // Erasing an absent identifier does nothing, so setting a default twice is harmless. Reading
  // does not pass through here: a stored text that spells out a default setting keeps that entry
  // in the map until it is set again.
  if (setting.is_default()) {
    rules.erase(std::string(rule_id));
  } else {
    // Replaces an existing setting as a whole; a plain insert would leave the old one in place.
    rules.insert_or_assign(std::string(rule_id), setting);
  }
}

void write_json_value(records::JsonWriter& w, const RuleSetting& value) {
  records::write_fields<kRuleSettingFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const RuleSettings& value) {
  records::write_fields<kRuleSettingsFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const BlockedProgram& value) {
  records::write_fields<kBlockedProgramFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const EnforcementState& value) {
  records::write_fields<kEnforcementFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const TrustedBehavior& value) {
  records::write_fields<kTrustedBehaviorFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const TrustState& value) {
  records::write_fields<kTrustStateFields>(w, value);
}

Status read_json_value(records::ValueReader& r, RuleSetting& out) {
  return records::read_fields<kRuleSettingFields>(r, out);
}

Status read_json_value(records::ValueReader& r, RuleSettings& out) {
  return records::read_fields<kRuleSettingsFields>(r, out);
}

Status read_json_value(records::ValueReader& r, BlockedProgram& out) {
  return records::read_fields<kBlockedProgramFields>(r, out);
}

Status read_json_value(records::ValueReader& r, EnforcementState& out) {
  return records::read_fields<kEnforcementFields>(r, out);
}

Status read_json_value(records::ValueReader& r, TrustedBehavior& out) {
  return records::read_fields<kTrustedBehaviorFields>(r, out);
}

Status read_json_value(records::ValueReader& r, TrustState& out) {
  return records::read_fields<kTrustStateFields>(r, out);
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
