#include "network-filter/filter_data_provider.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "network-filter/bpf/connect_guard.h"
#include "network-filter/connect_namer.h"
#include "network-filter/descriptor_limit.h"
#include "network-filter/flow_id.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"

namespace velk::network_filter {
namespace {

// Bit per TCP state (see include/net/tcp_states.h).
constexpr std::uint32_t Bit(int state) { return 1u << state; }
constexpr int kEstablished = 1, kSynSent = 2, kFinWait1 = 4, kFinWait2 = 5, kCloseWait = 8,
              kLastAck = 9, kListen = 10, kClosing = 11;
// Connections that are alive from the program's point of view; TIME_WAIT and SYN_RECV are
// kernel leftovers and half-open requests, not flows of a program.
constexpr std::uint32_t kTcpFlowStates = Bit(kEstablished) | Bit(kSynSent) | Bit(kFinWait1) |
                                         Bit(kFinWait2) | Bit(kCloseWait) | Bit(kLastAck) |
                                         Bit(kClosing);
constexpr std::uint32_t kUdpFlowStates = Bit(kEstablished);  // connected datagram sockets
// Unconnected datagram sockets: not flows themselves, but while one exists, so do the flows
// it has with each destination it sent to.
constexpr int kClose = 7;
constexpr std::size_t kMaxSockets = 1 << 20;
constexpr std::size_t kMaxPendingConnects = 65536;
constexpr std::size_t kMaxKeysPerPath = 4;
constexpr std::size_t kMaxDatagramPeers = VELK_DATAGRAM_PEERS_MAX_ENTRIES;

DatagramPeer PeerOf(const GuardConnect& report) {
  return DatagramPeer{report.cookie, report.family, report.remote_address, report.remote_port};
}

std::string ReadMountinfo(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

FilterDataProvider::FilterDataProvider(FilterConfig config, EnforcementPolicyStore& store,
                                       SourceProcessResolver& resolver, const ProcFs& proc,
                                       EventPublisher publish, UnixMsClock now,
                                       std::optional<ExeKey> own_app, CodeFactsSource* code)
    : config_(std::move(config)),
      store_(store),
      resolver_(resolver),
      proc_(proc),
      publish_(std::move(publish)),
      now_(std::move(now)),
      own_app_(own_app),
      code_(code),
      tracker_(ReadBootSalt(), config_.statistics_interval_ms),
      owners_(proc) {}

FilterDataProvider::~FilterDataProvider() {
  store_.SetChangeObserver(nullptr);
  stopping_ = true;
  wake_.notify_all();
  if (guard_thread_.joinable()) guard_thread_.join();
}

bool FilterDataProvider::Start() {
  // What the descriptor limit leaves for held files once everything else has its share; the
  // rest of the listed files are refused without being held.
  const std::size_t open_now = OpenDescriptors();
  const std::size_t limit = DescriptorLimit();
  held_limit_ = config_.held_files_limit.value_or(
      limit > open_now + kReservedDescriptors ? limit - open_now - kReservedDescriptors : 0);
  int error = 0;
  diag_ = SockDiagSocket::open(&error);
  if (diag_) diag6_ = SockDiagSocket::open(&error);
  if (!diag_ || !diag6_) {
    logger_.error("Failed to apply filter settings: %{public}s#%{public}ld %{private}s", "posix",
                  error, std::strerror(error));
    return false;
  }
  std::string reason = "disabled by the setting";
  std::string pin_note;
  if (config_.bpf_enabled) {
    std::string root = config_.cgroup_root.empty()
                           ? FindCgroup2Mount(ReadMountinfo(config_.mountinfo))
                           : config_.cgroup_root;
    if (root.empty()) {
      // As under `ip netns exec`, which mounts a fresh /sys without the cgroup file systems.
      reason =
          "no cgroup v2 mount is visible here (as under ip netns exec); name one with "
          "--cgroup=PATH";
    } else {
      guard_ = ConnectGuard::Load(root, config_.pin_dir, &reason, &pin_note, config_.ring_bytes);
    }
  }
  if (guard_) {
    // The block list restored from disk goes into the map before any hook of ours is
    // attached; a pinned map kept refusing meanwhile.
    pinned_keys_ = guard_->Blocked();
    // Losses a previous filter counted in a pinned map were its own.
    recovery_.SetBaseline(guard_->LostReports());
    SyncBlockedKeys();
    if (!guard_->Attach(&reason)) guard_.reset();
  }
  if (guard_) {
    mode_ = EnforcementMode::kKernelHooks;
    tracker_.SetConnectsReported(true);
    logger_.info("Blocking with kernel connect hooks");
    if (!config_.pin_dir.empty() && !guard_->pinned()) {
      logger_.error("Blocking stops while the filter is down: cannot pin the hooks (%{public}s)",
                    pin_note);
    }
    guard_thread_ = std::thread([this] { GuardLoop(); });
  } else {
    mode_ = EnforcementMode::kSocketDestroy;
    logger_.info(
        "Blocking by destroying sockets at each poll (kernel hooks unavailable: %{public}s)",
        reason);
  }
  // A new block list reaches the kernel at once, on the thread that stored it, rather than
  // waiting for the poller, which may be in the middle of reading the tables.
  store_.SetChangeObserver([this] { SyncBlockedKeys(); });
  // The application tells the user what a block does, which differs between the two modes.
  store_.SetEnforcementMode(mode_ == EnforcementMode::kKernelHooks
                                ? velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS
                                : velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY);
  logger_.info("Metadata-only network filter started");
  return true;
}

void FilterDataProvider::Stop(int reason) {
  if (stopping_.exchange(true)) return;
  // The reason is the number of the signal that stopped the program, or 0.
  const char* name = reason > 0 ? sigabbrev_np(reason) : nullptr;
  if (name != nullptr) {
    logger_.info("Network filter stopped by signal %ld (SIG%{public}s)", reason, name);
  } else {
    logger_.info("Network filter stopped");
  }
  wake_.notify_all();
}

void FilterDataProvider::ReleasePins() {
  if (guard_) guard_->ReleasePins();
}

bool FilterDataProvider::IsApplication(const std::string& path, const ExeKey& key) const {
  if (own_app_ && key == *own_app_) return true;
  if (!code_) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool same = fstat(fd, &st) == 0 && ExeKey::of(st) == key;
  bool application = same && code_->Examine(fd, path).is_velk;
  close(fd);
  return application;
}

void FilterDataProvider::ReportLiveFlowsAtNextPoll() {
  live_flows_wanted_ = true;
  Wake();
}

void FilterDataProvider::Wake() {
  // One wake per change of the tables until they are read: a burst of reports costs one.
  if (tables_changed_.exchange(true)) return;
  {
    std::lock_guard lock(wait_lock_);
    wake_pending_ = true;
  }
  wake_.notify_all();
}

void FilterDataProvider::WakeToRecover() {
  recover_now_ = true;
  {
    std::lock_guard lock(wait_lock_);
    wake_pending_ = true;
  }
  wake_.notify_all();
}

bool FilterDataProvider::FlowsCarriedData() {
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> now;
  bool carried = false;
  for (std::uint64_t cookie : tracker_.Cookies()) {
    const auto bytes = guard_->FlowBytes(cookie);
    const std::pair<std::uint64_t, std::uint64_t> counts =
        bytes ? std::pair(bytes->sent, bytes->received) : std::pair<std::uint64_t, std::uint64_t>();
    auto before = flow_activity_.find(cookie);
    if (before == flow_activity_.end() || before->second != counts) carried = true;
    now.emplace(cookie, counts);
  }
  flow_activity_ = std::move(now);
  return carried;
}

void FilterDataProvider::Run() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(config_.poll_interval_ms);
  const auto statistics_interval = std::chrono::milliseconds(config_.statistics_interval_ms);
  const auto idle_interval =
      std::max<Clock::duration>(interval, std::chrono::milliseconds(config_.idle_read_interval_ms));
  // Each read walks the kernel's whole connection table, TIME_WAIT sockets and all, which on
  // a busy machine costs far more than everything else the filter does while idle.
  Clock::time_point last_read = Clock::now() - idle_interval;
  Clock::time_point last_activity_check = last_read;
  // Reports the kernel lost are looked for in the tables at once, yet no more often than this:
  // under a long burst each read would otherwise follow the last.
  const auto recovery_interval = std::min<Clock::duration>(interval, std::chrono::milliseconds(50));
  int calm_reads = 0;
  while (!stopping_) {
    const auto now = Clock::now();
    bool read = false;
    const bool recover = recover_now_ && now - last_read >= recovery_interval;
    if (recover || now - last_read >= interval) {
      recover_now_ = false;
      const bool reported = tables_changed_.exchange(false);
      // A report may come just before its change lands in the tables: read once more after.
      if (reported) calm_reads = 0;
      read = recover || !guard_ || !guard_->ReportsChanges() || reported || calm_reads < 2 ||
             now - last_read >= idle_interval;
      if (!read && now - last_read >= statistics_interval &&
          now - last_activity_check >= statistics_interval) {
        last_activity_check = now;
        read = FlowsCarriedData();
      }
    }
    if (read) {
      PollOnce();
      last_read = now;
      calm_reads = tables_moved_ ? 0 : calm_reads + 1;
    } else {
      SyncBlockedKeys();
      CollectKernelDrops();
    }
    std::unique_lock lock(wait_lock_);
    auto deadline = Clock::now() + interval;
    if (tables_changed_ && last_read + interval < deadline) deadline = last_read + interval;
    if (recover_now_) deadline = std::min(deadline, last_read + recovery_interval);
    wake_.wait_until(lock, deadline, [this] { return stopping_.load() || wake_pending_; });
    wake_pending_ = false;
  }
}

void FilterDataProvider::GuardLoop() {
  // The caller is inside connect() right now: the hook captured its token and executable, so
  // a known executable names it without any read of /proc; the first connect of an executable
  // is read while its process still runs, or named from the file it was started by when it
  // is gone. An accept has no caller: its program is the listening socket's, found at the
  // poll.
  ConnectNamer namer(proc_, resolver_, [this](const ExeKey& exe) { return guard_->ExecName(exe); });
  // Reports go to the poller in batches: one lock and one wake for many.
  constexpr std::size_t kBatch = 1024;
  std::vector<GuardConnect> batch;
  batch.reserve(kBatch);
  const auto flush = [&] {
    if (batch.empty()) return;
    std::uint64_t missed = 0;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(pending_lock_);
      for (GuardConnect& connect : batch) {
        if (pending_connects_.size() < kMaxPendingConnects) {
          pending_connects_.push_back(std::move(connect));
        } else if (connect.datagram) {
          // A datagram destination shows only here. Its entry goes, so that the socket's
          // next datagram there is reported again.
          guard_->ForgetDatagramPeer(PeerOf(connect));
          ++missed;
        } else {
          ++dropped;  // the socket tables may still give it back
        }
      }
    }
    batch.clear();
    if (missed) store_.RecordMissedFlowEvents(missed);
    Wake();
    if (dropped) {
      reader_dropped_ += dropped;
      WakeToRecover();
    }
  };
  const std::function<void(const RawConnect&)> on_connect = [&](const RawConnect& raw) {
    if (raw.changed) {
      Wake();
      return;
    }
    GuardConnect connect = raw.connect;
    // An accept names the program that bound its port, when the bind hook saw it.
    if (!raw.connect.inbound || raw.tgid != 0) {
      NamedConnect named = namer.Name(raw);
      connect.process_token = std::move(named.token);
      if (named.process) {
        connect.process = std::make_shared<const ResolvedProcess>(std::move(*named.process));
      }
    }
    batch.push_back(std::move(connect));
    if (batch.size() >= kBatch) flush();
  };
  // The kernel's count of lost reports, looked at every few milliseconds, not per report.
  using Clock = std::chrono::steady_clock;
  constexpr auto kLostCheck = std::chrono::milliseconds(10);
  std::uint64_t lost_seen = guard_->LostReports();
  auto last_lost_check = Clock::now();
  while (!stopping_) {
    guard_->PollConnects(100, on_connect);
    flush();
    const auto now = Clock::now();
    if (now - last_lost_check < kLostCheck) continue;
    last_lost_check = now;
    const std::uint64_t lost = guard_->LostReports();
    if (lost != lost_seen) {
      lost_seen = lost;
      WakeToRecover();
    }
  }
}

bool FilterDataProvider::ReleaseGoneFiles(const std::unordered_map<std::string, ExeKey>& current) {
  // A held file is gone once no name leads to it; one not held, once its path no longer does
  // (a name elsewhere cannot be seen without holding it).
  const auto maybe_gone = [&](const std::string& path, const ListedFile& file) {
    if (file.held) return file.held->Deleted();
    auto now = current.find(path);
    return now == current.end() || !(now->second == file.key);
  };
  const bool any_gone = std::any_of(files_by_path_.begin(), files_by_path_.end(), [&](auto& item) {
    return std::any_of(item.second.begin(), item.second.end(),
                       [&](const ListedFile& file) { return maybe_gone(item.first, file); });
  });
  if (!any_gone) return false;
  const auto now = std::chrono::steady_clock::now();
  if (last_running_scan_ != std::chrono::steady_clock::time_point{} &&
      now - last_running_scan_ < std::chrono::milliseconds(config_.running_scan_interval_ms)) {
    return false;  // kept meanwhile: it stays refused
  }
  last_running_scan_ = now;
  const std::optional<std::unordered_set<ExeKey, ExeKeyHash>> running = proc_.RunningExecutables();
  if (!running) {
    // Not knowing what runs a file is not knowing that nothing does: it stays refused.
    if (!process_scan_failed_) {
      logger_.error(
          "Cannot look through the running processes: blocked programs replaced or deleted "
          "stay refused until they can");
    }
    process_scan_failed_ = true;
    return false;
  }
  process_scan_failed_ = false;
  bool released = false;
  for (auto& [path, files] : files_by_path_) {
    const std::string& listed = path;
    released |= std::erase_if(files, [&](const ListedFile& file) {
                  return maybe_gone(listed, file) && !running->contains(file.key);
                }) > 0;
  }
  return released;
}

void FilterDataProvider::SyncBlockedKeys() {
  std::lock_guard lock(sync_lock_);
  const std::uint64_t generation = store_.Generation();
  const bool list_changed = generation != synced_generation_;
  if (list_changed) {
    BlockSet blocked = store_.Blocked();
    std::erase_if(files_by_path_, [&](const auto& item) { return !blocked.contains(item.first); });
    // In order, so that which files get the descriptors does not change from poll to poll.
    listed_paths_.assign(blocked.begin(), blocked.end());
    std::sort(listed_paths_.begin(), listed_paths_.end());
    synced_generation_ = generation;
  }
  bool changed = list_changed;
  // Re-stat every listed path at each poll: a replaced file has a new inode.
  std::unordered_map<std::string, ExeKey> current;
  current.reserve(listed_paths_.size());
  for (const std::string& path : listed_paths_) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) current.emplace(path, ExeKey::of(st));
  }
  changed |= ReleaseGoneFiles(current);
  held_count_ = 0;
  for (const auto& [path, files] : files_by_path_) {
    held_count_ += std::count_if(files.begin(), files.end(),
                                 [](const ListedFile& file) { return file.held.has_value(); });
  }
  for (const std::string& path : listed_paths_) {
    auto now = current.find(path);
    if (now == current.end()) continue;
    const ExeKey key = now->second;
    auto& files = files_by_path_[path];
    auto known = std::find_if(files.begin(), files.end(),
                              [&](const ListedFile& file) { return file.key == key; });
    if (known != files.end()) {
      // Held at last when descriptors came free (a shorter list, a replaced file let go).
      if (!known->held && held_count_ < held_limit_) {
        known->held = HeldFile::Open(path, key);
        if (known->held) ++held_count_;
      }
      continue;
    }
    // The application itself is never refused; a file is judged once, when first seen.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !(ExeKey::of(st) == key)) continue;  // replaced just now
    const FileKey version = FileKey::of(st);
    if (application_files_.contains(version)) continue;
    if (IsApplication(path, key)) {
      if (application_files_.size() >= kMaxKeysPerPath) application_files_.clear();
      application_files_.insert(version);
      continue;
    }
    ListedFile file{key, std::nullopt};
    if (held_count_ < held_limit_) {
      int error = 0;
      file.held = HeldFile::Open(path, key, &error);
      // Replaced just now: looked at again at the next poll. Any other failure (out of
      // descriptors above all) leaves it refused without being held.
      if (!file.held && (error == 0 || error == ENOENT || error == ENOTDIR)) continue;
      if (file.held) ++held_count_;
    }
    if (files.size() >= kMaxKeysPerPath) files.erase(files.begin());
    files.push_back(std::move(file));
    changed = true;
  }
  ReportDegraded();
  if (!changed) return;
  path_by_key_.clear();
  std::unordered_set<ExeKey, ExeKeyHash> keys;
  for (const auto& [path, files] : files_by_path_) {
    for (const ListedFile& file : files) {
      path_by_key_.emplace(file.key, path);
      keys.insert(file.key);
    }
  }
  std::erase_if(counted_drops_, [&](const auto& item) { return !keys.contains(item.first); });
  if (store_.RestoreFailed()) {
    // The saved list was unusable: what was blocked before stays blocked until the
    // application sends the user's list again.
    keys.insert(pinned_keys_.begin(), pinned_keys_.end());
  } else {
    pinned_keys_.clear();
  }
  if (guard_) {
    if (int error = guard_->SetBlocked(keys)) {
      logger_.error("Failed to update the kernel block list: %{public}s#%{public}ld %{private}s",
                    "posix", error, std::strerror(error));
    }
  }
}

