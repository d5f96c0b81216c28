#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "network-filter/block_list.h"
#include "network-filter/code_facts.h"
#include "network-filter/connect_guard.h"
#include "network-filter/enforcement_policy_store.h"
#include "network-filter/flow_tracker.h"
#include "network-filter/proc_fs.h"
#include "network-filter/report_recovery.h"
#include "network-filter/socket_owner_index.h"
#include "network-filter/source_process_resolver.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"
#include "platform/log/summary_log.h"
#include "platform/netlink/sock_diag_socket.h"

namespace velk::network_filter {

using platform::netlink::SockDiagSocket;

// How blocked programs are refused.
enum class EnforcementMode {
  kKernelHooks,    // BPF connect/sendmsg hooks: refused before a packet leaves
  kSocketDestroy,  // SOCK_DESTROY at each poll: a connection lives until the next poll
};

struct FilterConfig {
  bool bpf_enabled = true;
  std::string cgroup_root;  // empty: found in `mountinfo`
  std::string mountinfo = "/proc/self/mountinfo";
  // Where the hooks' links and maps are pinned so blocking outlives the process; empty:
  // nothing is pinned (the hooks go with the process).
  std::string pin_dir;
  std::int64_t poll_interval_ms = 250;
  std::int64_t statistics_interval_ms = 1000;
  // With hooks that report every change of the tables, how long the tables may go unread
  // while nothing is reported (never less than the poll interval): a safety net for what the
  // hooks cannot tell, such as a connection older than the filter ended by its peer.
  std::int64_t idle_read_interval_ms = 4000;
  // How often, at most, the processes are looked through for what still runs a listed file
  // deleted since it was listed (it is held, and refused, until nothing does).
  std::int64_t running_scan_interval_ms = 1000;
  // The size of the hooks' report queue in bytes (a power of two, at least a page); 0: the
  // built-in 8 MiB.
  std::uint32_t ring_bytes = 0;
  // How many listed files may be held open at once; nothing: what the descriptor limit leaves
  // once the hooks, the peers, the block list's saves and the reads of /proc have theirs.
  std::optional<std::size_t> held_files_limit;
};

// Descriptors kept free of held files for everything else the filter opens: the hooks' programs,
// maps and links, the application's connections (at most 32, three descriptors each), the
// block list's saves, the socket tables and the reads of /proc.
inline constexpr std::size_t kReservedDescriptors = 256;

// The flow source and the verdicts: polls the kernel's socket tables, turns them into flow
// events, keeps the kernel hooks' blocked set equal to the block list, and collects the drops.
class FilterDataProvider {
 public:
  using EventPublisher = std::function<void(const velk::macos::v1::CapturedFlowEvent&)>;
  using UnixMsClock = std::function<std::int64_t()>;

  FilterDataProvider(FilterConfig config, EnforcementPolicyStore& store,
                     SourceProcessResolver& resolver, const ProcFs& proc, EventPublisher publish,
                     UnixMsClock now, std::optional<ExeKey> own_app,
                     CodeFactsSource* code = nullptr);
  ~FilterDataProvider();

  // Opens the socket tables and, unless disabled, loads the kernel hooks; logs the mode in
  // force once. False when not even the socket tables can be read.
  bool Start();
  EnforcementMode mode() const { return mode_; }

  // One poll: block-list sync, drop collection, socket dump, fallback refusals, events.
  void PollOnce();
  // Polls until Stop(). Every poll interval it syncs the block list (a new list is synced at
  // once by the thread that stores it) and collects drops; it reads the socket tables each time
  // unless the hooks report every change, and then only when they report one (at most once a poll
  // interval), when a flow carried data (at most once a statistics interval), and at the
  // latest every idle read interval.
  void Run();
  // Ends Run(); `reason` is logged (the signal number when a signal stopped the filter).
  void Stop(int reason = 0);
  // After a clean stop: the pinned hooks go with the process instead of outliving it.
  void ReleasePins();
  // An application registered: the next poll first reports every flow open now, once.
  // Any thread.
  void ReportLiveFlowsAtNextPoll();

