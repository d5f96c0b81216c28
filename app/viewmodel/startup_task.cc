/*
 * Runs the first refresh and the automatic start inside start(), then keeps a chain of delayed
 * items going in which each tick schedules the next. The task owns the shared state and a waiting
 * item holds it only weakly, so a pending tick does not keep the state or the model alive.
 * Cancelling is final: a later start() returns at once.
 */
#include "app/viewmodel/startup_task.h"

namespace velk::app::viewmodel {

struct StartupTask::State {
  std::weak_ptr<DashboardViewModel> model;
  platform::Executor* main = nullptr;
  bool requested = false;
  bool cancelled = false;
  platform::DelayedItem sleep;
};

StartupTask::StartupTask(std::weak_ptr<DashboardViewModel> model, platform::Executor& main,
                         bool startMonitoringRequested)
    : state_(std::make_shared<State>()) {
  state_->model = std::move(model);
  state_->main = &main;
  state_->requested = startMonitoringRequested;
}

StartupTask::~StartupTask() { cancel(); }

void StartupTask::start() {
  if (state_->cancelled) return;
  if (auto model = state_->model.lock()) {
    model->refreshSnapshot();
    model->autoStartMonitoring(state_->requested);
  }
  scheduleNext(state_);
}

void StartupTask::scheduleNext(const std::shared_ptr<State>& state) {
  if (state->cancelled) return;
  std::weak_ptr<State> weak = state;
  state->sleep = state->main->post_after(
      kRefreshInterval,
      [weak] {
        auto locked = weak.lock();
        if (!locked || locked->cancelled) return;
        auto model = locked->model.lock();
        // Returning before scheduleNext breaks the chain, so the loop ends with the model.
        if (!model) return;
        model->refreshSnapshot();
        scheduleNext(locked);
      },
      platform::TimeBase::kContinuous);
}

void StartupTask::cancel() {
  state_->cancelled = true;
  state_->sleep.cancel();
}

bool StartupTask::cancelled() const { return state_->cancelled; }

}  // namespace velk::app::viewmodel
