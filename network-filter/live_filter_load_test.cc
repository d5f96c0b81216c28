// The filter under the load of a busy machine: bursts of loopback connections beside a steady
// load, and connections whose reports the kernel lost. Needs root and a kernel that loads the
// BPF hooks.

#include <gtest/gtest.h>

#include "network-filter/live_filter_test_fixture.h"

namespace velk::network_filter {
namespace {

// A loopback listener of this test with room for a burst, and its port.
int BurstListener(std::uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4096) != 0) {
    close(listener);
    return -1;
  }
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return listener;
}

// A child of this test that makes `count` loopback connections to `port`, `per_second` of them
// a second (0: as fast as it can), accepting each on `listener` itself. Each is closed at once
// with a reset (no TIME_WAIT left behind), unless `hold` is given: then every connection
// stays open until the pipe `hold` is closed, and the first waits until `go` is closed (both
// pipes' ends, reading end first). Exits 0 when every connection was made.
pid_t LoopbackLoad(int listener, std::uint16_t port, int count, int per_second,
                   const int* hold = nullptr, const int* go = nullptr) {
  const pid_t child = fork();
  if (child != 0) return child;
  char byte;
  if (go) {
    close(go[1]);
    while (read(go[0], &byte, 1) > 0) {
    }
  }
  if (hold) close(hold[1]);
  rlimit files{static_cast<rlim_t>(2 * count + 64), static_cast<rlim_t>(2 * count + 64)};
  if (hold && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(3);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (per_second > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(1'000'000LL * i / per_second));
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ++failed;
      continue;
    }
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) ++failed;
    if (hold) continue;
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(fd);
    if (accepted >= 0) close(accepted);
  }
  if (hold) {
    while (read(hold[0], &byte, 1) > 0) {
    }
  }
  _exit(failed == 0 ? 0 : 4);
}

int WaitExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the filter said of the connections to some ports and of their accepted ends.
struct LoadReport {
  std::map<std::uint16_t, std::set<std::string>> opened;  // outbound flow ids per port
  std::size_t outbound_opened = 0;  // opened events of those (once per flow: as many as ids)
  std::size_t outbound_closed = 0;
  std::size_t outbound_unnamed = 0;     // events without this test's program
  std::set<std::string> inbound_named;  // accepted ends named after this test's program
};

// Adds the events from `*seen` on to `tally`, and moves `*seen` past them.
void Tally(const std::vector<CapturedFlowEvent>& events, std::size_t* seen,
           const std::set<std::uint16_t>& ports, const std::string& self, LoadReport& tally) {
  for (; *seen < events.size(); ++*seen) {
    const CapturedFlowEvent& event = events[*seen];
    const bool opened = event.event_kind() == velk::v1::FLOW_EVENT_KIND_OPENED;
    if (event.direction() == velk::v1::FLOW_DIRECTION_INBOUND) {
      if (opened && event.remote_address() == "127.0.0.1" &&
          event.source_process().executable_path() == self) {
        tally.inbound_named.insert(event.id());
      }
      continue;
    }
    if (!ports.contains(static_cast<std::uint16_t>(event.remote_port()))) continue;
    if (event.source_process().executable_path() != self) ++tally.outbound_unnamed;
    if (opened) {
      ++tally.outbound_opened;
      tally.opened[static_cast<std::uint16_t>(event.remote_port())].insert(event.id());
    }
    if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) ++tally.outbound_closed;
  }
}