  // Connections whose report the kernel could not queue and the socket tables could not
  // give back either (they went to the application as missed flow events), and flows opened
  // without a program, since the start. Any thread.
  std::uint64_t UnrecoveredReports() const { return unrecovered_reports_; }
  // Connections whose report the kernel lost, found again in the socket tables.
  std::uint64_t RecoveredReports() const { return recovered_reports_; }
  std::uint64_t UnnamedFlows() const { return unnamed_flows_; }

 private:
  struct Listener {
    std::uint8_t family;
    std::uint16_t port;
    bool operator==(const Listener&) const = default;
  };
  struct ListenerHash {
    std::size_t operator()(const Listener& l) const { return l.family * 65536u + l.port; }
  };

  // Appends one family's flow and listener sockets; 0 or an errno value.
  // With `unconnected_udp`, also the unconnected datagram sockets (no remote port).
  static int DumpFamily(SockDiagSocket& diag, std::uint8_t family, bool unconnected_udp,
                        std::vector<SocketRecord>& out);
  // The flows of unconnected datagram sockets, one per destination: `reports` are the send
  // hook's new destinations since the last poll, `live` the unconnected sockets that exist.
  std::vector<velk::macos::v1::CapturedFlowEvent> PollDatagrams(
      const std::vector<GuardConnect>& reports, const std::unordered_set<std::uint64_t>& live);
  void SyncBlockedKeys();
  // One version of a listed path's file, refused by its (device, inode).
  struct ListedFile {
    ExeKey key;
    // Held open while the descriptors allow, so that its inode stays its own. One that is not
    // held is refused all the same, and kept while its path still leads to it or something
    // runs it; what cannot be known for it is whether a name elsewhere still leads to it.
    std::optional<HeldFile> held;
  };
  // Lets go of listed files that no name leads to and nothing runs any more (looked for at
  // most once a second); true when one went. `current` is the file each listed path names now.
  // When the processes cannot be looked through, nothing is let go.
  bool ReleaseGoneFiles(const std::unordered_map<std::string, ExeKey>& current);
  // Logs, and tells the application, which listed programs are not held open, when that changed.
  void ReportDegraded();
  // Ends the poller's wait and has its next poll read the socket tables. Any thread.
  void Wake();
  // The kernel lost reports: the poller reads the tables at once, to recover what it can.
  void WakeToRecover();
  // Logs what could not be recovered or named, at most once every ten seconds.
  void LogLosses();
  // The token of the program listening on `port` (an accepted connection's), or empty.
  std::string ListenerOwner(
      const std::unordered_map<Listener, std::uint64_t, ListenerHash>& listener_inodes,
      std::uint8_t family, std::uint16_t port);
  // Whether the packet hooks counted data for any flow since this was last asked.
  bool FlowsCarriedData();
  void CollectKernelDrops();
  void GuardLoop();
  SocketOwner OwnerFor(const SocketRecord& socket);
  // The encoded token of the socket whose inode is `inode`, from the owner index of this read.
  std::string OwnerTokenOf(std::uint64_t inode);
  // Whether the owner token `token` of this read names its program.
  bool OwnerNamed(const std::string& token) const;
  bool RefuseIfBlocked(const SocketRecord& socket, const std::string& token);
  bool IsApplication(const std::string& path, const ExeKey& key) const;

  FilterConfig config_;
  EnforcementPolicyStore& store_;
  SourceProcessResolver& resolver_;
  const ProcFs& proc_;
  EventPublisher publish_;
  UnixMsClock now_;
  std::optional<ExeKey> own_app_;
  CodeFactsSource* code_;
  platform::Logger logger_{std::string(platform::identity::kIdentifierNetworkFilter), "Filter"};
  platform::SummaryLog unnamed_log_{
      logger_,
      platform::LogLevel::kWarning,
      {"Reported %{public}ld more connection without its program (%{public}ld in all)",
       "Reported %{public}ld more connections without their program (%{public}ld in all)"}};

