/*
 * Turns the bytes of a block, trust or rule-setting update into the request the engine takes, or
 * into a LocalApiError. Each decoder takes the same path: the wire decode, then field checks in a
 * fixed order, then moving the texts out of the decoded record into the result. The first failed
 * check returns at once, so a caller learns of one fault at a time and never receives a half-built
 * request.
 */
#include "core/schema/update_decoding.h"

#include <string_view>
#include <utility>

#include "core/schema/codec.h"

namespace velk::core {
namespace {

LocalApiError refused(std::string message) { return LocalApiError{std::move(message)}; }

LocalApiError decode_failure(const wire::WireDecodeError& error) { return refused(error.text()); }

// An empty result means the text passed. The size is in bytes, not characters, so non-ASCII text
// reaches the limit sooner: 1024 bytes pass, 1025 do not.
std::optional<LocalApiError> check_length(std::string_view field, const std::string& value) {
  if (value.empty() || value.size() > kMaxTrustTextBytes) {
    return refused(std::string(field) + " must hold 1 to " + std::to_string(kMaxTrustTextBytes) +
                   " bytes");
  }
  return std::nullopt;
}

}  // namespace

Outcome<BlockRequest, LocalApiError> decode_block_update(wire::ByteView bytes) {
  auto decoded = wire::api_merge_block_update(bytes);
  if (!decoded.ok()) return decode_failure(decoded.error());
  wire::BlockUpdate& update = decoded.value();
  if (update.executable_path.empty()) return refused("executable_path must not be empty");
  return BlockRequest{std::move(update.executable_path), std::move(update.rule_id), update.blocked};
}

Outcome<TrustRequest, LocalApiError> decode_trust_update(wire::ByteView bytes) {
  auto decoded = wire::api_merge_trust_update(bytes);
  if (!decoded.ok()) return decode_failure(decoded.error());
  wire::TrustUpdate& update = decoded.value();
  // Has to precede the subject checks below, which dereference the optional.
  if (!update.subject) return refused("subject is required");
  if (auto error = check_length("rule_id", update.rule_id)) return std::move(*error);
  if (auto error = check_length("subject.executable_path", update.subject->executable_path)) {
    return std::move(*error);
  }
  if (auto error = check_length("subject.signer", update.subject->signer)) return std::move(*error);
  return TrustRequest{
      std::move(update.rule_id),
      TrustSubject{std::move(update.subject->executable_path), std::move(update.subject->signer)},
      update.trusted};
}

Outcome<RuleSettingRequest, LocalApiError> decode_rule_setting_update(wire::ByteView bytes) {
  auto decoded = wire::api_merge_rule_setting_update(bytes);
  if (!decoded.ok()) return decode_failure(decoded.error());
  wire::RuleSettingUpdate& update = decoded.value();
  if (update.rule_id.empty()) return refused("rule_id must not be empty");
  RuleSetting setting;
  setting.enabled = update.enabled;
  setting.auto_block = update.auto_block;
  if (update.severity_override) {
    const int32_t value = *update.severity_override;
    // Zero is refused when present; leaving the override out is the way to have none.
    if (value < 1 || value > 4)
      return refused("invalid severity_override: " + std::to_string(value));
    // The wire counts from 1 and Severity from 0, so 4 becomes 3, critical. Without the range
    // check above, 0 would turn into -1.
    setting.severity_override = static_cast<Severity>(value - 1);
  }
  return RuleSettingRequest{std::move(update.rule_id), setting};
}

}  // namespace velk::core
