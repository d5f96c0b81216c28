// The AI session rules on their largest inputs: writing the chat-completions body for a case
// of 49,152 bytes (target at most 1 ms) and checking an answer of 32,768 bytes (target at
// most 2 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/ai/answer_check.h"
#include "core/ai/chat_request.h"

namespace {

// Both targets are only reported with the results; missing one does not fail the run.
constexpr double kBodyTargetMs = 1.0;
constexpr double kAnswerTargetMs = 2.0;

// A case-shaped text of exactly 49,152 bytes: quotation marks, a few non-ASCII characters
// and no control characters, as the case writer produces.
std::string CaseText() {
  // Each quotation mark must be escaped when the case becomes a string inside the JSON body, so
  // the writer cannot simply copy this text.
  std::string text = R"({"schema_version":2,"events":[)";
  const std::string event =
      R"({"id":"e12","kind":"connect","subject":"n3","object":"n4","label":"Zürich <HOST_1> office"},)";
  while (text.size() + event.size() < 49'150) text += event;
  text += "]}";
  // The loop leaves text below 49,150 bytes, so with the two closing characters it has at most
  // 49,151. The resize therefore only adds spaces and never cuts an event.
  text.resize(49'152, ' ');
  return text;
}

void BM_ChatRequestBody49K(benchmark::State& state) {
  velk::ai::Configuration config = velk::ai::ai_configuration_default();
  config.enabled = true;
  config.provider = velk::core::AiProvider::kByos;
  config.endpoint = "https://api.example.com/v1";
  config.model_id = "gpt-4o-mini";
  const std::string case_text = CaseText();
  size_t body_bytes = 0;
  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    velk::ai::AiResult<std::string> body = velk::ai::ai_wire_build_chat_request(config, case_text);
    // The clock stops before the result is checked and released, so ms_per_body covers the writing
    // alone.
    total += std::chrono::steady_clock::now() - start;
    if (!body.ok()) {
      state.SkipWithError("the body was refused");
      return;
    }
    body_bytes = body->size();
    benchmark::DoNotOptimize(body);
  }
  const double ms = state.iterations() == 0 ? 0.0 : total.count() / state.iterations();
  state.counters["case_bytes"] = static_cast<double>(case_text.size());
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
  state.counters["ms_per_body"] = ms;
  state.counters["target_ms"] = kBodyTargetMs;
  std::printf("ai chat body (49,152-byte case): %.3f ms per body, target <= %.1f ms\n", ms,
              kBodyTargetMs);
}
BENCHMARK(BM_ChatRequestBody49K)->Unit(benchmark::kMicrosecond);

// A small case that defines what Answer() refers to: event e1, finding r1 and the placeholders
// <APP_1> and <HOST_1>. Change a name here and the answer must change with it, as must the map of
// originals in BM_CheckAnswer32K.
velk::ai::Payload AnswerCase() {
  velk::ai::Payload p;
  p.entities.push_back(velk::ai::Entity{"n1", velk::ai::EntityKind::kApp, "<APP_1>", {}});
  p.entities.push_back(velk::ai::Entity{"n2", velk::ai::EntityKind::kHost, "<HOST_1>", {}});
  p.events.push_back(velk::ai::Event{.id = "e1", .subject = "n1", .object = "n2"});
  p.findings.push_back(velk::ai::Finding{.id = "r1", .rule_id = "x", .event_ids = {"e1"}});
  return p;
}

// 24 texts of about 1,300 bytes (mostly three-byte characters, with placeholders and
// comparisons), padded with white space to exactly 32,768 bytes.
std::string Answer() {
  // The opening is 35 bytes and each step below adds 6, so 211 steps end at 1,301 bytes, always on
  // a whole character. The text has no quotation mark or backslash, so it can stand in a JSON
  // string without escaping.
  std::string text = "<APP_1> contacted <HOST_1>; a < b; ";
  while (text.size() < 1'300) text += "\xE6\xB5\x8B\xE8\xAF\x95";
  auto list = [&](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + text + "\"";
    return out + "]";
  };
  std::string concerns = "[";
  for (int i = 0; i < 8; ++i) {
    concerns += (i ? "," : "");
    concerns += R"({"text":")" + text + R"(","evidence_refs":["e1","r1"]})";
  }
  concerns += "]";
  std::string answer = R"({"verdict":"suspicious","confidence":0.75,"benign_explanations":)" +
                       list(8) + R"(,"concerns":)" + concerns + R"(,"verification_steps":)" +
                       list(8) + "}";
  // The 24 texts take 31,224 bytes and the JSON around them a few hundred more, so this pads and
  // does not cut. White space after the closing brace is still valid JSON; longer texts could push
  // that brace past the limit and lose it.
  answer.resize(velk::ai::kMaxAnswerBytes, ' ');
  return answer;
}

void BM_CheckAnswer32K(benchmark::State& state) {
  const velk::ai::Payload payload = AnswerCase();
  const velk::ai::Originals restore = {{"<APP_1>", "Slack"}, {"<HOST_1>", "files.example.com"}};
  const std::string answer = Answer();
  size_t kept = 0;
  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    velk::ai::AiResult<velk::ai::Assessment> checked =
        velk::ai::ai_response_parse_assessment(answer, payload, restore);
    total += std::chrono::steady_clock::now() - start;
    if (!checked.ok()) {
      state.SkipWithError("the answer was refused");
      return;
    }
    // The sum is 24 when no text is dropped. A lower number in the output means the time was
    // measured on an answer that was only partly kept.
    kept = checked->benign_explanations.size() + checked->concerns.size() +
           checked->verification_steps.size();
    benchmark::DoNotOptimize(checked);
  }
  const double ms = state.iterations() == 0 ? 0.0 : total.count() / state.iterations();
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  state.counters["texts_kept"] = static_cast<double>(kept);
  state.counters["ms_per_answer"] = ms;
  state.counters["target_ms"] = kAnswerTargetMs;
  std::printf(
      "ai answer check (32,768-byte answer, %zu texts kept): %.3f ms per answer, "
      "target <= %.1f ms\n",
      kept, ms, kAnswerTargetMs);
}
BENCHMARK(BM_CheckAnswer32K)->Unit(benchmark::kMicrosecond);

}  // namespace
