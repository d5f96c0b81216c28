#pragma once

// The daily leads scheduler: once a cycle it refreshes the AI status and, when the user's
// settings and the day's budget allow and nothing else is running, has the core prepare the
// day's leads batch and sends it one request after the other. A batch that went through whole
// marks the day done, so the rest of the day is left alone, also across a restart.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ai/ai_core_road.h"
#include "app/ai/ai_lifetime.h"
#include "platform/exec/executor.h"

namespace velk::app::ai {

// How long the daily leads scheduler waits between the end of one cycle and the next.
inline constexpr std::chrono::seconds kAiLeadsPeriod{600};
// The setting the last complete leads day is kept under.
inline constexpr char kAiLeadsDaySettingKey[] = "aiDailyLeadsLastRunDay";

// What the scheduler needs of the coordinator beyond the road to the core.
class AiLeadsHost : public virtual AiCoreRoad {
 public:
  // Asks the core for its status; a failure is published.
  virtual void refresh(std::function<void()> done) = 0;
  // Starts sending a prepared request, or gives null when nothing was started.
  virtual std::shared_ptr<AiSendTask> send(const velk::v1::AiPreparedRequest& request) = 0;
  virtual const std::set<std::string>& runningIDs() const = 0;
  virtual bool configuring() const = 0;
  virtual bool networkSuspended() const = 0;
};

class AiLeadsScheduler {
 public:
  // The day (UTC days since the epoch) on which a run last went through whole, kept where it
  // outlives the application; unset keeps it only in memory.
  struct DayStore {
    std::function<std::optional<int64_t>()> load;
    std::function<void(int64_t day)> save;
  };
  // `host` must outlive the scheduler.
  AiLeadsScheduler(AiLeadsHost& host, DayStore days);
  ~AiLeadsScheduler();
  AiLeadsScheduler(const AiLeadsScheduler&) = delete;
  AiLeadsScheduler& operator=(const AiLeadsScheduler&) = delete;

  // Runs a cycle after `delay`, and every kAiLeadsPeriod after the end of each cycle.
  void schedule(platform::Nanos delay);
  // One cycle: a refresh, then the leads step.
  void runCycle(std::function<void()> done = {});
  // No cycle starts and no batch goes on from here; the host is ending.
  void stop();

 private:
  void step(std::function<void()> done);
  void prepared(uint64_t generation, const AiQueryResult& result, std::function<void()> done);
  void sendBatch(std::shared_ptr<std::vector<velk::v1::AiPreparedRequest>> batch, size_t next,
                 uint64_t generation, std::function<void()> done);
  int64_t today() const;

  AiLeadsHost& host_;
  DayStore days_;
  // The next cycle, and the last complete leads day when no store keeps it.
  platform::DelayedItem next_;
  bool stopping_ = false;
  std::optional<int64_t> leadsDay_;
  // Callbacks that come back after the scheduler is gone find their reference null.
  AiLifetime<AiLeadsScheduler> lifetime_{this};
};

}  // namespace velk::app::ai
