// Feeds arbitrary bytes to the core's envelope decoder and the observation validation.
// Neither may crash. Whatever the decoder accepts must survive a round trip: its encoding
// decodes to the same record and encodes to the same bytes again, libprotobuf reads that
// encoding and writes it back unchanged, and validation agrees with the decoder on whether
// the bytes were well-formed.

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/schema/codec.h"
#include "core/schema/observation.h"
#include "velk/v1/ai.pb.h"
#include "velk/v1/observation.pb.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class M, class P>
void round_trip(const velk::wire::DecodeResult<M>& decoded) {
  if (!decoded.ok()) {
    // Building the text walks the context; it must always be printable.
    check(!decoded.error().text().empty());
    return;
  }
  const M& record = decoded.value();
  velk::wire::Bytes encoded = velk::wire::encode_message(record);
  check(encoded.size() == velk::wire::encoded_length(record));

  auto again = velk::wire::decode_message<M>(encoded);
  check(again.ok());
  check(again.value() == record);
  check(velk::wire::encode_message(again.value()) == encoded);

  // The core writes canonical bytes, so libprotobuf reproduces them exactly.
  std::string bytes(encoded.begin(), encoded.end());
  P oracle;
  check(oracle.ParseFromString(bytes));
  check(oracle.SerializeAsString() == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
  velk::wire::ByteView input(data, size);

  auto envelope = velk::wire::schema_decode_envelope(input);
  round_trip<velk::wire::ObservationEnvelope, velk::v1::ObservationEnvelope>(envelope);

  velk::core::ObservationResult observation = velk::core::decode_observation(data, size);
  if (observation.ok()) {
    check(envelope.ok());
    check(observation->payload.index() + 1 == envelope->payload.index());
  } else {
    const velk::core::SchemaError& error = observation.error();
    check((error.kind() == velk::core::SchemaError::Kind::kDecodeFailed) == !envelope.ok());
    std::string code = error.code();
    check(code.rfind("schema.", 0) == 0);
    check(code.find(": ") == std::string::npos);
    check(!error.message().empty());
  }

  // The AI command reaches the oneof cases that are not messages (bool and text).
  round_trip<velk::wire::AiCommand, velk::v1::AiCommand>(velk::wire::api_decode_ai_command(input));
  return 0;
}
