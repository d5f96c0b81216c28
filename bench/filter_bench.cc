// The network filter's two hot paths: one poll of the socket tables with 10,000 open sockets
// (target: at most 20 ms) and one block decision answered from a warm identity cache (target:
// at most 2 µs). Opening 10,000 sockets needs a descriptor limit above 10,000, which root can
// raise; without it the poll benchmark reports the error and skips.
// With the kernel hooks (root): a burst of 20,000 connections from a process that exits at
// once (how many are reported and named), the filter's CPU seconds per 1,000 connections at
// 1,000 a second, its idle CPU with 45,000 TIME_WAIT sockets present (target: about 1 % of a
// core), and the time from a block list taken by the store to the kernel refusing the blocked
// program (target: 5 ms). All traffic is loopback, made by a child process that stops by
// itself or by this process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "network-filter/enforcement_policy_store.h"
#include "network-filter/filter_data_provider.h"
#include "network-filter/proc_fs.h"
#include "network-filter/source_process_resolver.h"
#include "network-filter/task_runner.h"
#include "platform/identity/code_identity.h"
#include "platform/process/process_facts.h"
#include "schema/message_util.h"

namespace nf = velk::network_filter;

namespace {

constexpr int kSockets = 10000;

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// kSockets / 2 loopback connections: both ends are sockets of this process.
class LoopbackConnections {
 public:
  bool Open(std::string* error) {
    rlimit limit{kSockets + 1024, kSockets + 1024};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      *error = "cannot raise the descriptor limit (needs root)";
      return false;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 4096);
    socklen_t size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    for (int i = 0; i < kSockets / 2; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address))) {
        *error = "cannot open loopback connections";
        return false;
      }
      int server = accept(listener, nullptr, nullptr);
      if (server < 0) {
        *error = "cannot accept loopback connections";
        return false;
      }
      fds_.push_back(client);
      fds_.push_back(server);
    }
    close(listener);
    return true;
  }
  ~LoopbackConnections() {
    for (int fd : fds_) close(fd);
  }

 private:
  std::vector<int> fds_;
};

void BM_PollTenThousandSockets(benchmark::State& state) {
  LoopbackConnections connections;
  std::string error;
  if (!connections.Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  nf::ProcFs proc;
  nf::SourceProcessResolver resolver(proc, std::nullopt);
  nf::ThreadTaskRunner runner;
  nf::EnforcementPolicyStore store(std::nullopt, runner, UnixMs);
  std::size_t events = 0;
  nf::FilterConfig config;
  config.bpf_enabled = false;
  nf::FilterDataProvider provider(
      config, store, resolver, proc,
      [&events](const velk::macos::v1::CapturedFlowEvent&) { ++events; }, UnixMs, std::nullopt);
  if (!provider.Start()) {
    state.SkipWithError("cannot read the socket tables");
    return;
  }
  // The first poll meets every socket as new (owners from /proc, one opened event each).
  auto cold_start = std::chrono::steady_clock::now();
  provider.PollOnce();
  const double cold_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start)
          .count();
  const std::size_t first_events = events;
  double total_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    provider.PollOnce();
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["poll_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["target_ms"] = 20;
  state.counters["first_poll_ms"] = cold_ms;
  state.counters["first_poll_events"] = static_cast<double>(first_events);
}
BENCHMARK(BM_PollTenThousandSockets)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BlockedDecisionWarmCache(benchmark::State& state) {
  nf::ProcFs proc;
  nf::SourceProcessResolver resolver(proc, std::nullopt);
  nf::ThreadTaskRunner runner;
  nf::EnforcementPolicyStore store(std::nullopt, runner, UnixMs);
  auto token = proc.TokenFor(getpid());
  auto own_path = proc.ExePath(getpid());
  if (!token || !own_path) {
    state.SkipWithError("cannot read this process in /proc");
    return;
  }
  velk::macos::v1::EnforcementPolicy policy;
  for (int i = 0; i < 1023; ++i) policy.add_blocked_executable_paths("/opt/p" + std::to_string(i));
  policy.add_blocked_executable_paths(*own_path);
  store.Apply(*velk::schema::encode(policy));
  const std::string token_bytes = velk::platform::encode_process_token(*token);
  store.ShouldDrop(token_bytes, {}, resolver);  // warms the cache
  bool dropped = false;
  for (auto _ : state) {
    dropped = store.ShouldDrop(token_bytes, {}, resolver);
    benchmark::DoNotOptimize(dropped);
  }
  if (!dropped) state.SkipWithError("the decision did not match the blocked program");
  // The Time column is the decision; its target sits beside it.
  state.counters["target_us"] = 2;
}
BENCHMARK(BM_BlockedDecisionWarmCache)->Unit(benchmark::kMicrosecond);

// A listener on loopback and its port.
int LoopbackListener(int backlog, std::uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, backlog) != 0) {
    close(listener);
    return -1;
  }
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return listener;
}

