/*
 * Drives FilterServiceActivator with a scripted machine and a recording delegate, and at the end
 * once with real processes. Most cases fill in Machine, submit one request, wait for the activator
 * to go idle, and compare what was started, stopped and slept with what the delegate heard.
 * Machine's hooks point back at the Machine object, so it has to outlive the activator that holds
 * them. Expectations on the staged program depend on the effective user, as only root may start
 * it.
 */
#include "app/collection/extension_activation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace velk::app::collection {
namespace {

// The answers arrive on the activator's thread, so both lists are written under the mutex. The
// tests read them without it, which is sound only after wait_idle() or after a future the answer
// has fulfilled.
struct Recorder : ActivationDelegate {
  std::mutex mutex;
  std::vector<int64_t> finished;
  std::vector<PlatformError> failed;
  ReplacementAction actionForReplacingExtension(const ActivationRequest&) override {
    return kReplacementReplace;
  }
  void requestNeedsUserApproval(const std::shared_ptr<ActivationRequest>&) override {}
  void requestDidFinish(const std::shared_ptr<ActivationRequest>&, int64_t result) override {
    std::lock_guard lock(mutex);
    finished.push_back(result);
  }
  void requestDidFail(const std::shared_ptr<ActivationRequest>&, const PlatformError& e) override {
    std::lock_guard lock(mutex);
    failed.push_back(e);
  }
};

struct Machine {
  // Number of socket checks that fail before one succeeds: 0 makes the first check succeed, 3 the
  // fourth.
  int listening_after_checks = -1;  // -1: never
  int checks = 0;
  bool systemd = false;
  // Shared by both ways of starting: when set, start_unit returns it and spawn fails with it.
  std::optional<PlatformError> start_error;
  std::vector<std::string> started_units;
  std::vector<std::vector<std::string>> spawned;
  std::vector<int> stopped;
  int sleeps = 0;

