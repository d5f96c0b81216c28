// The road benchmark's parts that stand for the machine: the clocks and the process's own
// figures, the core's counted queue, the load's programs, the filter sending the load's event
// messages, and a reader of the store's newest flow.
#pragma once

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "platform/exec/serial_queue.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::bench::road {

using namespace velk::app;
namespace platform = velk::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The load runs from this many programs.
constexpr int kPrograms = 50;

struct Load {
  const char* name;
  int held = 0;         // connections opened at the start and held
  int heldSeconds = 0;  // how long they are held
  int burst = 0;        // short connections all at the start
  int rate = 0;         // short connections a second
  int seconds = 0;      // how long the rate runs
  int64_t limitMB = 0;  // 0: the core's default limit
  int probeAtS = 10;    // when the probe connection opens
  bool rateIsOneThousand = false;
};

inline double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Resident memory of the process in MB: now, at its peak, and of it now anonymous (the heaps,
// the stacks) and file-backed (the libraries, the fonts).
struct Resident {
  double rss = 0, peak = 0, anonymous = 0, file = 0;
};

inline Resident residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  Resident out;
  while (std::getline(status, line)) {
    for (const auto& [key, field] :
         {std::pair{"VmRSS:", &Resident::rss}, std::pair{"VmHWM:", &Resident::peak},
          std::pair{"RssAnon:", &Resident::anonymous}, std::pair{"RssFile:", &Resident::file}}) {
      if (line.rfind(key, 0) == 0) out.*field = std::stod(line.substr(std::strlen(key))) / 1024.0;
    }
  }
  return out;
}

