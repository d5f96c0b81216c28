/*
 * A worker thread sleeps until the earliest deadline in tasks_, or until a post or the destructor
 * wakes it. The mutex guards both tasks_ and stopping_.
 */
#include "network-filter/task_runner.h"

namespace velk::network_filter {

// thread_ is the last member, so Run starts after everything it uses is built.
ThreadTaskRunner::ThreadTaskRunner() : thread_([this] { Run(); }) {}

ThreadTaskRunner::~ThreadTaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A task already running is waited for.
  thread_.join();
}

void ThreadTaskRunner::PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake_.notify_all();
}

void ThreadTaskRunner::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (std::chrono::steady_clock::now() < first->first) {
      // A post may bring an earlier deadline, so the loop looks again after each wake.
      wake_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    // Run without the lock, so a task may itself call PostDelayed.
    task();
    lock.lock();
  }
}

}  // namespace velk::network_filter
