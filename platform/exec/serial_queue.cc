#include "platform/exec/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <memory>

#include "platform/clock/saturating_time.h"

namespace velk::platform {
namespace {

constexpr Nanos kContinuousPoll = std::chrono::seconds(1);

}  // namespace

SerialQueue::SerialQueue(std::string name, const Clock& clock)
    : name_(std::move(name)), clock_(clock) {
  thread_ = std::thread([this] { run(); });
  // The kernel keeps 15 bytes of a thread name; the end of a dotted name says the most.
  std::string short_name = name_.size() > 15 ? name_.substr(name_.size() - 15) : name_;
  pthread_setname_np(thread_.native_handle(), short_name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Whatever stop() left behind is released here, by the destroying thread, while the queue is
  // still whole: a captured value's destructor may post (and be dropped).
  WorkList dropped;
  {
    std::lock_guard guard(mutex_);
    std::swap(dropped, work_);
  }
}

void SerialQueue::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    discarding_ = true;
  }
  wake_.notify_all();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard guard(mutex_);
    // Dropped after stop(); `work` is released after the lock.
    if (discarding_) return;
    // Work already due goes first: it was waiting before this post.
    work_.promote_due(clock_.monotonic(), clock_.continuous());
    work_.push_ready(std::move(work));
  }
  wake_.notify_all();
}

DelayedItem SerialQueue::post_after(Nanos delay, std::function<void()> work, TimeBase base) {
  DelayedItem item;
  {
    std::lock_guard guard(mutex_);
    if (discarding_) return DelayedItem();
    const Nanos now = base == TimeBase::kMonotonic ? clock_.monotonic() : clock_.continuous();
    const Nanos due = saturating_add(now, delay < Nanos(0) ? Nanos(0) : delay);
    item = work_.push_delayed(base, due, std::move(work));
  }
  wake_.notify_all();
  return item;
}

void SerialQueue::post_and_wait(std::function<void()> work) {
  if (is_current()) {
    work();
    return;
  }
  // Held by the work itself: work that stop() drops breaks the promise, which ends the wait.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([&work, done = std::move(done)] {
    work();
    done->set_value();
  });
  finished.wait();
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (discarding_) return;
    const Nanos monotonic = clock_.monotonic();
    const Nanos continuous = clock_.continuous();
    work_.promote_due(monotonic, continuous);
    if (auto work = work_.pop_ready()) {
      lock.unlock();
      (*work)();
      // Whatever the work captured is released before the lock is taken again.
      work.reset();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    if (auto next = work_.time_until_next(monotonic, continuous)) {
      Nanos wait = next->first;
      // Waits run on monotonic time, which stands still while the machine sleeps: work due on
      // continuous time is looked at again at least once a second.
      if (next->second == TimeBase::kContinuous) wait = std::min<Nanos>(wait, kContinuousPoll);
      clock_.wait_until(wake_, lock, saturating_add(monotonic, wait));
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace velk::platform
