#include "platform/exec/qt_main_executor.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <climits>

namespace velk::platform {

void QtMainExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

DelayedItem QtMainExecutor::post_after(Nanos delay, std::function<void()> work) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Whole milliseconds, rounded up so work never runs early, within the timer's int range.
  const int64_t ns = delay.count() < 0 ? 0 : delay.count();
  const int64_t ms64 = ns / 1'000'000 + (ns % 1'000'000 != 0);
  const int ms = ms64 > INT_MAX ? INT_MAX : static_cast<int>(ms64);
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
