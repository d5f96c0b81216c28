// The transport's throughput for an answer at the answer limit: one POST to a loopback
// chat-completions service answering 128 KiB of JSON, with its length declared and in chunks.
// Target: a whole 128 KiB answer in at most 20 ms on loopback (at least 6.4 MiB/s), so the
// transport never adds noticeably to a model's answer time.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "app/ai/ai_transport.h"

namespace {

using velk::app::ai::AiSendFailure;
using velk::app::ai::AiTransport;
using velk::app::ai::kAiMaxAnswerBytes;

void BM_TransportAnswerAtLimit(benchmark::State& state) {
  const bool declared = state.range(0) != 0;
  const std::string answer = "\"" + std::string(kAiMaxAnswerBytes - 2, 'a') + "\"";
  httplib::Server server;
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    if (declared) {
      res.set_content(answer, "application/json");
      return;
    }
    res.set_chunked_content_provider(
        "application/json", [&](size_t offset, httplib::DataSink& sink) {
          if (offset >= answer.size()) {
            sink.done();
            return true;
          }
          const size_t piece = std::min<size_t>(16384, answer.size() - offset);
          return sink.write(answer.data() + offset, piece);
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  const std::string body = R"({"model":"m","messages":[]})";
  const AiTransport transport;
  for (auto _ : state) {
    auto result = transport.send(body, url, std::string("sk-bench"));
    if (!std::holds_alternative<std::string>(result) ||
        std::get<std::string>(result).size() != kAiMaxAnswerBytes) {
      state.SkipWithError("the answer did not arrive whole");
      break;
    }
  }
  server.stop();
  thread.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kAiMaxAnswerBytes));
  state.counters["target_ms"] = 20;
  state.SetLabel(declared ? "128 KiB, declared length; target <= 20 ms"
                          : "128 KiB, chunked; target <= 20 ms");
}
BENCHMARK(BM_TransportAnswerAtLimit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