// The load runs on every core at the ordinary priority, whatever this process's own
// affinity and policy: a filter confined to a few busy cores (taskset -c 0,1 beside other
// busy programs there), or one that gets the processor only when nothing else wants it
// (chrt --idle 0), meets the load of a whole machine, as beside another firewall.
void RunOnEveryCore() {
  cpu_set_t every;
  CPU_ZERO(&every);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
  sched_setaffinity(0, sizeof(every), &every);
  sched_param ordinary{};
  sched_setscheduler(0, SCHED_OTHER, &ordinary);
}

// A child that opens `count` connections to `port`, `per_second` of them a second (0: as fast
// as it can), each closed at once (with a reset when `reset`, else leaving TIME_WAIT behind),
// accepting them itself, and exits.
pid_t ConnectingChild(int listener, std::uint16_t port, int count, int per_second, bool reset) {
  const pid_t child = fork();
  if (child != 0) return child;
  RunOnEveryCore();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (per_second > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(1'000'000LL * i / per_second));
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      const int accepted = accept(listener, nullptr, nullptr);
      if (reset) {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      }
      close(fd);  // the connecting side closes first: TIME_WAIT stays on its side
      if (accepted >= 0) close(accepted);
    } else {
      close(fd);
    }
  }
  _exit(0);
}

// A child that opens `count` connections to `port`, `per_second` of them a second, as
// ConnectingChild does (closed at once with a reset), each `per_process` of them from a
// process of their own that exits when they are done: a burst of short-lived programs.
pid_t ShortLivedConnectingChildren(int listener, std::uint16_t port, int count, int per_second,
                                   int per_process) {
  const pid_t child = fork();
  if (child != 0) return child;
  RunOnEveryCore();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const auto start = std::chrono::steady_clock::now();
  for (int first = 0; first < count; first += per_process) {
    const pid_t worker = fork();
    if (worker == 0) {
      for (int i = first; i < std::min(count, first + per_process); ++i) {
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(1'000'000LL * i / per_second));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
          const int accepted = accept(listener, nullptr, nullptr);
          linger abort{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
          close(fd);
          if (accepted >= 0) close(accepted);
        } else {
          close(fd);
        }
      }
      _exit(0);
    }
    if (worker > 0) waitpid(worker, nullptr, 0);
  }
  _exit(0);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The filter with its kernel hooks, running its own poll loop, judging programs' code as the