  // Each hook captures this Machine by pointer. Assigning a fresh Machine{} to the same variable
  // therefore resets the counters without leaving the hooks dangling.
  FilterServiceHooks hooks() {
    FilterServiceHooks h;
    h.is_listening = [this](const std::string&) {
      // Counted before the comparison: with a limit of 1, the first check sees 1 > 1 and fails,
      // the second sees 2 > 1 and succeeds.
      ++checks;
      return listening_after_checks >= 0 && checks > listening_after_checks;
    };
    h.systemd_running = [this] { return systemd; };
    h.start_unit = [this](const std::string& unit) {
      started_units.push_back(unit);
      return start_error;
    };
    h.spawn = [this](const std::vector<std::string>& argv) -> std::variant<int, PlatformError> {
      // Recorded even when the start is about to fail, so a test can tell a refused start from one
      // never tried.
      spawned.push_back(argv);
      if (start_error) return *start_error;
      // The handle is made from the number of starts so far: the first program gets 41, the second
      // 42. It is no real descriptor, which is fine because stop only records it.
      return 40 + static_cast<int>(spawned.size());
    };
    h.stop = [this](int started) { stopped.push_back(started); };
    // Returns at once, so a time-out costs no real time and shows up as a number of sleeps.
    h.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    return h;
  }
};

class ActivatorTest : public testing::Test {
 protected:
  // The options are taken by value, so the socket path is set only in this copy. The activator is
  // destroyed before the return, so the caller's checks also see whatever its end did to the
  // machine.
  void run(FilterServiceOptions options) {
    options.socket_path = "/run/velk/x.sock";
    FilterServiceActivator activator(std::move(options), machine_.hooks());
    activator.submitRequest(std::make_shared<ActivationRequest>("org.velk.network-filter"),
                            recorder_);
    activator.wait_idle();
  }
  Machine machine_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(ActivatorTest, ListeningFilterFinishesAtOnce) {
  machine_.listening_after_checks = 0;
  run({});
  EXPECT_EQ(recorder_->finished, std::vector<int64_t>{kActivationCompleted});
  EXPECT_TRUE(machine_.started_units.empty());
  EXPECT_TRUE(machine_.spawned.empty());
}

TEST_F(ActivatorTest, InstalledUnitIsStartedAndWaitedFor) {
  machine_.systemd = true;
  // Checks one to three fail and the fourth succeeds. One check comes before the unit is started
  // and three after it, with a sleep between those three, hence the two sleeps expected below.
  machine_.listening_after_checks = 3;
  run({});
  EXPECT_EQ(machine_.started_units, std::vector<std::string>{"velk-network-filter.service"});
  EXPECT_EQ(recorder_->finished, std::vector<int64_t>{kActivationCompleted});
  EXPECT_EQ(machine_.sleeps, 2);
}

TEST_F(ActivatorTest, UnitThatCannotStartFailsWithItsError) {
  machine_.systemd = true;
  machine_.start_error =
      PlatformError{kActivationErrorDomain, kActivationAuthorizationRequired, "no"};
  run({});
  ASSERT_EQ(recorder_->failed.size(), 1u);
  EXPECT_EQ(recorder_->failed[0].code, kActivationAuthorizationRequired);
}

TEST_F(ActivatorTest, FilterThatNeverListensTimesOut) {
  machine_.systemd = true;
  FilterServiceOptions options;
  options.start_timeout = std::chrono::milliseconds(1000);
  options.poll_interval = std::chrono::milliseconds(100);
  run(options);
  ASSERT_EQ(recorder_->failed.size(), 1u);
  EXPECT_EQ(recorder_->failed[0].code, kActivationUnknown);
  // 1000 ms in steps of 100 ms makes ten sleeps. The fake sleep takes no time, so this holds only
  // if the wait is measured in poll intervals and not by the clock.
  EXPECT_EQ(machine_.sleeps, 10);
}

TEST_F(ActivatorTest, NothingInstalledAndNothingStagedIsNotFound) {
  // The default Machine has no systemd and the default options name no staged program, so there is
  // nothing left to start.
  run({});
  ASSERT_EQ(recorder_->failed.size(), 1u);
  EXPECT_EQ(recorder_->failed[0].code, kActivationExtensionNotFound);
}

TEST_F(ActivatorTest, StagedProgramIsStartedDirectlyWithItsArguments) {
  machine_.systemd = true;  // the build tree's program wins even on a systemd machine
  machine_.listening_after_checks = 1;
  FilterServiceOptions options;
  options.staged_program = "/build/stage/libexec/velk/velk-network-filter";
  options.staged_arguments = {"--no-bpf"};
  run(options);
  // Without root the request has to be refused before anything is spawned; the checks after this
  // branch apply to root alone.
  if (::geteuid() != 0) {
    ASSERT_EQ(recorder_->failed.size(), 1u);
    EXPECT_EQ(recorder_->failed[0].code, kActivationAuthorizationRequired);
    EXPECT_TRUE(machine_.spawned.empty());
    return;
  }
  ASSERT_EQ(machine_.spawned.size(), 1u);
  EXPECT_EQ(machine_.spawned[0], (std::vector<std::string>{
                                     "/build/stage/libexec/velk/velk-network-filter", "--no-bpf"}));
  EXPECT_EQ(recorder_->finished, std::vector<int64_t>{kActivationCompleted});
  EXPECT_TRUE(machine_.started_units.empty());
}

TEST_F(ActivatorTest, GoneDelegateHearsNothing) {
  machine_.listening_after_checks = 0;
  FilterServiceOptions options;
  options.socket_path = "/run/velk/x.sock";
  FilterServiceActivator activator(options, machine_.hooks());
  std::weak_ptr<Recorder> weak;
  {
    auto temporary = std::make_shared<Recorder>();
    // The only strong reference ends with this block. The pointer being expired after wait_idle()
    // shows that the activator kept the delegate alive no longer than its answer took.
    weak = temporary;
    activator.submitRequest(std::make_shared<ActivationRequest>("x"), weak);
  }
  activator.wait_idle();
  EXPECT_TRUE(weak.expired());
}

// The delegate owns the activator and lets go of it from inside its answer, on the
// activator's own thread.
struct OwningDelegate : Recorder {
  // No ownership cycle arises, because the activator gets its delegate as a weak pointer.
  std::shared_ptr<FilterServiceActivator> activator;
  std::promise<void> answered;
  void requestDidFinish(const std::shared_ptr<ActivationRequest>& r, int64_t result) override {
    Recorder::requestDidFinish(r, result);
    // This is the only owner, so the activator's destructor runs right here, on the very thread it
    // would otherwise join. The promise is fulfilled afterwards, so a ready future proves that the
    // destructor returned.
    activator.reset();
    answered.set_value();
  }
};

TEST_F(ActivatorTest, OwnerLettingGoFromInsideTheAnswerDoesNotDeadlock) {
  machine_.listening_after_checks = 0;
  FilterServiceOptions options;
  options.socket_path = "/run/velk/x.sock";
  auto delegate = std::make_shared<OwningDelegate>();
  delegate->activator = std::make_shared<FilterServiceActivator>(options, machine_.hooks());
  std::future<void> done = delegate->answered.get_future();
  delegate->activator->submitRequest(std::make_shared<ActivationRequest>("x"), delegate);
  // The wait is bounded so that a deadlock fails the test instead of hanging the whole run.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(delegate->finished, std::vector<int64_t>{kActivationCompleted});
}

// A staged filter the activator started itself is ended when the request gives up after its
// time-out, and when the activator ends with the application; a filter that was already
// listening is never touched.
TEST_F(ActivatorTest, StagedProgramItStartedIsEndedAtTheTimeOutAndAtQuit) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start the staged filter";
  FilterServiceOptions options;
  options.staged_program = "/build/stage/libexec/velk/velk-network-filter";
  options.start_timeout = std::chrono::milliseconds(300);
  options.poll_interval = std::chrono::milliseconds(100);
  run(options);  // never listens
  ASSERT_EQ(recorder_->failed.size(), 1u);
  // run() has already destroyed its activator, so a single 41 also shows that a program ended at
  // the time-out is not ended again at quit.
  EXPECT_EQ(machine_.stopped, std::vector<int>{41});

