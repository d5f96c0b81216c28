#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "network-filter/flow_tracker.h"
#include "platform/process/exe_key.h"

namespace velk::network_filter {

using platform::ExeKey;
using platform::ExeKeyHash;

// One connect reported by the kernel hook, before any user-space lookup; or, with
// `exec_path`, a program started (no connection): the name `tgid` was started by, which now
// runs `exe`; or, with `changed`, only that the socket tables changed (a socket closed, a
// connection ended) since the last ClearChanged().
struct RawConnect {
  std::uint32_t tgid = 0;
  ExeKey exe;            // user-space device encoding
  GuardConnect connect;  // without its process token
  std::optional<std::string> exec_path;
  bool changed = false;
  // The caller as the hook saw it, enough for its process token without reading /proc:
  // its start time in clock ticks after boot (0: not known) and its effective user id, and
  // the kernel's name of it.
  std::uint64_t start_time = 0;
  std::uint32_t uid = 0;
  std::string comm;
};

// The BPF connect/sendmsg hooks on the cgroup v2 root. Refuses the connects and datagrams of
// executables in the blocked set with EPERM before any packet leaves, counts the refusals per
// executable, and reports allowed connects, and each new destination of an unconnected
// datagram socket, through a ring buffer.
//
// With a pin folder (on the BPF file system), the maps and the hooks' links are pinned there,
// so the hooks keep refusing while the filter is down after a crash. The next start reuses
// the pinned maps (the blocked set is in force at once), lets its owner fill the blocked set,
// and only then puts its own programs in place: into the pinned links, which swap programs
// without a moment unattached, or as new links pinned in their stead.
class ConnectGuard {
 public:
  // Loads the programs, reusing maps pinned in `pin_dir` (empty: nothing pinned), and opens
  // the cgroup; nothing is attached yet. Nothing, with `error` filled, when the kernel
  // refuses. `pin_note` (may be null) says why pinning is off when it is.
  // `ring_bytes` (a power of two, at least a page; 0: the built-in size) sizes the reports'
  // queue.
  static std::unique_ptr<ConnectGuard> Load(const std::string& cgroup_root,
                                            const std::string& pin_dir, std::string* error,
                                            std::string* pin_note = nullptr,
                                            std::uint32_t ring_bytes = 0);
  // Attaches the programs (replacing the programs of pinned links); false with `error` filled
  // when the kernel refuses.
  bool Attach(std::string* error);
  // A clean stop: removes the pins, so the hooks go when the process ends.
  void ReleasePins();
  // The executables blocked when loaded, from a pinned map (user-space device encoding).
  std::unordered_set<ExeKey, ExeKeyHash> Blocked() const;
  bool pinned() const;
  ~ConnectGuard();
  ConnectGuard(const ConnectGuard&) = delete;
  ConnectGuard& operator=(const ConnectGuard&) = delete;

  // Makes `keys` (user-space device encoding) the whole blocked set. Returns 0 or an errno.
  int SetBlocked(const std::unordered_set<ExeKey, ExeKeyHash>& keys);
  // Refusals per executable since load, cumulative.
  std::unordered_map<ExeKey, std::uint64_t, ExeKeyHash> DropCounts() const;
  // Waits up to `timeout_ms` for reported connects and hands each to `on_connect`: all that
  // are queued, in one pass, without a system call per report.
  void PollConnects(int timeout_ms, const std::function<void(const RawConnect&)>& on_connect);
  // True when, once attached, every change of the socket tables that matters to flows is
  // reported (connects, accepts, datagram destinations, closes; connections older than the
  // hooks tell only when their program closes them), so the tables need not be read while
  // nothing is reported.
  bool ReportsChanges() const;
  // Re-arms the change report: the next change after this call is reported. Called before
  // each read of the tables.
  void ClearChanged();
  // Connect reports the kernel could not queue because the ring was full.
  std::uint64_t LostReports() const;
  // The file name the executable `exe` was last started by, as the exec tracepoint saw it;
  // nothing when no start of it was seen (or the tracepoint is off).
  std::optional<std::string> ExecName(const ExeKey& exe) const;

  struct Bytes {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
  };
  // Payload bytes the packet hooks counted for one socket; nothing when none were seen (or
  // the entry was evicted, the oldest first, beyond 65,536 sockets).
  std::optional<Bytes> FlowBytes(std::uint64_t cookie) const;
  // Drops the count of a socket that is gone.
  void ForgetFlowBytes(std::uint64_t cookie);
  // Payload exchanged with one destination of an unconnected datagram socket, counted since
  // the send hook reported it; nothing when the hook holds no such destination.
  std::optional<Bytes> DatagramBytes(const DatagramPeer& peer) const;
  // Every destination the hook holds, with its payload, in a few reads of the whole map;
  // nothing when the kernel cannot read the map in batches.
  std::optional<std::unordered_map<DatagramPeer, Bytes, DatagramPeerHash>> AllDatagramBytes() const;
  // Drops a destination (its socket is gone, or its report could not be kept), so that the
  // map keeps room and a later datagram there is reported anew. Any thread.
  void ForgetDatagramPeer(const DatagramPeer& peer);

 private:
  struct Impl;
  explicit ConnectGuard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when `path` is on the BPF file system.
bool IsBpfFileSystem(const std::string& path);

// The cgroup v2 mount point named in the text of /proc/self/mountinfo; empty when there is none.
std::string FindCgroup2Mount(std::string_view mountinfo);

}  // namespace velk::network_filter
