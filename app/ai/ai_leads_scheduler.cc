#include "app/ai/ai_leads_scheduler.h"

#include <utility>

#include "app/ai/ai_coordinator.h"

namespace velk::app::ai {
namespace {

constexpr int64_t kDayMs = 86'400'000;

// The refusals of a leads preparation that only mean there is nothing to do this cycle.
bool ordinaryLeadsRefusal(const std::string& code) {
  return code == "ai.invalid_case" || code == "ai.budget" || code == "ai.disabled" ||
         code == "ai.service_unavailable";
}

}  // namespace

AiLeadsScheduler::AiLeadsScheduler(AiLeadsHost& host, DayStore days)
    : host_(host), days_(std::move(days)) {}

AiLeadsScheduler::~AiLeadsScheduler() { stop(); }

void AiLeadsScheduler::stop() {
  stopping_ = true;
  next_.cancel();
}

int64_t AiLeadsScheduler::today() const {
  const int64_t now = host_.mainExecutor().clock().wall_unix_ms();
  // Days since the epoch, rounded down also before it.
  return now >= 0 ? now / kDayMs : -((-now + kDayMs - 1) / kDayMs);
}

void AiLeadsScheduler::schedule(platform::Nanos delay) {
  next_ = host_.mainExecutor().post_after(
      delay,
      [self = lifetime_.ref()] {
        // A scheduler that is gone has no cycles left to run.
        AiLeadsScheduler* me = self.get();
        if (!me || me->stopping_) return;
        me->runCycle([self] {
          AiLeadsScheduler* me = self.get();
          if (!me || me->stopping_) return;
          me->schedule(kAiLeadsPeriod);
        });
      },
      platform::TimeBase::kContinuous);
}

void AiLeadsScheduler::runCycle(std::function<void()> done) {
  host_.refresh([self = lifetime_.ref(), done = std::move(done)]() mutable {
    // A failed refresh has published its error; the step runs on the status from before.
    if (AiLeadsScheduler* me = self.get()) me->step(std::move(done));
  });
}

void AiLeadsScheduler::step(std::function<void()> done) {
  if (!done) done = [] {};
  const velk::v1::AiStatus& status = host_.status();
  if (!status.has_configuration()) return done();
  const velk::v1::AiConfiguration& configuration = status.configuration();
  if (!configuration.enabled() || !configuration.daily_leads_enabled()) return done();
  if (status.remaining_cases_today() == 0 || !host_.runningIDs().empty()) return done();
  if (host_.configuring() || host_.networkSuspended()) return done();
  if (configuration.provider() != velk::v1::AI_PROVIDER_BYOS && !status.default_service_ready()) {
    return done();
  }
  // Daily leads go out once a day: a run that went through whole today, before a restart
  // too, leaves the rest of the day alone.
  const std::optional<int64_t> lastDay = days_.load ? days_.load() : leadsDay_;
  if (lastDay && *lastDay >= today()) return done();

  const uint64_t generation = host_.configurationGeneration();
  velk::v1::AiPrepareRequest request;
  request.set_purpose(velk::v1::AI_PURPOSE_LEADS);
  host_.query(
      std::move(request), generation,
      [self = lifetime_.ref(), generation, done = std::move(done)](AiQueryResult result) mutable {
        AiLeadsScheduler* me = self.get();
        if (!me) return;
        me->prepared(generation, result, std::move(done));
      });
}

void AiLeadsScheduler::prepared(uint64_t generation, const AiQueryResult& result,
                                std::function<void()> done) {
  if (const auto* failure = std::get_if<AiFailure>(&result)) {
    // A failure still current (neither cancelled nor overtaken by a reset) is shown, unless it
    // only means there is nothing to do.
    if (host_.current(*failure, generation) && !ordinaryLeadsRefusal(failure->code())) {
      host_.setError(AiCoordinator::textForFailure(*failure).key);
    }
    return done();
  }
  const auto& reply = std::get<velk::v1::AiReply>(result);
  if (reply.prepared_batch().empty()) return done();
  auto batch = std::make_shared<std::vector<velk::v1::AiPreparedRequest>>(
      reply.prepared_batch().begin(), reply.prepared_batch().end());
  sendBatch(std::move(batch), 0, generation, std::move(done));
}

void AiLeadsScheduler::sendBatch(std::shared_ptr<std::vector<velk::v1::AiPreparedRequest>> batch,
                                 size_t next, uint64_t generation, std::function<void()> done) {
  if (next == batch->size()) {
    // The whole batch went through: this day's leads are done.
    const int64_t day = today();
    leadsDay_ = day;
    if (days_.save) days_.save(day);
    return done();
  }
  if (generation != host_.configurationGeneration() || host_.configuring() || stopping_) {
    return done();
  }
  std::shared_ptr<AiSendTask> task = host_.send((*batch)[next]);
  if (!task) return done();
  // One request at a time: the next starts only once this one has ended.
  task->then([self = lifetime_.ref(), batch = std::move(batch), next, generation,
              done = std::move(done)](bool accepted) mutable {
    AiLeadsScheduler* me = self.get();
    if (!me || !accepted) return done();
    me->sendBatch(std::move(batch), next + 1, generation, std::move(done));
  });
}

}  // namespace velk::app::ai
