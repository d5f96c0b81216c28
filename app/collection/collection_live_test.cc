// Collection end to end with the real network filter: the filter program is staged with a
// code-signature manifest that names it and this test as our team's programs, activated the
// way the application activates it, connected and registered; a child program then opens a
// loopback connection, and the connection must reach the sink as a flow observation naming
// the child's program, its signing status and path. Needs root (the filter reads every
// process's sockets); CI runs as root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/collection/observation_sink.h"
#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "platform/clock/clock.h"
#include "platform/command/command_runner.h"
#include "platform/exec/manual_executor.h"
#include "platform/identity/code_identity.h"
#include "platform/identity/peer_requirement.h"
#include "platform/process/process_facts.h"

extern char** environ;

namespace velk::app::collection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = MonitoringStatus::Kind;

// Both programs are recorded under this one team, so the filter and this test belong to the same
// team in the manifest.
constexpr const char* kTeam = "VELKLIVE01";

// Keeps the observations that parse, in arrival order. Bytes that do not parse are dropped, so a
// malformed envelope shows up in the test only as a flow that was not found.
struct Collected : ObservationSink {
  std::vector<velk::v1::ObservationEnvelope> envelopes;
  void ingestObservation(std::string bytes) override {
    velk::v1::ObservationEnvelope envelope;
    if (envelope.ParseFromString(bytes)) envelopes.push_back(std::move(envelope));
  }
  void enforcementReport(const BlockedFlowReport&) override {}
};

// Adds one program's signature to the manifest by running the manifest tool. A tool that could not
// be run and one that exits non-zero both give false.
bool record(const fs::path& manifest, const std::string& file, const std::string& identifier) {
  std::optional<platform::CommandResult> result =
      platform::run_command(VELK_MANIFEST_TOOL,
                            {"--manifest", manifest.string(), "--file", file, "--identifier",
                             identifier, "--kind", "developer_id", "--team", kTeam},
                            60.0, 1 << 16);
  return result && result->exit_status == 0;
}

class CollectionLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns before `stage_` is set. TearDown still runs after a skip, and the empty
    // path is what keeps it from removing anything.
    if (::geteuid() != 0) GTEST_SKIP() << "the network filter runs only as root";
    // The process id keeps the stages of simultaneous runs apart. `copy_file` below throws if its
    // target already exists, so each run needs a folder of its own.
    stage_ = fs::path("/tmp") / ("velk-live-" + std::to_string(::getpid()));
    fs::create_directories(stage_ / "libexec/velk");
    fs::create_directories(stage_ / "share/velk");
    fs::create_directories(stage_ / "state");
    fs::permissions(stage_ / "state", fs::perms::owner_all);
    filter_ = stage_ / "libexec/velk/velk-network-filter";
    fs::copy_file(VELK_FILTER_PROGRAM, filter_);
    manifest_ = stage_ / "share/velk/code-signatures.json";
    // The staged copy is recorded, not the program it was copied from, because the copy is what
    // gets started. The second call adds this test to the same manifest.
    ASSERT_TRUE(record(manifest_, filter_.string(), "org.velk.network-filter"));
    ASSERT_TRUE(
        record(manifest_, velk::platform::read_own_executable_link().value_or(""), "org.velk"));
    socket_ = (stage_ / "filter.sock").string();
    fakes_root_ = stage_ / "bundle";
    // The bundle names the same socket that the filter gets through `--socket` and that the
    // activator polls, so all three must come from `socket_`.
    testing::write_filter_bundle(fakes_root_, testing::filter_bundle_body(socket_));
  }
  void TearDown() override {
    // The initial -1 must never reach these calls: `kill` with -1 signals every process the caller
    // may signal, which for root is nearly all of them. Waiting for the filter to end also comes
    // before its state folder is removed.
    if (filter_pid_ > 0) {
      ::kill(filter_pid_, SIGTERM);
      int status = 0;
      ::waitpid(filter_pid_, &status, 0);
    }
    if (!stage_.empty()) fs::remove_all(stage_);
  }

  fs::path stage_, filter_, manifest_, fakes_root_;
  std::string socket_;
  pid_t filter_pid_ = -1;
};