// program does; this process does nothing else while it is measured, so its CPU time is the
// filter's.
class RunningFilter {
 public:
  RunningFilter() : store_(std::nullopt, runner_, UnixMs) {
    nf::FilterConfig config;
    config.bpf_enabled = true;
    config.pin_dir.clear();
    provider_ = std::make_unique<nf::FilterDataProvider>(
        config, store_, resolver_, proc_,
        [this](const velk::macos::v1::CapturedFlowEvent& event) {
          std::lock_guard lock(lock_);
          events_.push_back(event);
        },
        UnixMs, std::nullopt);
  }
  bool Start(std::string* error) {
    if (!provider_->Start()) {
      *error = "cannot read the socket tables";
      return false;
    }
    if (provider_->mode() != nf::EnforcementMode::kKernelHooks) {
      *error = "kernel hooks unavailable (needs root and BPF)";
      return false;
    }
    loop_ = std::thread([this] { provider_->Run(); });
    return true;
  }
  ~RunningFilter() {
    if (loop_.joinable()) {
      provider_->Stop();
      loop_.join();
    }
  }
  nf::EnforcementPolicyStore& store() { return store_; }
  // Flows the filter opened without their program, inbound ones included.
  std::size_t Unnamed() {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const auto& e) {
          return e.event_kind() == velk::v1::FLOW_EVENT_KIND_OPENED &&
                 e.source_process().executable_path().empty();
        }));
  }
  // Connections whose reports the kernel lost, found again in the socket tables.
  std::uint64_t Recovered() const { return provider_->RecoveredReports(); }
  // Reports the filter counted lost: what reached the application as missed flow events.
  std::uint64_t Lost() const {
    velk::macos::v1::EnforcementReport report;
    const std::optional<std::string> bytes = store_.MakeReport();
    if (!bytes || !report.ParseFromString(*bytes)) return 0;
    return report.missed_flow_events();
  }
  // Outbound flows to `port`: how many, and how many carry their program.
  std::pair<std::size_t, std::size_t> Flows(std::uint16_t port) {
    std::lock_guard lock(lock_);
    std::set<std::string> all, named;
    for (const auto& event : events_) {
      if (event.remote_port() != port || event.direction() != velk::v1::FLOW_DIRECTION_OUTBOUND) {
        continue;
      }
      all.insert(event.id());
      if (!event.source_process().executable_path().empty()) named.insert(event.id());
    }
    return {all.size(), named.size()};
  }

 private:
  nf::ProcFs proc_;
  nf::PlatformCodeFactsSource code_facts_{velk::platform::identity::CodeIdentityResolver::shared()};
  nf::SourceProcessResolver resolver_{proc_, std::nullopt, &code_facts_};
  nf::ThreadTaskRunner runner_;
  nf::EnforcementPolicyStore store_;
  std::unique_ptr<nf::FilterDataProvider> provider_;
  std::thread loop_;
  std::mutex lock_;
  std::vector<velk::macos::v1::CapturedFlowEvent> events_;
};

// What the benchmarks with the kernel hooks share: the filter running its own loop and
// `listeners` loopback listeners for connecting children. Not ready (and the benchmark
// skipped with the reason) where the filter cannot run with its hooks.
class HookedFilterBench {
 public:
  HookedFilterBench(benchmark::State& state, int listeners) {
    std::string error;
    if (!filter_.Start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int i = 0; i < listeners; ++i) {
      std::uint16_t port = 0;
      listeners_.push_back(LoopbackListener(4096, &port));
      ports_.push_back(port);
    }
    ready_ = true;
  }
  ~HookedFilterBench() {
    for (int listener : listeners_) {
      if (listener >= 0) close(listener);
    }
  }
  HookedFilterBench(const HookedFilterBench&) = delete;
  HookedFilterBench& operator=(const HookedFilterBench&) = delete;

  bool ready() const { return ready_; }
  RunningFilter& filter() { return filter_; }
  std::uint16_t port(int i) const { return ports_[i]; }
  // A child opens `count` connections to listener `i` (see ConnectingChild); returns when it
  // has exited, with that listener closed.
  void Connect(int i, int count, int per_second, bool reset) {
    waitpid(ConnectingChild(listeners_[i], ports_[i], count, per_second, reset), nullptr, 0);
    close(listeners_[i]);
    listeners_[i] = -1;
  }
  // The same from short-lived processes, `per_process` connections each.
  void ConnectFromShortLivedProcesses(int i, int count, int per_second, int per_process) {
    waitpid(ShortLivedConnectingChildren(listeners_[i], ports_[i], count, per_second, per_process),
            nullptr, 0);
    close(listeners_[i]);
    listeners_[i] = -1;
  }

