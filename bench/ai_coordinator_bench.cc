// The coordinator's own cost around one core exchange, without the core and the network: a
// core that answers at once, one `query` through the one-at-a-time gate, the reply's status
// published and the caller resumed on the main executor.
// Target: at most 50 microseconds per exchange, nothing beside the core's and the network's
// time.
// And around one whole request: prepare, send (begin-send, the confirmation check, the key
// read, the hop to the transport queue and back, the answer handed to the core) and finish,
// with a service that answers at once.
// Target: at most 200 microseconds per request.

#include <benchmark/benchmark.h>

#include "app/ai/ai_coordinator.h"
#include "platform/exec/manual_executor.h"

namespace {

using velk::app::AiCoreClient;
using velk::app::Result;
using velk::app::ai::AiCoordinator;

class ImmediateCore final : public AiCoreClient {
 public:
  ImmediateCore() {
    reply_.mutable_status()->set_remaining_cases_today(20);
    for (int i = 0; i < 20; ++i) reply_.mutable_status()->add_assessments()->set_id("a");
    // Every reply carries the one prepared request, so begin-send confirms it.
    velk::v1::AiPreparedRequest* prepared = reply_.mutable_prepared();
    prepared->set_request_id("0b6c1e8e-2f0a-4d55-9a43-8b7f1c2d3e4f");
    prepared->set_body(std::string(6000, 'b'));
    prepared->set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
    prepared->set_provider(velk::v1::AI_PROVIDER_BYOS);
  }
  void aiCommand(const velk::v1::AiCommand&, velk::platform::Executor& resume_on,
                 AiCompletion completion) override {
    resume_on.post([this, completion = std::move(completion)] { completion(reply_); });
  }
  void aiPrepare(const velk::v1::AiPrepareRequest&, velk::platform::Executor& resume_on,
                 AiCompletion completion) override {
    resume_on.post([this, completion = std::move(completion)] { completion(reply_); });
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, velk::platform::Executor& resume_on,
                        AiCompletion completion) override {
    resume_on.post([this, completion = std::move(completion)] { completion(reply_); });
  }

 private:
  velk::v1::AiReply reply_;
};

void BM_CoordinatorExchange(benchmark::State& state) {
  velk::platform::FakeClock clock;
  velk::platform::ManualExecutor main(clock);
  ImmediateCore core;
  AiCoordinator coordinator(&core, main, {}, {});
  velk::v1::AiCommand command;
  command.set_status(true);
  size_t done = 0;
  for (auto _ : state) {
    coordinator.query(command, coordinator.configurationGeneration(),
                      [&](AiCoordinator::QueryResult) { ++done; });
    main.run_until_idle();
  }
  if (done != static_cast<size_t>(state.iterations())) state.SkipWithError("an exchange hung");
  state.counters["target_us"] = 50;
  state.SetLabel("one status exchange, core answering at once; target <= 50 us");
}
BENCHMARK(BM_CoordinatorExchange)->Unit(benchmark::kMicrosecond);

void BM_CoordinatorWholeRequest(benchmark::State& state) {
  velk::platform::FakeClock clock;
  velk::platform::ManualExecutor main(clock);
  ImmediateCore core;
  const std::string answer(16384, 'a');
  velk::app::ai::AiCoordinatorEnvironment environment;
  environment.sendOverNetwork =
      [&answer](std::string_view, const std::string&, const std::optional<std::string>&,
                std::stop_token) -> velk::app::ai::AiSendResult { return answer; };
  environment.transportQueue = &main;
  AiCoordinator coordinator(
      &core, main, {},
      [](const std::string&) -> velk::app::ai::AiKeyLoadResult {
        return std::optional<std::string>("sk-bench");
      },
      std::move(environment));
  size_t accepted = 0;
  for (auto _ : state) {
    coordinator.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("finding"), true,
                        [&](std::optional<velk::v1::AiPreparedRequest> prepared) {
                          if (!prepared) return;
                          auto task = coordinator.send(*prepared);
                          if (task) task->then([&](bool ok) { accepted += ok ? 1 : 0; });
                        });
    main.run_until_idle();
  }
  if (accepted != static_cast<size_t>(state.iterations())) state.SkipWithError("a request failed");
  state.counters["target_us"] = 200;
  state.SetLabel("prepare, send and answer, core and service answering at once; target <= 200 us");
}
BENCHMARK(BM_CoordinatorWholeRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
