#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velk::network_filter {

// Runs work later on a thread of its own; the report timer of the block-list store. Injectable
// so that tests move time by hand instead of sleeping.
class DelayedTaskRunner {
 public:
  virtual ~DelayedTaskRunner() = default;
  virtual void PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// One worker thread; tasks run in deadline order. Tasks still waiting at destruction are
// dropped, not run.
class ThreadTaskRunner : public DelayedTaskRunner {
 public:
  ThreadTaskRunner();
  ~ThreadTaskRunner() override;
  ThreadTaskRunner(const ThreadTaskRunner&) = delete;
  ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

  void PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velk::network_filter