void FilterDataProvider::ReportDegraded() {
  std::vector<std::string> degraded;
  for (const std::string& path : listed_paths_) {
    auto files = files_by_path_.find(path);
    if (files == files_by_path_.end()) continue;
    if (std::any_of(files->second.begin(), files->second.end(),
                    [](const ListedFile& file) { return !file.held; })) {
      degraded.push_back(path);
    }
  }
  if (degraded == degraded_paths_) return;
  degraded_paths_ = std::move(degraded);
  store_.SetDegradedPrograms(degraded_paths_);
  if (degraded_paths_.empty()) {
    logger_.info("Blocking is no longer degraded: every blocked program is held open");
    return;
  }
  // The names go to the log in full, a bounded number a line.
  constexpr std::size_t kPathsPerLine = 32;
  logger_.error(
      "Blocking is degraded: %{public}ld blocked programs could not be held open (%{public}ld "
      "descriptors for them); they are still refused, and checked by path at each poll",
      degraded_paths_.size(), held_limit_);
  for (std::size_t first = 0; first < degraded_paths_.size(); first += kPathsPerLine) {
    std::string names;
    for (std::size_t i = first; i < std::min(first + kPathsPerLine, degraded_paths_.size()); ++i) {
      if (!names.empty()) names += ", ";
      names += degraded_paths_[i];
    }
    logger_.error("Blocked programs not held open: %{private}s", names);
  }
}

