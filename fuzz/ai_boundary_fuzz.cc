// Feeds arbitrary bytes to the three AI boundary functions of one handle (command, request
// preparation, answer ingestion) and to the chat reply reader on its own. Nothing may crash;
// every call either answers with a reply or with an error text, never both or neither. An
// answer body reaches ingestion behind a request prepared and sent for it, so the envelope and
// the answer check run on the fuzzer's bytes.

#include <google/protobuf/stubs/logging.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/api/ai_requests.h"
#include "core/api/velk_core.h"
#include "velk/v1/ai.pb.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

using Exchange = bool (*)(CoreHandle, const uint8_t*, size_t, uint8_t**, size_t*, char**);

std::string run(CoreHandle handle, Exchange fn, const std::string& input, bool* ok_out = nullptr) {
  uint8_t* out = nullptr;
  size_t len = 0;
  char* error = nullptr;
  const bool ok =
      fn(handle, reinterpret_cast<const uint8_t*>(input.data()), input.size(), &out, &len, &error);
  check(ok == (error == nullptr));
  std::string reply(reinterpret_cast<const char*>(out), out ? len : 0);
  velk_core_bytes_free(out, len);
  velk_core_string_free(error);
  if (ok_out) *ok_out = ok;
  return reply;
}

void configure(CoreHandle handle) {
  velk::v1::AiCommand c;
  auto* conf = c.mutable_configure();
  conf->set_enabled(true);
  conf->set_provider(velk::v1::AI_PROVIDER_BYOS);
  conf->set_endpoint("https://example.com");
  conf->set_model_id("model-1");
  conf->set_daily_case_limit(20);
  run(handle, velk_core_ai_command, c.SerializeAsString());
}

CoreHandle handle() {
  static CoreHandle h = [] {
    google::protobuf::SetLogHandler(nullptr);
    char dir[] = "/tmp/velk-ai-fuzz-XXXXXX";
    check(mkdtemp(dir) != nullptr);
    const std::string path = std::string(dir) + "/core.sqlite";
    char* error = nullptr;
    CoreHandle created = velk_core_create(path.c_str(), &error);
    check(created != nullptr);
    configure(created);
    return created;
  }();
  return h;
}

// A sent connection test's id, or empty when the session refused one.
std::string sent_request(CoreHandle h) {
  velk::v1::AiPrepareRequest prepare;
  prepare.set_purpose(velk::v1::AI_PURPOSE_CONNECTION_TEST);
  bool ok = false;
  velk::v1::AiReply reply;
  std::string bytes = run(h, velk_core_ai_prepare_request, prepare.SerializeAsString(), &ok);
  if (!ok) {
    configure(h);  // a fuzzed command may have switched AI off or filled the session
    bytes = run(h, velk_core_ai_prepare_request, prepare.SerializeAsString(), &ok);
    if (!ok) return {};
  }
  check(reply.ParseFromString(bytes));
  velk::v1::AiCommand send;
  send.set_begin_send(reply.prepared().request_id());
  run(h, velk_core_ai_command, send.SerializeAsString());
  return reply.prepared().request_id();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  CoreHandle h = handle();
  switch (data[0] % 4) {
    case 0: {
      bool ok = false;
      const std::string reply = run(h, velk_core_ai_command, rest, &ok);
      if (ok) check(velk::v1::AiReply().ParseFromString(reply));
      break;
    }
    case 1:
      run(h, velk_core_ai_prepare_request, rest);
      break;
    case 2: {
      const std::string id = sent_request(h);
      velk::v1::AiIngestResponse ingest;
      ingest.set_request_id(id);
      ingest.set_response(rest);
      run(h, velk_core_ai_ingest_response, ingest.SerializeAsString());
      break;
    }
    default: {
      auto content = velk::api::ai_chat_answer_content(rest);
      if (!content.ok()) check(content.error() == velk::ai::AiErrorCode::kInvalidResponse);
      break;
    }
  }
  return 0;
}
