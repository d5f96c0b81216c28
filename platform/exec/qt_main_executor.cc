#include "platform/exec/qt_main_executor.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "platform/clock/saturating_time.h"

namespace velk::platform {

void QtMainExecutor::post(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application there is no event loop to run the work: during shutdown, after
  // the application object is gone, work posted late is dropped rather than crashing.
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

namespace {

// Whole milliseconds, rounded up so work never runs early, within the timer's int range.
int timer_ms(Nanos delay) {
  const int64_t ns = delay.count() < 0 ? 0 : delay.count();
  const int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Qt's timers run on monotonic time, which stands still while the machine sleeps: work due
// on continuous time looks at the clock again at least once a second.
void arm_continuous(Nanos due, std::shared_ptr<std::atomic<bool>> cancelled,
                    std::shared_ptr<std::function<void()>> work) {
  const Nanos left = saturating_sub(due, SystemClock::instance().continuous());
  if (left <= Nanos(0)) {
    if (!cancelled->load()) (*work)();
    return;
  }
  const int ms = std::min(timer_ms(left), 1000);
  QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [due, cancelled, work] {
    if (!cancelled->load()) arm_continuous(due, cancelled, work);
  });
}

}  // namespace

DelayedItem QtMainExecutor::post_after(Nanos delay, std::function<void()> work, TimeBase base) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (delay < Nanos(0)) delay = Nanos(0);
  if (base == TimeBase::kContinuous) {
    const Nanos due = saturating_add(SystemClock::instance().continuous(), delay);
    auto shared_work = std::make_shared<std::function<void()>>(std::move(work));
    post([due, cancelled, shared_work] { arm_continuous(due, cancelled, shared_work); });
    return DelayedItem(cancelled);
  }
  const int ms = timer_ms(delay);
  // The timer is started on the event loop's own thread, whichever thread posts.
  post([ms, cancelled, work = std::move(work)]() mutable {
    QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(),
                       [cancelled, work = std::move(work)] {
                         if (!cancelled->load()) work();
                       });
  });
  return DelayedItem(cancelled);
}

bool QtMainExecutor::is_current() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace velk::platform
