#pragma once

// A named serial queue: one thread of its own runs the posted work in posting order, never
// two items at once. Stands in for a serial dispatch queue such as "org.velk.core".

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/exec/executor.h"
#include "platform/exec/work_list.h"

namespace velk::platform {

class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string name, const Clock& clock = SystemClock::instance());
  // Runs the work already posted and ready (unless stop() came first), drops delayed work that
  // is not yet due, and waits for the thread. Must not be called from the queue's own work.
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work) override;
  DelayedItem post_after(Nanos delay, std::function<void()> work,
                         TimeBase base = TimeBase::kMonotonic) override;
  const Clock& clock() const override { return clock_; }

  // Runs `work` on the queue and returns once it has run (or was dropped by stop()); runs it at
  // once when called from the queue itself, which would otherwise wait for itself.
  void post_and_wait(std::function<void()> work);
  // Stops after the work in hand, if any: the work still waiting, ready or delayed, never runs,
  // and work posted from now on is dropped. Returns at once; the destructor waits for the work
  // in hand and releases the dropped work on the destroying thread, after the queue's thread
  // has ended. For a quick end at quit, when the waiting work no longer matters.
  void stop();
  // True on the queue's own thread.
  bool is_current() const;
  const std::string& name() const { return name_; }

 private:
  void run();

  const std::string name_;
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  WorkList work_;
  bool stopping_ = false;
  // stop() was called: nothing more runs.
  bool discarding_ = false;
  std::thread thread_;
};

}  // namespace velk::platform
