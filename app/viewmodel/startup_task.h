#pragma once

// The window's start-up task: the first snapshot, the automatic start of collection, then a
// snapshot refresh every 60 seconds on the continuous clock until the task is cancelled (the
// window closed or its content rebuilt). The loop never waits for an answer: each refresh
// only hands the read to the core client.

#include <chrono>
#include <memory>

#include "app/viewmodel/dashboard_view_model.h"
#include "platform/exec/executor.h"

namespace velk::app::viewmodel {

inline constexpr std::chrono::seconds kRefreshInterval{60};

class StartupTask {
 public:
  // `main` runs the task and outlives it.
  StartupTask(std::weak_ptr<DashboardViewModel> model, platform::Executor& main,
              bool startMonitoringRequested);
  // Cancels.
  ~StartupTask();
  StartupTask(const StartupTask&) = delete;
  StartupTask& operator=(const StartupTask&) = delete;

  // Steps 1 and 2 now, on the calling (main) thread, then the loop.
  void start();
  // Ends the task; a refresh already handed to the core still completes.
  void cancel();
  bool cancelled() const;

 private:
  struct State;
  static void scheduleNext(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace velk::app::viewmodel
