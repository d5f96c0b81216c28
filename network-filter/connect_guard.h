#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "network-filter/exe_key.h"
#include "network-filter/flow_tracker.h"

namespace velk::network_filter {

// One connect reported by the kernel hook, before any user-space lookup.
struct RawConnect {
  std::uint32_t tgid = 0;
  ExeKey exe;            // user-space device encoding
  GuardConnect connect;  // without its process token
};

// The BPF connect/sendmsg hooks on the cgroup v2 root. Refuses the connects of executables in
// the blocked set with EPERM before any packet leaves, counts the refusals per executable, and
// reports allowed connects through a ring buffer. Detached when this object goes away (the
// links die with the process too, so a crashed filter leaves nothing behind).
class ConnectGuard {
 public:
  // Loads and attaches the programs; nothing, with `error` filled, when the kernel refuses.
  static std::unique_ptr<ConnectGuard> Load(const std::string& cgroup_root, std::string* error);
  ~ConnectGuard();
  ConnectGuard(const ConnectGuard&) = delete;
  ConnectGuard& operator=(const ConnectGuard&) = delete;

  // Makes `keys` (user-space device encoding) the whole blocked set. Returns 0 or an errno.
  int SetBlocked(const std::unordered_set<ExeKey, ExeKeyHash>& keys);
  // Refusals per executable since load, cumulative.
  std::unordered_map<ExeKey, std::uint64_t, ExeKeyHash> DropCounts() const;
  // Waits up to `timeout_ms` for reported connects and hands each to `on_connect`.
  void PollConnects(int timeout_ms, const std::function<void(const RawConnect&)>& on_connect);
  // Connect reports the kernel could not queue because the ring was full.
  std::uint64_t LostReports() const;

  struct Bytes {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
  };
  // Payload bytes the packet hooks counted for one socket; nothing when none were seen (or
  // the entry was evicted, the oldest first, beyond 65,536 sockets).
  std::optional<Bytes> FlowBytes(std::uint64_t cookie) const;
  // Drops the count of a socket that is gone.
  void ForgetFlowBytes(std::uint64_t cookie);

 private:
  struct Impl;
  explicit ConnectGuard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The cgroup v2 mount point named in the text of /proc/self/mountinfo; empty when there is none.
std::string FindCgroup2Mount(std::string_view mountinfo);

}  // namespace velk::network_filter