void FilterDataProvider::CollectKernelDrops() {
  LogLosses();
  if (!guard_) return;
  std::lock_guard lock(sync_lock_);
  for (const auto& [key, count] : guard_->DropCounts()) {
    auto path = path_by_key_.find(key);
    if (path == path_by_key_.end()) continue;
    std::uint64_t& counted = counted_drops_[key];
    if (count > counted) store_.RecordDrop(path->second, count - counted);
    counted = count;
  }
}

void FilterDataProvider::LogLosses() {
  const auto now = std::chrono::steady_clock::now();
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Connections without their program are said once, then in totals once a minute at most:
  // under a fork storm they come with every poll.
  if (unnamed_unlogged_ > 0 && unnamed_log_.occurred(at, unnamed_unlogged_)) {
    logger_.warning(unnamed_unlogged_ == 1
                        ? "Reported %{public}ld connection without its program"
                        : "Reported %{public}ld connections without their program",
                    unnamed_unlogged_);
  }
  unnamed_unlogged_ = 0;
  unnamed_log_.flush(at);
  if (unrecovered_unlogged_ == 0) return;
  if (last_loss_log_ != std::chrono::steady_clock::time_point{} &&
      now - last_loss_log_ < std::chrono::seconds(10)) {
    return;
  }
  last_loss_log_ = now;
  if (unrecovered_unlogged_ > 0) {
    logger_.error(unrecovered_unlogged_ == 1
                      ? "Missed %{public}ld connect report: the kernel queue was full"
                      : "Missed %{public}ld connect reports: the kernel queue was full",
                  unrecovered_unlogged_);
  }
  unrecovered_unlogged_ = 0;
}