// The load of a busy machine through the running filter: a burst of 20,000 connections at
// 10,000 a second from one child beside a steady 2,000 a second from another, started before
// the burst and ending after it. Every connection is reported exactly once (opened once and
// closed once, both ends) with its program, and nothing is counted lost.
TEST_F(LiveFilterTest, ABurstBesideASteadyLoadIsReportedOnceEachWithItsProgram) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  constexpr int kBurst = 20'000;
  constexpr int kSteady = 6'000;  // 2,000 a second for three seconds
  std::uint16_t burst_port = 0;
  std::uint16_t steady_port = 0;
  const int burst = BurstListener(&burst_port);
  const int steady = BurstListener(&steady_port);
  ASSERT_GE(burst, 0);
  ASSERT_GE(steady, 0);
  const pid_t steady_child = LoopbackLoad(steady, steady_port, kSteady, 2'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t burst_child = LoopbackLoad(burst, burst_port, kBurst, 10'000);
  EXPECT_EQ(WaitExit(burst_child), 0);
  EXPECT_EQ(WaitExit(steady_child), 0);
  close(burst);
  close(steady);
  const std::string self = platform::read_own_executable_link().value_or("");
  // Until both ends of every connection are reported closed, for at most 30 s.
  LoadReport tally;
  std::size_t seen = 0;
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(events_lock_);
      Tally(events_, &seen, {burst_port, steady_port}, self, tally);
    }
    if (tally.outbound_closed >= kBurst + kSteady && tally.inbound_named.size() >= kBurst + kSteady)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(tally.opened[burst_port].size(), static_cast<std::size_t>(kBurst));
  EXPECT_EQ(tally.opened[steady_port].size(), static_cast<std::size_t>(kSteady));
  EXPECT_EQ(tally.outbound_opened, static_cast<std::size_t>(kBurst + kSteady)) << "opened twice";
  EXPECT_EQ(tally.outbound_closed, static_cast<std::size_t>(kBurst + kSteady));
  EXPECT_EQ(tally.outbound_unnamed, 0u);
  EXPECT_EQ(tally.inbound_named.size(), static_cast<std::size_t>(kBurst + kSteady));
  EXPECT_EQ(provider_->UnrecoveredReports(), 0u);
  velk::macos::v1::EnforcementReport report;
  const std::optional<std::string> bytes = store_->MakeReport();
  ASSERT_TRUE(bytes && velk::schema::decode(*bytes, report));
  EXPECT_EQ(report.missed_flow_events(), 0u);
}

// Where the kernel's queue cannot hold the reports (a queue of one page here, for a thousand
// connections made at once from four programs, both ends reported), the filter notices the
// gap and finds the connections in the socket tables at once, each named after the program
// holding it: each is reported once and none goes without its program.
TEST_F(LiveFilterTest, ConnectionsWhoseReportsTheKernelLostAreRecoveredFromTheTables) {
  StartProvider(true, std::nullopt, [](FilterConfig& config) { config.ring_bytes = 4096; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  constexpr int kChildren = 4;
  constexpr int kEach = 250;
  std::uint16_t port = 0;
  const int listener = BurstListener(&port);
  ASSERT_GE(listener, 0);
  int hold[2];
  int start[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i)
    children.push_back(LoopbackLoad(listener, port, kEach, 0, hold, start));
  close(hold[0]);
  close(start[0]);
  close(start[1]);  // all four start at once
  const std::string self = platform::read_own_executable_link().value_or("");
  LoadReport tally;
  std::size_t seen = 0;
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(events_lock_);
      Tally(events_, &seen, {port}, self, tally);
    }
    if (tally.opened[port].size() >= kChildren * kEach &&
        tally.inbound_named.size() >= kChildren * kEach) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(hold[1]);  // the children close their connections and exit
  for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0);
  close(listener);
  EXPECT_EQ(tally.opened[port].size(), static_cast<std::size_t>(kChildren * kEach));
  EXPECT_EQ(tally.outbound_opened, static_cast<std::size_t>(kChildren * kEach));
  EXPECT_EQ(tally.outbound_unnamed, 0u);
  EXPECT_EQ(tally.inbound_named.size(), static_cast<std::size_t>(kChildren * kEach));
  // Other programs of the machine lose their reports in so small a queue too, and theirs may
  // end before a read: only this test's connections are sure to be recovered.
  EXPECT_GT(provider_->RecoveredReports(), 0u) << "the queue held every report";
}

}  // namespace
}  // namespace velk::network_filter