  EnforcementMode mode_ = EnforcementMode::kSocketDestroy;
  std::unique_ptr<SockDiagSocket> diag_;
  // IPv6 tables are read on a second socket in parallel with IPv4: each family's dump walks
  // the kernel's whole connection table, and the two walks need not wait for each other.
  std::unique_ptr<SockDiagSocket> diag6_;
  std::unique_ptr<ConnectGuard> guard_;
  std::atomic<bool> live_flows_wanted_{false};
  // What the pinned map blocked when we started; kept in force while the saved list could
  // not be used, until the application sends its own.
  std::unordered_set<ExeKey, ExeKeyHash> pinned_keys_;
  FlowTracker tracker_;
  SocketOwnerIndex owners_;
  bool owners_fresh_ = false;
  // The encoded token of each owner named during one read of the tables (empty: unreadable).
  // A busy listener owns thousands of accepted sockets a second; its process is read once a
  // read, not once a socket.
  std::unordered_map<std::int32_t, std::string> owner_tokens_;
  // Their identities, resolved as soon as their tokens are read, while the processes run: one
  // that exits before its events go out (a server that accepted and ended) keeps its name.
  std::unordered_map<std::string, ResolvedProcess> owner_identities_;
  std::unordered_set<Listener, ListenerHash> listeners_;

  // Guards pinned_keys_ and what SyncBlockedKeys() and CollectKernelDrops() keep: the poller
  // runs both, and the thread that stores a new list syncs it at once.
  std::mutex sync_lock_;
  // Block list → executables, per path, each held open so that its inode stays its own.
  // Earlier files stay while the path is listed and a name still leads to them or something
  // runs them, so a program replaced on disk is still refused while its old copy runs; a file
  // deleted and run by nothing is let go, and its inode may then go to any new file.
  std::uint64_t synced_generation_ = ~0ull;
  std::unordered_map<std::string, std::vector<ListedFile>> files_by_path_;
  // The listed paths in order: the first ones get the descriptors when not all can be held.
  std::vector<std::string> listed_paths_;
  std::size_t held_limit_ = 0;
  std::size_t held_count_ = 0;
  // The listed paths with a refused file not held open, as last logged.
  std::vector<std::string> degraded_paths_;
  bool process_scan_failed_ = false;
  std::chrono::steady_clock::time_point last_running_scan_{};
  std::unordered_map<ExeKey, std::string, ExeKeyHash> path_by_key_;
  // Versions of listed files found to be the application: each judged once, by what names a
  // file beyond its inode, so a file that later takes one's inode is judged for itself.
  std::unordered_set<FileKey, platform::identity::FileKeyHash> application_files_;
  std::unordered_map<ExeKey, std::uint64_t, ExeKeyHash> counted_drops_;
  std::unordered_set<std::uint64_t> refused_cookies_;

  // Reports the kernel lost, found again in the socket tables or counted (poller only).
  ReportRecovery recovery_;
  std::atomic<bool> recover_now_{false};
  // Outbound reports the hook reader could not hand over (the poller's list was full).
  std::atomic<std::uint64_t> reader_dropped_{0};
  std::atomic<std::uint64_t> unrecovered_reports_{0};
  std::atomic<std::uint64_t> recovered_reports_{0};
  std::atomic<std::uint64_t> unnamed_flows_{0};
  std::uint64_t unrecovered_unlogged_ = 0;
  std::uint64_t unnamed_unlogged_ = 0;
  std::chrono::steady_clock::time_point last_loss_log_{};
  // The identity each open flow was first published with, by flow id: its later events keep
  // it even when its process is gone and the resolver's cache was emptied meanwhile.
  std::unordered_map<std::string, velk::macos::v1::CapturedProcessIdentity> identities_;

  // Destinations of unconnected datagram sockets, with the program that first sent there.
  std::unordered_map<DatagramPeer, std::string, DatagramPeerHash> datagram_peers_;

  std::mutex pending_lock_;
  std::vector<GuardConnect> pending_connects_;
  // Reports whose sockets the last read of the tables did not list (poller only).
  std::vector<GuardConnect> absent_reports_;

  // Whether the last read of the tables found a flow opened or closed, or a hook report.
  bool tables_moved_ = true;
  // The packet hooks' counts of each flow when FlowsCarriedData() last looked.
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> flow_activity_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> tables_changed_{false};
  std::mutex wait_lock_;
  bool wake_pending_ = false;  // guarded by wait_lock_
  std::condition_variable wake_;
  std::thread guard_thread_;
};

}  // namespace velk::network_filter