std::string FilterDataProvider::ListenerOwner(
    const std::unordered_map<Listener, std::uint64_t, ListenerHash>& listener_inodes,
    std::uint8_t family, std::uint16_t port) {
  auto listener = listener_inodes.find(Listener{family, port});
  if (listener == listener_inodes.end()) {
    // A dual-stack IPv6 listener accepts IPv4 connections too.
    listener = listener_inodes.find(Listener{AF_INET6, port});
  }
  if (listener == listener_inodes.end()) return {};
  return OwnerTokenOf(listener->second);
}

SocketOwner FilterDataProvider::OwnerFor(const SocketRecord& socket) {
  SocketOwner owner;
  owner.inbound = socket.protocol == IPPROTO_TCP &&
                  listeners_.contains(Listener{socket.family, socket.local_port});
  owner.process_token = OwnerTokenOf(socket.inode);
  return owner;
}

std::string FilterDataProvider::OwnerTokenOf(std::uint64_t inode) {
  if (!owners_fresh_) {
    owners_.Rebuild();
    owner_tokens_.clear();
    owner_identities_.clear();
    owners_fresh_ = true;
  }
  const std::optional<std::int32_t> pid = owners_.OwnerOf(inode);
  if (!pid) return {};
  auto [known, added] = owner_tokens_.try_emplace(*pid);
  if (added) {
    if (auto token = proc_.TokenFor(*pid)) {
      known->second = platform::encode_process_token(*token);
      owner_identities_.insert_or_assign(known->second, resolver_.ProcessForToken(known->second));
    }
  }
  return known->second;
}

