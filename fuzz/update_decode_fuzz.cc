// Feeds arbitrary bytes to the three update decoders. None may crash, and each answer must be
// consistent with what the codec alone says about the same bytes: a refusal of bytes the codec
// reads is one of the decoder's own checks, and an accepted request satisfies every check.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/schema/codec.h"
#include "core/schema/update_decoding.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kDecodePrefix = "failed to decode Protobuf message: ";

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

template <class Request, class Message>
void check_refusal(const velk::Outcome<Request, velk::core::LocalApiError>& decoded,
                   const velk::wire::DecodeResult<Message>& plain) {
  if (decoded.ok()) {
    check(plain.ok());
    return;
  }
  const std::string& message = decoded.error().message;
  check(!message.empty());
  check(decoded.error().display() == "invalid request: " + message);
  // Only a codec failure carries the codec's text.
  check(starts_with(message, kDecodePrefix) == !plain.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::wire::ByteView input(data, size);

  auto block = velk::core::decode_block_update(input);
  check_refusal(block, velk::wire::api_merge_block_update(input));
  if (block.ok()) check(!block->executable_path.empty());

  auto trust = velk::core::decode_trust_update(input);
  check_refusal(trust, velk::wire::api_merge_trust_update(input));
  if (trust.ok()) {
    for (const std::string* text :
         {&trust->rule_id, &trust->subject.executable_path, &trust->subject.signer}) {
      check(!text->empty() && text->size() <= velk::core::kMaxTrustTextBytes);
    }
  }

  auto rule = velk::core::decode_rule_setting_update(input);
  check_refusal(rule, velk::wire::api_merge_rule_setting_update(input));
  if (rule.ok()) check(!rule->rule_id.empty());
  return 0;
}