inline uint64_t fileBytes(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The core's queue, counting the work waiting on it: the core client's backlog.
class CountingQueue final : public platform::Executor {
 public:
  explicit CountingQueue(std::string name) : queue_(std::move(name)) {}
  void post(std::function<void()> work) override {
    waiting_.fetch_add(1);
    queue_.post([this, work = std::move(work)] {
      waiting_.fetch_sub(1);
      work();
    });
  }
  platform::DelayedItem post_after(platform::Nanos delay, std::function<void()> work,
                                   platform::TimeBase base) override {
    return queue_.post_after(delay, std::move(work), base);
  }
  const platform::Clock& clock() const override { return queue_.clock(); }
  int64_t waiting() const { return waiting_.load(); }

 private:
  std::atomic<int64_t> waiting_{0};
  platform::SerialQueue queue_;
};

// Programs by process id: /usr/bin/load-<pid>, unsigned, every one resolved exactly.
struct LoadIdentities : collection::IdentitySystem {
  std::optional<collection::RunningApplication> runningApplication(pid_t) override {
    return std::nullopt;
  }
  std::optional<std::string> processPath(pid_t pid) override {
    return "/usr/bin/load-" + std::to_string(pid);
  }
  std::optional<std::string> processName(pid_t pid) override {
    return "load-" + std::to_string(pid);
  }
  collection::ResolvedSignature signature(const std::string& token) override {
    collection::ResolvedSignature s;
    s.status = SigningStatus::kUnsigned;
    if (std::optional<int32_t> pid = platform::token_pid(token)) {
      s.executablePath = "/usr/bin/load-" + std::to_string(*pid);
    }
    return s;
  }
  std::optional<collection::BundleFacts> bundleAt(const std::string&) override {
    return std::nullopt;
  }
  std::optional<collection::BundleFacts> bundleForExecutable(const std::string&) override {
    return std::nullopt;
  }
};

// One flow id per (connection, end): the filter's ids are UUID texts.
inline std::string flowId(uint32_t connection, int end) {
  char id[37];
  std::snprintf(id, sizeof id, "6f1c1d2e-3a4b-4c5d-8e6f-%04x%08x", end, connection);
  return id;
}

// One of the filter's flow event messages, as it encodes them.
inline std::string flowEvent(const std::string& id, uint32_t pid, bool inbound, uint16_t port,
                             velk::v1::FlowEventKind kind, int64_t atMs) {
  velk::macos::v1::CapturedFlowEvent e;
  e.set_id(id);
  e.set_timestamp_unix_ms(atMs);
  e.set_source_process_audit_token(
      platform::encode_process_token(platform::ProcessToken{pid, 1000, 7, 1, 2}));
  e.set_remote_address("127.0.0.1");
  e.set_remote_port(port);
  e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
  e.set_direction(inbound ? velk::v1::FLOW_DIRECTION_INBOUND : velk::v1::FLOW_DIRECTION_OUTBOUND);
  e.set_event_kind(kind);
  const bool opened = kind == velk::v1::FLOW_EVENT_KIND_OPENED;
  e.set_bytes_sent(opened ? 0 : 64);
  e.set_bytes_received(opened ? 0 : 64);
  return e.SerializeAsString();
}

// The filter's side: sends the load's events into the intake from a thread of its own, paced
// on the wall clock in 10 ms steps, and notes the newest event's time and its own CPU time.
class Filter {
 public:
  Filter(collection::RealNetworkFlowProvider& intake, const Load& load)
      : intake_(intake), load_(load) {}
  ~Filter() { join(); }

  void start() {
    started_ = Clock::now();
    thread_ = std::thread([this] { run(); });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  double newestMs() const { return newestMs_.load(); }
  double cpuSeconds() const { return cpu_.load(); }
  int64_t events() const { return events_.load(); }
  double probeOpenedAtMs() const { return probeOpenedAtMs_.load(); }
  static std::string probeId() { return flowId(0xffffffffu, 0xffff); }

 private:
  // Both ends of a connection: the client program's outbound end and the server's inbound.
  void connection(uint32_t n, velk::v1::FlowEventKind kind, int64_t atMs) {
    const uint32_t client = 2000 + n % kPrograms;
    send(flowEvent(flowId(n, 0), client, false, 8000, kind, atMs), atMs);
    send(flowEvent(flowId(n, 1), 3000, true, static_cast<uint16_t>(40000 + n % 20000), kind, atMs),
         atMs);
  }
  void send(std::string bytes, int64_t atMs) {
    // Taking an event in is the window's own work (its connection thread's, in the real
    // program), so it counts as the window's CPU, not the filter's.
    const double before = road::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    intake_.receiveFlowEvent(std::move(bytes));
    intakeCpu_ += road::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    events_.fetch_add(1);
    newestMs_.store(static_cast<double>(atMs));
  }

  void run() {
    using velk::v1::FLOW_EVENT_KIND_CLOSED;
    using velk::v1::FLOW_EVENT_KIND_OPENED;
    uint32_t next = 0;
    const auto now = [] { return static_cast<int64_t>(wallMs()); };
    const uint32_t heldFirst = next;
    for (int i = 0; i < load_.held; ++i) connection(next++, FLOW_EVENT_KIND_OPENED, now());
    const uint32_t heldEnd = next;
    for (int i = 0; i < load_.burst; ++i, ++next) {
      connection(next, FLOW_EVENT_KIND_OPENED, now());
      connection(next, FLOW_EVENT_KIND_CLOSED, now());
    }
    bool heldClosed = load_.held == 0;
    bool probeOpened = false;
    int64_t made = 0;
    const int total = std::max(load_.seconds, load_.heldSeconds);
    const auto end = started_ + std::chrono::seconds(total);
    for (auto tick = started_; tick < end; tick += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_until(tick);
      const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
      if (!probeOpened && elapsed >= load_.probeAtS) {
        probeOpened = true;
        const int64_t at = now();
        probeOpenedAtMs_.store(static_cast<double>(at));
        send(flowEvent(probeId(), 4000, false, 9000, FLOW_EVENT_KIND_OPENED, at), at);
      }
      if (!heldClosed && elapsed >= load_.heldSeconds) {
        heldClosed = true;
        for (uint32_t n = heldFirst; n < heldEnd; ++n) connection(n, FLOW_EVENT_KIND_CLOSED, now());
      }
      if (elapsed < load_.seconds) {
        const int64_t due = static_cast<int64_t>(elapsed * load_.rate);
        for (; made < due; ++made, ++next) {
          const int64_t at = now();
          connection(next, FLOW_EVENT_KIND_OPENED, at);
          connection(next, FLOW_EVENT_KIND_CLOSED, at);
        }
      }
      cpu_.store(road::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - intakeCpu_);
    }
    cpu_.store(road::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - intakeCpu_);
    done_.store(true);
  }

  collection::RealNetworkFlowProvider& intake_;
  const Load load_;
  Clock::time_point started_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<double> newestMs_{0};
  std::atomic<double> cpu_{0};  // the filter's own, without the intake's
  double intakeCpu_ = 0;        // the filter thread only
  std::atomic<int64_t> events_{0};
  std::atomic<double> probeOpenedAtMs_{0};
};

// The newest last-seen time the store holds, read on a connection of its own (read-only, one
// short statement a second, which holds no checkpoint back for long).
class StoreReader {
 public:
  explicit StoreReader(fs::path file) : file_(std::move(file)) {}
  ~StoreReader() {
    if (statement_) sqlite3_finalize(statement_);
    if (db_) sqlite3_close(db_);
  }
  std::optional<double> newestMs() {
    if (!db_) {
      if (!fs::exists(file_)) return std::nullopt;
      if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(db_, "SELECT max(last_seen_unix_ms) FROM network_flows", -1,
                             &statement_, nullptr) != SQLITE_OK) {
        return std::nullopt;
      }
      sqlite3_busy_timeout(db_, 100);
    }
    std::optional<double> newest;
    if (sqlite3_step(statement_) == SQLITE_ROW &&
        sqlite3_column_type(statement_, 0) != SQLITE_NULL) {
      newest = static_cast<double>(sqlite3_column_int64(statement_, 0));
    }
    sqlite3_reset(statement_);
    return newest;
  }

 private:
  fs::path file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace velk::bench::road
