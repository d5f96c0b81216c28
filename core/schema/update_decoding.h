#pragma once

// The user's three decisions as they arrive through the boundary: velk.v1.BlockUpdate,
// velk.v1.TrustUpdate and velk.v1.RuleSettingUpdate, decoded, checked and turned into the
// engine's forms. Every failure here is the caller's fault (an invalid request); nothing is
// touched before a decode succeeds. Only the shape of a request is checked: whether a path
// may be blocked, a rule exists or a behaviour can be approved is the engine's to decide.
//
// Callers bound the input's size before decoding (1 to 4,096 bytes).

#include <optional>
#include <string>

#include "core/records/decision_records.h"
#include "core/records/finding_record.h"
#include "core/schema/outcome.h"
#include "core/schema/wire_format.h"

namespace velk::core {

// The refusal of an update decoder. `message` says what was wrong; the display text is
// "invalid request: " followed by it.
struct LocalApiError {
  std::string message;

  std::string display() const { return "invalid request: " + message; }
  friend bool operator==(const LocalApiError&, const LocalApiError&) = default;
};

struct BlockRequest {
  std::string executable_path;
  // Absent or present exactly as sent, an empty text included.
  std::optional<std::string> rule_id;
  bool blocked = false;

  friend bool operator==(const BlockRequest&, const BlockRequest&) = default;
};

struct TrustRequest {
  std::string rule_id;
  TrustSubject subject;
  bool trusted = false;

  friend bool operator==(const TrustRequest&, const TrustRequest&) = default;
};

struct RuleSettingRequest {
  std::string rule_id;
  RuleSetting setting;

  friend bool operator==(const RuleSettingRequest&, const RuleSettingRequest&) = default;
};

// The longest rule id and trust-subject text an approval may carry, in bytes.
inline constexpr size_t kMaxTrustTextBytes = 1'024;

// A failed decode carries the codec's full error text ("failed to decode Protobuf message:
// ..."). Then, in order: an empty executable_path is refused ("executable_path must not be
// empty"); the rule id is never checked.
Outcome<BlockRequest, LocalApiError> decode_block_update(wire::ByteView bytes);

// After the decode, in order: the subject must be present ("subject is required"), then
// rule_id, subject.executable_path and subject.signer must each hold 1 to 1,024 bytes
// ("<field> must hold 1 to 1024 bytes").
Outcome<TrustRequest, LocalApiError> decode_trust_update(wire::ByteView bytes);

// After the decode, in order: rule_id must not be empty ("rule_id must not be empty"), and a
// present severity_override must be 1 to 4 ("invalid severity_override: <value>"), which
// become low, medium, high and critical. An omitted enabled or auto_block is false.
Outcome<RuleSettingRequest, LocalApiError> decode_rule_setting_update(wire::ByteView bytes);

}  // namespace velk::core