TEST_F(CollectionLiveTest, LoopbackConnectionOfAChildReachesTheSinkAsAFlow) {
  auto resolver = std::make_shared<platform::identity::CodeIdentityResolver>(
      platform::identity::CodeIdentityOptions{manifest_.string()});
  ASSERT_EQ(resolver->manifest_error(), "");

  FilterServiceOptions service;
  service.socket_path = socket_;
  // A non-empty staged program makes the activator spawn it even on a machine booted with systemd;
  // with an empty one it would start the unit there.
  service.staged_program = filter_.string();
  // This test program is the application the filter admits (root-owned, as built by root),
  // and its hooks are not pinned on the machine (the folder is no BPF file system).
  service.staged_arguments = {"--state-dir=" + (stage_ / "state").string(), "--socket=" + socket_,
                              "--poll-interval-ms=50",
                              "--app=" + velk::platform::read_own_executable_link().value_or(""),
                              "--pin-dir=" + (stage_ / "no-pins").string()};
  FilterServiceHooks hooks = FilterServiceActivator::system_hooks();
  // Started as the application would, but kept as our child so the test can end it.
  hooks.spawn = [this](const std::vector<std::string>& argv) -> std::variant<int, PlatformError> {
    // These pointers borrow the strings in `argv`, which outlive the spawn call, and the list must
    // end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&filter_pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      return PlatformError{kActivationErrorDomain, kActivationUnknown, "spawn failed"};
    }
    return -1;
  };
  hooks.stop = [](int) {};  // the test ends its child itself

  platform::FakeClock clock;
  platform::ManualExecutor main(clock);
  ProviderDependencies deps;
  deps.main = &main;
  deps.extensionBundle = [this] { return platform::Bundle::open(fakes_root_); };
  deps.extensionManager = std::make_shared<FilterServiceActivator>(service, hooks);
  deps.preferences = std::make_shared<FileFilterPreferencesStore>(stage_ / "prefs.json");
  deps.connector = std::make_shared<IpcExtensionConnector>(resolver);
  // The captured shared pointer keeps the resolver alive for as long as the provider may ask for a
  // requirement.
  deps.peerRequirement = [resolver](std::string_view id) {
    return platform::identity::peer_code_signing_requirement(id, *resolver);
  };
  deps.identitySystem = std::make_shared<LinuxIdentitySystem>(resolver);
  auto provider = RealNetworkFlowProvider::create(std::move(deps));
  auto sink = std::make_shared<Collected>();
  SinkCallbacks callbacks = callbacksFor(sink);
  std::vector<MonitoringStatus> statuses;
  provider->start(callbacks.onFlow, callbacks.onObservation,
                  [&](const MonitoringStatus& s) { statuses.push_back(s); });

  // Runs the queued main-executor work on this thread until `done` holds or the limit passes. The
  // limit is real time, not the fake clock's. The last run picks up work queued during the final
  // sleep, and `done` is then asked once more, so it must bear being called again after it has
  // returned true.
  auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      main.run_until_idle();
      std::this_thread::sleep_for(10ms);
    }
    main.run_until_idle();
    return done();
  };
  // Waiting also ends on unavailable, so a failed start is reported at once with its reason
  // instead of after 30 seconds.
  ASSERT_TRUE(pump_until(
      [&] {
        return provider->status().kind == Kind::kRunning ||
               provider->status().kind == Kind::kUnavailable;
      },
      30s));
  ASSERT_EQ(provider->status().kind, Kind::kRunning) << provider->status().reasonText();

  // A loopback listener and a child that connects to it through bash's /dev/tcp.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so the kernel picks a free one at bind; `getsockname` then reads it back
  // for the child's script and for matching the flow.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  // The child's `read` blocks on this pipe and so holds the connection open until the write end is
  // closed. Close-on-exec matters: if bash inherited a write end, it would never see end of input
  // and `waitpid` would hang.
  int to_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  // Resolved through links, for example where /bin points to /usr/bin, because it is later
  // compared with the reported path of the executable.
  const std::string bash = fs::canonical("/bin/bash").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(to_child[0], 0);
    // The redirection is opened by bash itself, without another fork, so the connection belongs to
    // the process id in `child`.
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; read line";
    ::execl(bash.c_str(), "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // Two clocks are read: the steady one measures the delay until the flow is heard, the wall one
  // is compared with the envelope's own time.
  const auto connected = std::chrono::steady_clock::now();
  const int64_t connected_ms = platform::SystemClock::instance().wall_unix_ms();

  // Both point into `sink->envelopes`, which may move its elements as it grows. They stay valid
  // because `pump_until` calls the predicate again after its last run, which sets them afresh.
  const velk::v1::ApplicationIdentity* seen = nullptr;
  const velk::v1::ObservationEnvelope* first = nullptr;
  const bool found = pump_until(
      [&] {
        for (const velk::v1::ObservationEnvelope& e : sink->envelopes) {
          // Port and process id must both match, which leaves out other traffic and the accepting
          // end held by this test.
          if (e.has_network() && e.network().destination().port() == static_cast<uint32_t>(port) &&
              e.network().application().process_id() == static_cast<uint32_t>(child)) {
            seen = &e.network().application();
            first = &e;
            return true;
          }
        }
        return false;
      },
      20s);
  const auto heard_after = std::chrono::steady_clock::now() - connected;
  // The connection is still held open: it arrives as open, soon, with the time it was seen.
  if (found) {
    EXPECT_NE(first->network().event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
    EXPECT_NE(first->network().event_kind(), velk::v1::FLOW_EVENT_KIND_FAILED);
    EXPECT_LT(heard_after, 5s);
    EXPECT_LT(std::abs(first->wall_time_unix_ms() - connected_ms), 5'000);
  }
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
  // Asserted only after the child is released and the sockets are closed, since a failed assertion
  // leaves the test at once.
  ASSERT_TRUE(found) << "no flow of the child among " << sink->envelopes.size() << " observations";
  EXPECT_EQ(seen->executable_path(), bash);
  // bash is a package file that matches its package's records.
  platform::identity::CodeIdentity bash_identity = resolver->identity_of_file(bash);
  // Derived from the resolver's own answer because bash's status depends on the machine: valid
  // gives trusted, not signed gives unsigned, anything else gives invalid.
  const velk::v1::SigningStatus expected =
      bash_identity.status == platform::identity::kCodeStatusValid
          ? velk::v1::SIGNING_STATUS_TRUSTED
      : bash_identity.status == platform::identity::kCodeStatusNotSigned
          ? velk::v1::SIGNING_STATUS_UNSIGNED
          : velk::v1::SIGNING_STATUS_INVALID;
  EXPECT_EQ(seen->signing_status(), expected);
  EXPECT_NE(seen->signing_status(), velk::v1::SIGNING_STATUS_UNSPECIFIED);

  provider->stop();
  pump_until([&] { return provider->status().kind == Kind::kStopped; }, 10s);
  EXPECT_EQ(provider->status().kind, Kind::kStopped);
}

}  // namespace
}  // namespace velk::app::collection
