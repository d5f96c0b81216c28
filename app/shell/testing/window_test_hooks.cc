/*
 * Writes the dashboard state to a file and feeds commands from a FIFO to the screens controller.
 * Property and inventory changes both end in scheduleDump, which merges them into one delayed
 * write on the main loop; composed writes a dump at once. Bytes from the FIFO collect in a buffer,
 * become actions line by line, and queue until screensReady supplies a controller. started has to
 * come first, since inventory recording and delayed dumps need its executor.
 */
#include "app/shell/testing/window_test_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "app/screens/screens_controller.h"
#include "app/viewmodel/dashboard_values.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "platform/exec/executor.h"

namespace velk::app::shell::testing {
namespace {

// Test actions that arrive before the screens exist wait for them, up to this many.
constexpr size_t kMaxWaitingTestActions = 256;

std::optional<std::filesystem::path> pathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::shared_ptr<WindowTestHooks> WindowTestHooks::fromEnvironment() {
  return std::make_shared<WindowTestHooks>(pathFromEnvironment(kStateDumpVariable),
                                           pathFromEnvironment(kTestActionsVariable));
}

WindowTestHooks::WindowTestHooks(std::optional<std::filesystem::path> dumpFile,
                                 std::optional<std::filesystem::path> actionsPipe)
    : dumpFile_(std::move(dumpFile)), actionsPipe_(std::move(actionsPipe)) {}

WindowTestHooks::~WindowTestHooks() { tearDown(); }

void WindowTestHooks::started(platform::Executor& main) {
  main_ = &main;
  watchActions();
}

// With a state dump, the inventory's listening-socket section is recorded for it too.
std::shared_ptr<viewmodel::InventoryScheduling> WindowTestHooks::inventory(
    std::shared_ptr<viewmodel::InventoryScheduling> inner) {
  if (!dumpFile_ || !main_) return inner;
  // Called on the inventory's queue; the dump is written on the main loop.
  auto changed = [weak = weak_from_this(), main = main_] {
    // Locking the weak reference here, on the main loop, keeps a last release by this callback,
    // and with it the notifier's destruction, off the inventory's queue.
    main->post([weak] {
      if (auto self = weak.lock()) self->scheduleDump();
    });
  };
  recorder_ = std::make_shared<InventoryRecorder>(std::move(inner), std::move(changed));
  return recorder_;
}

void WindowTestHooks::composed(const std::shared_ptr<viewmodel::DashboardViewModel>& model) {
  model_ = model;
  writeDump();
}

void WindowTestHooks::changed(viewmodel::DashboardProperty property) {
  using P = viewmodel::DashboardProperty;
  if (property == P::kFlows || property == P::kFindings || property == P::kMonitoringStatus ||
      property == P::kIsMonitoring || property == P::kBlockedPrograms ||
      property == P::kEnforcementActive) {
    scheduleDump();
  }
}

void WindowTestHooks::screensReady(screens::ScreensController& screens) {
  // Comes again whenever the window is refilled, as after a language change, so actions reach the
  // new controller.
  screens_ = &screens;
  runActions();
}

void WindowTestHooks::tearDown() {
  down_ = true;
  screens_ = nullptr;
  // The notifier goes before its descriptor is closed, so it never watches a closed or reused
  // number; the -1 lets the destructor repeat this call.
  actionsNotifier_.reset();
  if (actionsFd_ >= 0) ::close(actionsFd_);
  actionsFd_ = -1;
}

void WindowTestHooks::scheduleDump() {
  constexpr std::chrono::milliseconds kDumpDelay{200};
  // Changes at 0, 50 and 150 ms give one dump at about 200 ms, holding the state of that moment.
  if (!dumpFile_ || !main_ || dumpScheduled_ || down_) return;
  dumpScheduled_ = true;
  main_->post_after(kDumpDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the write, so a change reported during it schedules another dump.
    self->dumpScheduled_ = false;
    self->writeDump();
  });
}

void WindowTestHooks::writeDump() {
  if (!dumpFile_ || down_) return;
  if (auto model = model_.lock()) writeStateDump(*model, *dumpFile_, recorder_.get());
}

// The FIFO is opened for writing too, so it never reads as closed between two writers.
void WindowTestHooks::watchActions() {
  if (actionsNotifier_ || !actionsPipe_ || down_) return;
  actionsFd_ = ::open(actionsPipe_->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // A path that names something other than a FIFO is refused, and no actions are read.
  if (actionsFd_ >= 0 && (::fstat(actionsFd_, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    ::close(actionsFd_);
    actionsFd_ = -1;
  }
  if (actionsFd_ < 0) return;
  actionsNotifier_ = std::make_unique<QSocketNotifier>(actionsFd_, QSocketNotifier::Read);
  // The notifier is the hooks' own and goes before them.
  QObject::connect(actionsNotifier_.get(), &QSocketNotifier::activated, actionsNotifier_.get(),
                   [this] {
                     char chunk[1024];
                     ssize_t n = 0;
                     // The descriptor is non-blocking, so an emptied pipe ends the loop with -1
                     // instead of stalling the thread.
                     while ((n = ::read(actionsFd_, chunk, sizeof chunk)) > 0) {
                       actionsBuffer_.append(chunk, static_cast<size_t>(n));
                     }
                     for (auto& action : takeTestActions(actionsBuffer_)) {
                       // The cap also holds once the screens exist: of 300 valid lines read in one
                       // activation, the first 256 run and the rest are dropped.
                       if (waitingActions_.size() < kMaxWaitingTestActions) {
                         waitingActions_.push_back(std::move(action));
                       }
                     }
                     runActions();
                   });
}

// The actions act as the window's buttons would, so they wait for the screens.
void WindowTestHooks::runActions() {
  if (!screens_) return;
  // Taken out of the member first, so a nested call finds an empty list and runs nothing twice.
  std::vector<TestAction> actions = std::move(waitingActions_);
  waitingActions_.clear();
  for (const TestAction& action : actions) {
    const QString argument = QString::fromStdString(action.argument);
    if (action.kind == TestAction::Kind::kBlock) {
      screens_->blockApplication(argument);
    } else {
      screens_->unblockPath(argument);
    }
  }
}

}  // namespace velk::app::shell::testing
