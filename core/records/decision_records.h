#pragma once

// The three decisions that outlive every restart, each the single row of its table:
// the settings of the detection rules (`rule_settings`), the block list
// (`enforcement_state`) and the approved behaviours (`trust_state`). The engine rewrites
// the whole record after every change and reads it once at start; a text that does not
// read makes the start fail, so these readers are the strictest gate of the core.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/finding_record.h"

namespace velk::records {
class ValueReader;
class JsonWriter;
}  // namespace velk::records

namespace velk::core {

// The setting of one rule. The default (enabled, no override, no automatic block) is
// never stored: a rule without an entry has it.
struct RuleSetting {
  bool enabled = true;
  std::optional<Severity> severity_override;
  bool auto_block = false;

  bool is_default() const { return *this == RuleSetting{}; }
  friend bool operator==(const RuleSetting&, const RuleSetting&) = default;
};

struct RuleSettings {
  // Rule identifier to its setting, in ascending byte order of the identifiers.
  std::map<std::string, RuleSetting> rules;

  // The setting of `rule_id`, the default when it has no entry.
  RuleSetting setting(std::string_view rule_id) const;
  // Stores `setting` for `rule_id`; a default setting removes the entry instead, so the
  // map holds only settings that differ from the default.
  void set(std::string_view rule_id, const RuleSetting& setting);

  friend bool operator==(const RuleSettings&, const RuleSettings&) = default;

  // Appends the record's compact JSON text to `out`. Writing cannot fail.
  void serialize(std::string& out) const;
  // Reads one stored text; nothing but whitespace may follow the record.
  static Result<RuleSettings> from_json(std::string_view text);
};

// The engine's limits on the block and trust lists; the readers take any length.
inline constexpr size_t kMaxBlockedPrograms = 1024;
inline constexpr size_t kMaxTrustedBehaviors = 1024;

struct BlockedProgram {
  std::string executable_path;  // what the filter compares with a flow's program path
  BlockSource source = BlockSource::kManual;
  std::optional<std::string> rule_id;  // the rule whose finding led to the block
  int64_t blocked_at_unix_ms = 0;

  friend bool operator==(const BlockedProgram&, const BlockedProgram&) = default;
};

struct EnforcementState {
  std::vector<BlockedProgram> blocked_programs;
  // Paths the user unblocked, in ascending byte order.
  std::set<std::string> user_allowed_paths;

  friend bool operator==(const EnforcementState&, const EnforcementState&) = default;

  void serialize(std::string& out) const;
  static Result<EnforcementState> from_json(std::string_view text);
};

struct TrustedBehavior {
  std::string rule_id;
  TrustSubject subject;
  int64_t trusted_at_unix_ms = 0;

  friend bool operator==(const TrustedBehavior&, const TrustedBehavior&) = default;
};

struct TrustState {
  std::vector<TrustedBehavior> behaviors;

  friend bool operator==(const TrustState&, const TrustState&) = default;

  void serialize(std::string& out) const;
  static Result<TrustState> from_json(std::string_view text);
};

void write_json_value(records::JsonWriter& w, const RuleSetting& value);
void write_json_value(records::JsonWriter& w, const RuleSettings& value);
void write_json_value(records::JsonWriter& w, const BlockedProgram& value);
void write_json_value(records::JsonWriter& w, const EnforcementState& value);
void write_json_value(records::JsonWriter& w, const TrustedBehavior& value);
void write_json_value(records::JsonWriter& w, const TrustState& value);

// Record readers at the reader's position, object or array form; found by the reader
// through argument-dependent lookup.
Status read_json_value(records::ValueReader& r, RuleSetting& out);
Status read_json_value(records::ValueReader& r, RuleSettings& out);
Status read_json_value(records::ValueReader& r, BlockedProgram& out);
Status read_json_value(records::ValueReader& r, EnforcementState& out);
Status read_json_value(records::ValueReader& r, TrustedBehavior& out);
Status read_json_value(records::ValueReader& r, TrustState& out);

}  // namespace velk::core
