// The network filter's two hot paths: one poll of the socket tables with 10,000 open sockets
// (target: at most 20 ms) and one block decision answered from a warm identity cache (target:
// at most 2 µs). Opening 10,000 sockets needs a descriptor limit above 10,000, which root can
// raise; without it the poll benchmark reports the error and skips.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "network-filter/enforcement_policy_store.h"
#include "network-filter/filter_data_provider.h"
#include "network-filter/proc_fs.h"
#include "network-filter/source_process_resolver.h"
#include "network-filter/task_runner.h"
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

}  // namespace