  // The count of starts begins anew, so the next program is handle 41 again.
  machine_ = Machine{};
  machine_.listening_after_checks = 2;
  // Needed here because run() set the path only in its own copy of the options.
  options.socket_path = "/run/velk/x.sock";
  {
    // Built by hand rather than through run(), to look at the machine between the answer and the
    // activator's end.
    FilterServiceActivator activator(options, machine_.hooks());
    activator.submitRequest(std::make_shared<ActivationRequest>("org.velk.network-filter"),
                            recorder_);
    activator.wait_idle();
    // Listening after its start: it runs on until the application quits.
    EXPECT_EQ(recorder_->finished, std::vector<int64_t>{kActivationCompleted});
    EXPECT_TRUE(machine_.stopped.empty());
  }
  EXPECT_EQ(machine_.stopped, std::vector<int>{41});

  machine_ = Machine{};
  machine_.listening_after_checks = 0;
  run(options);  // already listening: started by someone else
  EXPECT_TRUE(machine_.spawned.empty());
  EXPECT_TRUE(machine_.stopped.empty());
}

// The same with the machine's own ways: the program started for the request is gone once the
// request gave up.
TEST(ActivatorSystemTest, StartedProgramIsGoneAfterTheTimeOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start the staged filter";
  // A writable array, since mkdtemp replaces the X's in place.
  char folder[] = "/tmp/velk-activation-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string pid_file = std::string(folder) + "/pid";
  FilterServiceOptions options;
  options.socket_path = std::string(folder) + "/never.sock";
  options.staged_program = "/bin/sh";
  // The shell writes its own process id and then becomes sleep through exec, keeping that id.
  // Without exec the file could name the shell while sleep ran on as its child.
  options.staged_arguments = {"-c", "echo $$ > " + pid_file + "; exec sleep 600"};
  // Real time passes here, and the shell needs enough of it to write its id before it is ended.
  options.start_timeout = std::chrono::milliseconds(1500);
  options.poll_interval = std::chrono::milliseconds(50);
  auto recorder = std::make_shared<Recorder>();
  {
    FilterServiceActivator activator(options);
    activator.submitRequest(std::make_shared<ActivationRequest>("org.velk.network-filter"),
                            recorder);
    activator.wait_idle();
  }
  ASSERT_EQ(recorder->failed.size(), 1u);
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid) << "the program did not start";
  // The reaper collects it shortly after it ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 delivers nothing and only asks whether the process exists. An ended process still
  // exists until it is reaped, hence the polling.
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still runs";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velk::app::collection