bool FilterDataProvider::OwnerNamed(const std::string& token) const {
  auto found = owner_identities_.find(token);
  return found != owner_identities_.end() &&
         (found->second.path.signed_path || found->second.path.by_process_id);
}

int FilterDataProvider::DumpFamily(SockDiagSocket& diag, std::uint8_t family, bool unconnected_udp,
                                   std::vector<SocketRecord>& out) {
  int error = diag.dump(family, IPPROTO_TCP, kTcpFlowStates | Bit(kListen), out, kMaxSockets);
  if (!error) {
    error = diag.dump(family, IPPROTO_UDP, kUdpFlowStates | (unconnected_udp ? Bit(kClose) : 0),
                      out, kMaxSockets);
  }
  return error;
}

bool FilterDataProvider::RefuseIfBlocked(const SocketRecord& socket, const std::string& token) {
  if (token.empty() || !store_.ShouldDrop(token, {}, resolver_)) return false;
  refused_cookies_.insert(socket.cookie());
  if (int error = diag_->destroy(socket)) {
    logger_.error("Failed to close a blocked connection: %{public}s#%{public}ld %{private}s",
                  "posix", error, std::strerror(error));
  }
  return true;
}

void FilterDataProvider::PollOnce() {
  if (!diag_) return;
  // Changes from here on are reported again, so none can slip between this read and the next.
  if (guard_) guard_->ClearChanged();
  tables_moved_ = true;
  SyncBlockedKeys();
  CollectKernelDrops();
  // Lost reports are counted before the tables are read: the connections they were about
  // are then in this read, unless they ended before it.
  const std::uint64_t kernel_lost = guard_ ? guard_->LostReports() : 0;
  const std::uint64_t reader_dropped = reader_dropped_.exchange(0);
  std::vector<GuardConnect> connects;
  {
    std::lock_guard lock(pending_lock_);
    connects.swap(pending_connects_);
  }
  // Reports whose sockets the last read did not list get their second read.
  std::unordered_set<std::uint64_t> second_read;
  for (GuardConnect& connect : absent_reports_) {
    second_read.insert(connect.cookie);
    connects.push_back(std::move(connect));
  }
  absent_reports_.clear();

  std::vector<SocketRecord> sockets;
  std::vector<SocketRecord> sockets6;
  int error6 = 0;
  // With the send hooks, the unconnected datagram sockets tell which of their destinations'
  // flows still live.
  const bool unconnected_udp = guard_ != nullptr;
  std::thread v6([&] { error6 = DumpFamily(*diag6_, AF_INET6, unconnected_udp, sockets6); });
  int error = DumpFamily(*diag_, AF_INET, unconnected_udp, sockets);
  v6.join();
  if (error || error6) {
    const int shown = error ? error : error6;
    // A table that cannot be read completely must not look like every flow closed.
    logger_.error("Failed to read the socket tables: %{public}s#%{public}ld %{private}s", "posix",
                  shown, std::strerror(shown));
    // A socket left in the middle of a dump is replaced, so stale replies cannot follow.
    int open_error = 0;
    if (error) {
      if (auto fresh = SockDiagSocket::open(&open_error)) diag_ = std::move(fresh);
    }
    if (error6) {
      if (auto fresh = SockDiagSocket::open(&open_error)) diag6_ = std::move(fresh);
    }
    // The hook's reports wait for the next poll, and so does the count of those let go.
    reader_dropped_ += reader_dropped;
    std::lock_guard lock(pending_lock_);
    for (GuardConnect& connect : connects) {
      if (pending_connects_.size() >= kMaxPendingConnects) break;
      pending_connects_.push_back(std::move(connect));
    }
    return;
  }
  if (sockets.size() + sockets6.size() > kMaxSockets) sockets6.resize(kMaxSockets - sockets.size());
  sockets.insert(sockets.end(), sockets6.begin(), sockets6.end());

  // Datagram destinations are flows of their own, apart from the connects.
  std::vector<GuardConnect> datagram_reports;
  for (GuardConnect& connect : connects) {
    if (connect.datagram) datagram_reports.push_back(std::move(connect));
  }
  std::erase_if(connects, [](const GuardConnect& connect) { return connect.datagram; });

  listeners_.clear();
  std::unordered_map<Listener, std::uint64_t, ListenerHash> listener_inodes;
  std::vector<SocketRecord> flows;
  std::unordered_set<std::uint64_t> unconnected;
  flows.reserve(sockets.size());
  for (const SocketRecord& socket : sockets) {
    if (socket.protocol == IPPROTO_TCP && socket.state == kListen) {
      listeners_.insert(Listener{socket.family, socket.local_port});
      listener_inodes.emplace(Listener{socket.family, socket.local_port}, socket.inode);
    } else if (socket.remote_port != 0) {
      flows.push_back(socket);
    } else if (socket.protocol == IPPROTO_UDP) {
      unconnected.insert(socket.cookie());
    }
  }

  owners_fresh_ = false;
  std::unordered_map<std::uint64_t, const GuardConnect*> connect_by_cookie;
  for (const GuardConnect& connect : connects) connect_by_cookie[connect.cookie] = &connect;

  // Reports the kernel could not queue: the connections they were about that still exist are
  // in this read, sockets neither tracked nor reported, and become flows below like any
  // socket found here, named through the socket-owner index. The rest are counted.
  std::uint64_t unrecoverable = 0;
  if (guard_) {
    recovery_.NoteKernelLost(kernel_lost);
    recovery_.NoteMissing(reader_dropped);
    for (const GuardConnect& connect : connects) {
      unrecoverable += recovery_.Reported(connect.cookie);
    }
    const auto outcome = recovery_.Read(flows, [&](std::uint64_t cookie) {
      return tracker_.IsTracked(cookie) || connect_by_cookie.contains(cookie) ||
             refused_cookies_.contains(cookie);
    });
    unrecoverable += outcome.unrecoverable;
    recovered_reports_ += outcome.recovered;
  }
  if (unrecoverable > 0) {
    store_.RecordMissedFlowEvents(unrecoverable);
    unrecovered_reports_ += unrecoverable;
    unrecovered_unlogged_ += unrecoverable;
  }
  std::unordered_map<std::uint64_t, SocketOwner> new_owners;
  std::unordered_set<std::uint64_t> present;
  std::vector<SocketRecord> allowed;
  allowed.reserve(flows.size());
  const bool check_all = mode_ == EnforcementMode::kSocketDestroy && !store_.Blocked().empty();
  for (const SocketRecord& socket : flows) {
    const std::uint64_t cookie = socket.cookie();
    present.insert(cookie);
    if (refused_cookies_.contains(cookie)) continue;
    if (const std::string* token = tracker_.TokenOf(cookie)) {
      // Already a flow. Without kernel hooks a newly blocked program loses its connections.
      if (check_all && RefuseIfBlocked(socket, *token)) continue;
      allowed.push_back(socket);
      continue;
    }
    auto connect = connect_by_cookie.find(cookie);
    SocketOwner owner;
    if (connect != connect_by_cookie.end() && !connect->second->inbound) {
      owner.process_token = connect->second->process_token;
    } else {
      // Accepted connections are owned by whoever holds them now, as any socket found here.
      owner = OwnerFor(socket);
      // One the server closed between the read of the tables and the look through /proc, or
      // whose holder ended before it could be named, belongs to the program that bound its
      // port, as one that ended before the read.
      if (connect != connect_by_cookie.end()) {
        owner.inbound = true;
        if (!connect->second->process_token.empty() && !OwnerNamed(owner.process_token)) {
          owner.process_token = connect->second->process_token;
        }
      }
      if (owner.inbound && (owner.process_token.empty() || (connect == connect_by_cookie.end() &&
                                                            !OwnerNamed(owner.process_token)))) {
        std::string listening = ListenerOwner(listener_inodes, socket.family, socket.local_port);
        if (!listening.empty()) owner.process_token = std::move(listening);
      }
    }
    // The hooks refuse outgoing connects; accepted connections and the fallback are refused
    // here.
    if ((mode_ == EnforcementMode::kSocketDestroy || owner.inbound) &&
        RefuseIfBlocked(socket, owner.process_token)) {
      continue;
    }
    new_owners.emplace(cookie, std::move(owner));
    allowed.push_back(socket);
  }
  std::erase_if(refused_cookies_, [&](std::uint64_t cookie) { return !present.contains(cookie); });

  // A connect's socket enters the tables only just after its hook ran, so a read may fall in
  // between: a report whose socket this read did not list waits for one more read before its
  // connection counts as ended (opened and closed at once), rather than being closed at once
  // and then found open, under the same id, by the next read.
  std::vector<GuardConnect> reported_here;
  reported_here.reserve(connects.size());
  for (GuardConnect& connect : connects) {
    const bool listed = present.contains(connect.cookie) || tracker_.IsTracked(connect.cookie);
    if (!listed && !second_read.contains(connect.cookie)) {
      absent_reports_.push_back(std::move(connect));
    } else {
      reported_here.push_back(std::move(connect));
    }
  }
  connects = std::move(reported_here);

  // Datagram sockets have no counters in the socket tables, and connections that ended
  // before this poll are in no table at all: their payload comes from the packet hooks.
  std::vector<std::uint64_t> gone;
  if (guard_) {
    for (SocketRecord& socket : allowed) {
      if (socket.protocol != IPPROTO_UDP) continue;
      if (auto bytes = guard_->FlowBytes(socket.cookie())) {
        socket.bytes_sent = bytes->sent;
        socket.bytes_received = bytes->received;
      }
    }
    for (GuardConnect& connect : connects) {
      if (present.contains(connect.cookie) || tracker_.IsTracked(connect.cookie)) continue;
      if (auto bytes = guard_->FlowBytes(connect.cookie)) {
        connect.bytes_sent = bytes->sent;
        connect.bytes_received = bytes->received;
      }
      gone.push_back(connect.cookie);
    }
  }

  // An accepted connection that ended before this poll belongs to the program listening on
  // its port (the one that accepted it).
  for (GuardConnect& connect : connects) {
    if (!connect.inbound || !connect.process_token.empty() || present.contains(connect.cookie)) {
      continue;
    }
    connect.process_token = ListenerOwner(listener_inodes, connect.family, connect.local_port);
  }

  // The flows open before this poll, for an application that has just registered; this
  // poll's own events (new flows, closed ones) follow.
  std::vector<velk::macos::v1::CapturedFlowEvent> events;
  const bool live_flows = live_flows_wanted_.exchange(false);
  if (live_flows) events = tracker_.LiveFlows(now_());
  const std::size_t replayed = events.size();
  auto polled = tracker_.Update(now_(), allowed, connects, [&](const SocketRecord& socket) {
    auto found = new_owners.find(socket.cookie());
    return found != new_owners.end() ? found->second : SocketOwner{};
  });
  events.insert(events.end(), std::make_move_iterator(polled.begin()),
                std::make_move_iterator(polled.end()));
  if (guard_) {
    auto datagrams = PollDatagrams(datagram_reports, unconnected);
    events.insert(events.end(), std::make_move_iterator(datagrams.begin()),
                  std::make_move_iterator(datagrams.end()));
  }
  tables_moved_ = !connects.empty() || !absent_reports_.empty() || !datagram_reports.empty() ||
                  std::any_of(events.begin(), events.end(), [](const auto& event) {
                    return event.event_kind() != velk::v1::FLOW_EVENT_KIND_STATISTICS;
                  });
  // The identities the hook reader resolved for its reports, by flow id.
  std::unordered_map<std::string, const GuardConnect*> reported;
  for (const GuardConnect& connect : connects) {
    if (connect.process) reported.emplace(tracker_.FlowId(connect.cookie), &connect);
  }
  std::uint64_t unnamed = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto& event = events[i];
    const bool opened = event.event_kind() == velk::v1::FLOW_EVENT_KIND_OPENED;
    const bool closed = event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED;
    if (!event.source_process_audit_token().empty()) {
      if (auto kept = identities_.find(event.id()); kept != identities_.end()) {
        *event.mutable_source_process() = kept->second;
      } else {
        auto found = reported.find(event.id());
        // Only for the very process the report named (an accepted connection may be named
        // after whoever holds it now instead).
        const std::string& token = event.source_process_audit_token();
        if (found != reported.end() && found->second->process_token == token) {
          *event.mutable_source_process() = found->second->process->CapturedIdentity();
        } else if (auto owner = owner_identities_.find(token); owner != owner_identities_.end()) {
          // As read with its socket's holder, not again now that it may be gone.
          *event.mutable_source_process() = owner->second.CapturedIdentity();
        } else {
          *event.mutable_source_process() = resolver_.ProcessForToken(token).CapturedIdentity();
        }
        if (!closed) {
          // Bounded by the open flows; a runaway is cut off rather than grown without end.
          if (identities_.size() >= kMaxSockets) identities_.clear();
          identities_.emplace(event.id(), event.source_process());
        }
      }
    }
    if (closed) identities_.erase(event.id());
    if (opened && i >= replayed && event.source_process().executable_path().empty()) ++unnamed;
    publish_(event);
  }
  if (unnamed > 0) {
    unnamed_flows_ += unnamed;
    unnamed_unlogged_ += unnamed;
  }
  // The same connection carries events and reports in order: the application closes what it
  // still thinks open and did not hear of before this mark.
  if (live_flows) store_.PublishLiveFlowsComplete();
  for (std::uint64_t cookie : gone) guard_->ForgetFlowBytes(cookie);
}

