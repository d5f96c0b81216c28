// The coordinator's own cost around one core exchange, without the core and the network: a
// core that answers at once, one `query` through the one-at-a-time gate, the reply's status
// published and the caller resumed on the main executor.
// Target: at most 50 microseconds per exchange, nothing beside the core's and the network's
// time.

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

}  // namespace
