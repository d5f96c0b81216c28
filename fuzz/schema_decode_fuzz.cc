// Decodes arbitrary bytes as each message that arrives from outside a deliverable, and
// checks that whatever decodes encodes and decodes again to an equal message.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "schema/message_util.h"
#include "velk/macos/v1/network_extension.pb.h"
#include "velk/v1/ai.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace {

template <class M>
void round_trip(std::string_view input) {
  M m;
  if (!velk::schema::decode(input, m)) return;
  auto wire = velk::schema::encode(m);
  if (!wire) std::abort();
  M again;
  if (!velk::schema::decode(*wire, again)) std::abort();
  if (velk::schema::hash(m) != velk::schema::hash(again)) std::abort();
  (void)velk::schema::to_json(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip<velk::v1::ObservationEnvelope>(input);
  round_trip<velk::v1::SnapshotResponse>(input);
  round_trip<velk::v1::AiCommand>(input);
  round_trip<velk::macos::v1::CapturedFlowEvent>(input);
  round_trip<velk::macos::v1::EnforcementPolicy>(input);
  return 0;
}