std::vector<velk::macos::v1::CapturedFlowEvent> FilterDataProvider::PollDatagrams(
    const std::vector<GuardConnect>& reports, const std::unordered_set<std::uint64_t>& live) {
  std::uint64_t missed = 0;
  for (const GuardConnect& report : reports) {
    const DatagramPeer peer = PeerOf(report);
    if (datagram_peers_.size() >= kMaxDatagramPeers && !datagram_peers_.contains(peer)) {
      guard_->ForgetDatagramPeer(peer);
      ++missed;
      continue;
    }
    datagram_peers_.emplace(peer, report.process_token);
  }
  store_.RecordMissedFlowEvents(missed);
  std::vector<DatagramFlow> flows;
  flows.reserve(datagram_peers_.size());
  // One read of the whole map beats one per destination once there are more than a few.
  std::optional<std::unordered_map<DatagramPeer, ConnectGuard::Bytes, DatagramPeerHash>> all;
  if (datagram_peers_.size() > 8) all = guard_->AllDatagramBytes();
  for (const auto& [peer, token] : datagram_peers_) {
    DatagramFlow flow{peer, token};
    std::optional<ConnectGuard::Bytes> bytes;
    if (all) {
      if (auto found = all->find(peer); found != all->end()) bytes = found->second;
    } else {
      bytes = guard_->DatagramBytes(peer);
    }
    if (bytes) {
      flow.bytes_sent = bytes->sent;
      flow.bytes_received = bytes->received;
    }
    // A socket that reported a destination existed when this poll's table was read, so one
    // missing from the table is gone, however shortly it lived.
    flow.ended = !live.contains(peer.cookie);
    flows.push_back(std::move(flow));
  }
  auto events = tracker_.UpdateDatagrams(now_(), flows);
  for (const DatagramFlow& flow : flows) {
    if (!flow.ended) continue;
    guard_->ForgetDatagramPeer(flow.peer);
    datagram_peers_.erase(flow.peer);
  }
  return events;
}

}  // namespace velk::network_filter