 private:
  RunningFilter filter_;
  std::vector<int> listeners_;
  std::vector<std::uint16_t> ports_;
  bool ready_ = false;
};

void BM_BurstFromAProcessThatExits(benchmark::State& state) {
  constexpr int kConnections = 20'000;
  for (auto _ : state) {
    HookedFilterBench bench(state, 1);
    if (!bench.ready()) return;
    const auto start = std::chrono::steady_clock::now();
    bench.Connect(0, kConnections, 0, true);
    const double burst_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Until every connection is reported, or 30 s.
    std::pair<std::size_t, std::size_t> flows;
    for (int i = 0; i < 300; ++i) {
      flows = bench.filter().Flows(bench.port(0));
      if (flows.first >= kConnections) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    state.counters["connections"] = kConnections;
    state.counters["reported"] = static_cast<double>(flows.first);
    state.counters["named"] = static_cast<double>(flows.second);
    state.counters["burst_s"] = burst_s;
  }
}
BENCHMARK(BM_BurstFromAProcessThatExits)->Unit(benchmark::kSecond)->Iterations(1);

// The load of a busy machine: a burst of 20,000 connections at 10,000 a second from
// short-lived programs (a hundred connections each, a hundred programs a second) beside a
// steady 2,000 a second from one long-lived one, started before the burst and ending after it.
// Prints how many connections the filter reported (their outbound ends), how many of those
// carry their program, what it counted lost, and how many flows of either end it opened
// without their program, beside the target of 0 for both.
void BM_BurstBesideSteadyLoad(benchmark::State& state) {
  constexpr int kBurst = 20'000;
  constexpr int kBurstPerSecond = 10'000;
  constexpr int kSteadyPerSecond = 2'000;
  constexpr int kSteadySeconds = 3;
  constexpr int kSteady = kSteadyPerSecond * kSteadySeconds;
  for (auto _ : state) {
    HookedFilterBench bench(state, 2);
    if (!bench.ready()) return;
    const auto start = std::chrono::steady_clock::now();
    std::thread steady([&] { bench.Connect(1, kSteady, kSteadyPerSecond, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bench.ConnectFromShortLivedProcesses(0, kBurst, kBurstPerSecond, 100);
    steady.join();
    const double load_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Until every connection is reported, or 30 s.
    std::pair<std::size_t, std::size_t> burst;
    std::pair<std::size_t, std::size_t> background;
    for (int i = 0; i < 300; ++i) {
      burst = bench.filter().Flows(bench.port(0));
      background = bench.filter().Flows(bench.port(1));
      if (burst.first >= kBurst && background.first >= kSteady) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what is counted lost
    state.counters["connections"] = kBurst + kSteady;
    state.counters["reported"] = static_cast<double>(burst.first + background.first);
    state.counters["named"] = static_cast<double>(burst.second + background.second);
    state.counters["lost"] = static_cast<double>(bench.filter().Lost());
    // Every flow opened without its program: outbound ones and the accepted ends too.
    state.counters["unnamed"] = static_cast<double>(bench.filter().Unnamed());
    state.counters["recovered"] = static_cast<double>(bench.filter().Recovered());
    state.counters["target_lost"] = 0;
    state.counters["target_unnamed"] = 0;
    state.counters["load_s"] = load_s;
  }
}
BENCHMARK(BM_BurstBesideSteadyLoad)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FilterCpuPerThousandConnections(benchmark::State& state) {
  constexpr int kPerSecond = 1'000;
  constexpr int kSeconds = 5;
  for (auto _ : state) {
    HookedFilterBench bench(state, 1);
    if (!bench.ready()) return;
    const double cpu_before = ProcessCpuSeconds();
    bench.Connect(0, kPerSecond * kSeconds, kPerSecond, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last poll
    const double cpu = ProcessCpuSeconds() - cpu_before;
    state.counters["cpu_s_per_1000"] = cpu / kSeconds;
    state.counters["reported"] = static_cast<double>(bench.filter().Flows(bench.port(0)).first);
  }
}
BENCHMARK(BM_FilterCpuPerThousandConnections)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleCpuWithTimeWaitSockets(benchmark::State& state) {
  constexpr int kPerListener = 22'500;  // two listeners: 45,000, within the ephemeral ports
  static constexpr int kIdleSeconds = 3;
  for (auto _ : state) {
    HookedFilterBench bench(state, 2);
    if (!bench.ready()) return;
    auto idle_percent = [] {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // past the polls of any change
      const double cpu_before = ProcessCpuSeconds();
      std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
      return 100.0 * (ProcessCpuSeconds() - cpu_before) / kIdleSeconds;
    };
    state.counters["idle_cpu_percent_before"] = idle_percent();
    for (int i = 0; i < 2; ++i) bench.Connect(i, kPerListener, 0, false);
    // The TIME_WAIT sockets last a minute; the measure takes a few seconds of it.
    state.counters["idle_cpu_percent"] = idle_percent();
    state.counters["target_percent"] = 1;
  }
}
BENCHMARK(BM_IdleCpuWithTimeWaitSockets)->Unit(benchmark::kSecond)->Iterations(1);

// From a block list taken by the store to the kernel refusing the blocked program: the program
// is this one, whose datagrams to one destination (reported once, before the clock starts, so
// that no report wakes the filter on the way) are refused once the block is in the kernel's
// map. Measured at several moments between two polls, each followed by an unblock.
void BM_StoredBlockReachesTheKernel(benchmark::State& state) {
  constexpr int kRounds = 20;
  for (auto _ : state) {
    HookedFilterBench bench(state, 0);
    if (!bench.ready()) return;
    const std::optional<std::string> own_path = velk::platform::read_own_executable_link();
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (!own_path || bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      state.SkipWithError("cannot set up a loopback datagram socket");
      return;
    }
    // True when the datagram went; false with errno set when it was refused.
    auto send_one = [&] {
      return sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 1;
    };
    // Until the send gives `allowed`, for at most a second; the time it took, in ms.
    auto until = [&](bool allowed) -> std::optional<double> {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        const bool sent = send_one();
        if (sent == allowed && (sent || errno == EPERM)) {
          return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      return std::nullopt;
    };
    velk::macos::v1::EnforcementPolicy blocked;
    blocked.add_blocked_executable_paths(*own_path);
    const std::string block = *velk::schema::encode(blocked);
    const std::string unblock = *velk::schema::encode(velk::macos::v1::EnforcementPolicy());
    send_one();
    double total_ms = 0;
    double worst_ms = 0;
    for (int round = 0; round < kRounds; ++round) {
      // A different moment between two of the filter's polls each round.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * round % 250));
      const auto start = std::chrono::steady_clock::now();
      bench.filter().store().Apply(block);
      const std::optional<double> refused = until(false);
      if (!refused) {
        state.SkipWithError("the block did not reach the kernel within a second");
        break;
      }
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      total_ms += ms;
      worst_ms = std::max(worst_ms, ms);
      bench.filter().store().Apply(unblock);
      if (!until(true)) {
        state.SkipWithError("the unblock did not reach the kernel within a second");
        break;
      }
    }
    close(sender);
    close(receiver);
    state.counters["block_ms"] = total_ms / kRounds;
    state.counters["block_ms_worst"] = worst_ms;
    state.counters["target_ms"] = 5;
  }
}
BENCHMARK(BM_StoredBlockReachesTheKernel)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
