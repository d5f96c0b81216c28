// The AI session's readers of outside text: the endpoint rule over any typed endpoint, and
// the answer checks over any model answer and any single answer text. The first byte picks
// the reader. Each must return without a crash, and what it accepts must hold its promises:
// a normalised endpoint is a fixed point of the rule and is a plain http(s) URL ending in
// "/chat/completions"; a kept text is free of control characters and at most 4,096 bytes;
// an accepted answer keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/ai/answer_check.h"
#include "core/ai/endpoint.h"

namespace {

const velk::ai::Payload& FuzzCase() {
  static const velk::ai::Payload payload = [] {
    velk::ai::Payload p;
    p.entities.push_back(velk::ai::Entity{"n1", velk::ai::EntityKind::kApp, "<APP_1>", {}});
    p.entities.push_back(velk::ai::Entity{"n2", velk::ai::EntityKind::kHost, "<HOST_1>", {}});
    p.events.push_back(velk::ai::Event{.id = "e1", .subject = "n1", .object = "n2"});
    p.findings.push_back(velk::ai::Finding{.id = "r1", .rule_id = "x", .event_ids = {"e1"}});
    return p;
  }();
  return payload;
}

const velk::ai::Originals kRestore = {{"<APP_1>", std::string(3000, 'a')},
                                      {"<HOST_1>", "host.example"}};

void CheckEndpoint(std::string_view text) {
  velk::ai::AiResult<std::string> got = velk::ai::ai_endpoint_normalize(text);
  if (!got.ok()) return;
  const std::string& url = got.value();
  if (!(url.starts_with("https://") || url.starts_with("http://"))) std::abort();
  if (!url.ends_with("/chat/completions")) std::abort();
  // Percent-encoding and the added suffix may take the result past the input limit.
  if (url.size() > velk::ai::kMaxEndpointBytes) return;
  velk::ai::AiResult<std::string> again = velk::ai::ai_endpoint_normalize(url);
  if (!again.ok() || again.value() != url) std::abort();
}

void CheckText(std::string_view text) {
  static const std::set<std::string> aliases = {"<APP_1>", "<HOST_1>"};
  std::string kept(text);
  if (!velk::ai::ai_response_check_text(kept, aliases, kRestore)) {
    if (kept != text) std::abort();  // a dropped text is left as it was
    return;
  }
  if (kept.empty() || kept.size() > velk::ai::kMaxRestoredBytes) std::abort();
  for (char c : kept) {
    if (c == '\r' || c == '\0') std::abort();
  }
}

void CheckAnswer(std::string_view text) {
  for (const velk::ai::Originals* restore :
       {&kRestore, static_cast<const velk::ai::Originals*>(nullptr)}) {
    static const velk::ai::Originals empty;
    velk::ai::AiResult<velk::ai::Assessment> got =
        velk::ai::ai_response_parse_assessment(text, FuzzCase(), restore ? *restore : empty);
    if (!got.ok()) continue;
    const velk::ai::Assessment& a = got.value();
    if (!(a.confidence >= 0 && a.confidence <= 1)) std::abort();
    if (a.benign_explanations.size() > 8 || a.concerns.size() > 8 ||
        a.verification_steps.size() > 8) {
      std::abort();
    }
    if (a.verdict == velk::ai::Verdict::kSuspicious && a.concerns.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckEndpoint(text);
      break;
    case 1:
      CheckText(text);
      break;
    default:
      CheckAnswer(text);
      break;
  }
  return 0;
}
