/*
 * Runs the Qt executor on a real event loop and the system clocks. Each test first makes sure the
 * shared application object exists, since work posted without one is dropped. Posted work then
 * sits in Qt's queue until pump_until turns the loop on the test's thread, so captured locals need
 * no locking.
 */
#include "platform/exec/qt_main_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

QCoreApplication& app() {
  // Static, because QCoreApplication keeps a reference to argc and needs argv valid for as long as
  // it exists.
  static int argc = 1;
  static char name[] = "velk_platform_exec_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Runs the event loop until `done` or `limit_ms` of real time.
template <class F>
bool pump_until(F done, qint64 limit_ms = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST(QtMainExecutorTest, RunsPostedWorkInOrderOnTheEventLoopThread) {
  app();
  QtMainExecutor executor;
  std::string log;
  bool on_main = true;
  executor.post([&] { log += "a"; });
  std::thread other([&] {
    EXPECT_FALSE(QtMainExecutor::is_current());
    executor.post([&] {
      on_main = on_main && QtMainExecutor::is_current();
      log += "b";
    });
  });
  // Joining before the next post fixes the order: b is queued before c.
  other.join();
  executor.post([&] { log += "c"; });
  EXPECT_TRUE(pump_until([&] { return log.size() == 3; }));
  EXPECT_EQ(log, "abc");
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(QtMainExecutor::is_current());
}

TEST(QtMainExecutorTest, DelayedWorkWaitsAndCancelledWorkNeverRuns) {
  app();
  QtMainExecutor executor;
  QElapsedTimer elapsed;
  elapsed.start();
  qint64 ran_after = -1;
  bool cancelled_ran = false;
  executor.post_after(30ms, [&] { ran_after = elapsed.elapsed(); });
  // The cancel comes before the loop has turned, so the flag is already set when the timer is
  // started.
  executor.post_after(10ms, [&] { cancelled_ran = true; }).cancel();
  executor
      .post_after(
          10ms, [&] { cancelled_ran = true; }, TimeBase::kContinuous)
      .cancel();
  EXPECT_TRUE(pump_until([&] { return ran_after >= 0; }));
  EXPECT_GE(ran_after, 30);
  // The condition is never true, so the loop turns for the full 100 ms, well past both 10 ms
  // delays.
  pump_until([] { return false; }, 100);  // give the cancelled one every chance
  EXPECT_FALSE(cancelled_ran);
}

TEST(QtMainExecutorTest, ContinuousDelayWaitsOnTheContinuousClock) {
  app();
  QtMainExecutor executor;
  const Nanos start = SystemClock::instance().continuous();
  // A negative value means the work has not run yet; the pump below stops once it is replaced.
  Nanos ran_at{-1};
  executor.post_after(
      40ms, [&] { ran_at = SystemClock::instance().continuous(); }, TimeBase::kContinuous);
  EXPECT_TRUE(pump_until([&] { return ran_at >= Nanos(0); }));
  EXPECT_GE(ran_at - start, 40ms);
}

}  // namespace
}  // namespace velk::platform
