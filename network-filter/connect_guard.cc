/*
 * Loads the BPF programs and their maps, attaches the programs to a cgroup v2 root and gives typed
 * access to what the kernel side records. Load comes first, then Attach; after that PollConnects
 * drains the ring buffer through Impl::OnEvent, which turns kernel records into RawConnect values
 * for the caller. Block list, counters and program names are read and written straight in the
 * kernel maps, with Impl::blocked as the user-side copy of the block list. Where pinning works,
 * maps and cgroup links outlive the process and the next filter takes them over.
 */
#include "network-filter/connect_guard.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "connect_guard.skel.h"
#include "network-filter/bpf/connect_guard.h"
#include "network-filter/libbpf_log.h"

namespace velk::network_filter {
namespace {

// Map lookups compare keys byte for byte, so a key must be turned into the kernel's device
// encoding before it goes to the blocked, drops or exe_names map; an unconverted one could miss
// its entry.
velk_exe_key KernelKey(const ExeKey& key) {
  return velk_exe_key{platform::kernel_device(key.dev), key.ino};
}

// The reverse of KernelKey: device 8:1 arrives as 0x800001, which splits into major 8 and minor 1,
// and makedev packs them the way stat reports them.
ExeKey UserKey(const velk_exe_key& key) {
  const auto ma = static_cast<unsigned>(key.dev >> 20);
  const auto mi = static_cast<unsigned>(key.dev & 0xfffff);
  return ExeKey{static_cast<std::uint64_t>(makedev(ma, mi)), key.ino};
}

// Octal escapes (\040 for a space) in mountinfo paths.
std::string Unescape(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && digit(text[i + 1]) && digit(text[i + 2]) &&
        digit(text[i + 3])) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// Returns the mount point of the first cgroup2 line, or an empty string when there is none.
std::string FindCgroup2Mount(std::string_view mountinfo) {
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // Fields: id parent major:minor root mount-point options [optional...] - type source ...
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    // The number of optional fields varies, so the type is found from the lone dash. In "30 23
    // 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw" the dash is part 7, the type part 8
    // and the mount point, before the variable fields, part 4.
    std::size_t dash = 0;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (dash + 1 < parts.size() && parts.size() > 4 && parts[dash + 1] == "cgroup2") {
      return Unescape(parts[4]);
    }
  }
  return {};
}

// Owns the kernel handles. Load fills it step by step, so the destructor has to cope with members
// that were never set.
struct ConnectGuard::Impl {
  connect_guard_bpf* skeleton = nullptr;
  std::vector<bpf_link*> links;
  std::string pin_dir;  // empty: nothing pinned
  int cgroup = -1;
  ring_buffer* ring = nullptr;
  // Mirrors the kernel's blocked map, so that SetBlocked writes only the differences. Load fills
  // it from a pinned map.
  std::unordered_set<ExeKey, ExeKeyHash> blocked;
  // Points at the caller's function while PollConnects runs and is null otherwise; OnEvent drops
  // records when it is null.
  const std::function<void(const RawConnect&)>* on_connect = nullptr;
  // /proc counts a process's start in clock ticks; the hook in nanoseconds.
  std::uint64_t ns_per_tick = [] {
    const long ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second this is 10,000,000. Zero means the rate is unknown, and OnEvent then
    // skips the division.
    return ticks > 0 ? 1'000'000'000ull / static_cast<std::uint64_t>(ticks) : 0ull;
  }();

  // The ring buffer reads a map that belongs to the skeleton, so it is freed before the skeleton.
  // Destroying a link closes our handle: a pinned link stays attached in the kernel, one without a
  // pin is detached.
  ~Impl() {
    if (cgroup >= 0) close(cgroup);
    if (ring) ring_buffer__free(ring);
    for (bpf_link* link : links) bpf_link__destroy(link);
    if (skeleton) connect_guard_bpf__destroy(skeleton);
  }

  // Called by libbpf for each record during ring_buffer__poll. It returns 0 even for records it
  // skips, because a negative value would end the poll with records still queued.
  static int OnEvent(void* context, void* data, std::size_t size) {
    auto* self = static_cast<Impl*>(context);
    if (size < sizeof(velk_u32) || !self->on_connect) return 0;
    velk_u32 kind = 0;
    std::memcpy(&kind, data, sizeof(kind));
    // Handled before the full size check, as such a record carries nothing but its kind and may be
    // shorter than velk_guard_event.
    if (kind == VELK_GUARD_EVENT_CHANGED) {
      RawConnect raw;
      raw.changed = true;
      (*self->on_connect)(raw);
      return 0;
    }
    if (size < sizeof(velk_guard_event)) return 0;
    velk_guard_event event;
    std::memcpy(&event, data, sizeof(event));
    // Kinds unknown to this side are skipped rather than read as connects.
    if (event.kind != VELK_GUARD_EVENT_CONNECT && event.kind != VELK_GUARD_EVENT_ACCEPT &&
        event.kind != VELK_GUARD_EVENT_DATAGRAM) {
      return 0;
    }
    RawConnect raw;
    raw.tgid = event.tgid;
    raw.exe = UserKey(velk_exe_key{event.dev, event.ino});
    raw.connect.inbound = event.kind == VELK_GUARD_EVENT_ACCEPT;
    raw.connect.datagram = event.kind == VELK_GUARD_EVENT_DATAGRAM;
    raw.connect.local_port = static_cast<std::uint16_t>(event.local_port);
    raw.connect.cookie = event.cookie;
    raw.connect.family = static_cast<std::uint8_t>(event.family);
    raw.connect.protocol = static_cast<std::uint8_t>(event.protocol);
    std::memcpy(raw.connect.remote_address.data(), event.addr, 16);
    raw.connect.remote_port = static_cast<std::uint16_t>(event.port);
    // A start of zero means no process is known, as for an accept whose bind was not seen. Start
    // time and uid then keep their defaults, so the empty uid field is not taken for user 0.
    // Otherwise 12,345,678,901 ns at 100 ticks a second becomes tick 1234, rounded down.
    if (event.start_ns != 0 && self->ns_per_tick != 0) {
      raw.start_time = event.start_ns / self->ns_per_tick;
      raw.uid = event.uid;
    }
    // The name may fill all 16 bytes without a terminating zero, hence the bounded length.
    raw.comm.assign(event.comm, strnlen(event.comm, sizeof(event.comm)));
    (*self->on_connect)(raw);
    return 0;
  }
};

ConnectGuard::ConnectGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Has to stand below the definition of Impl, which unique_ptr needs in full to delete it.
ConnectGuard::~ConnectGuard() = default;

namespace {

// The maps that OpenAndLoad pins and ReleasePins unpins. A map missing here is not carried over to
// the next filter.
std::vector<bpf_map*> GuardMaps(connect_guard_bpf* skeleton) {
  return {skeleton->maps.blocked,    skeleton->maps.drops,          skeleton->maps.events,
          skeleton->maps.flow_bytes, skeleton->maps.datagram_peers, skeleton->maps.changed,
          skeleton->maps.lost,       skeleton->maps.exe_names,      skeleton->maps.binders};
}

// The "link_" prefix sets links apart from maps in the same folder. Load relies on it when it
// clears old map pins but keeps the links.
std::string LinkPin(const std::string& pin_dir, bpf_program* program) {
  return pin_dir + "/link_" + bpf_program__name(program);
}

// The programs that Attach ties to the cgroup. velk_exec is left out because it is no cgroup
// program and is attached separately.
std::vector<bpf_program*> GuardPrograms(connect_guard_bpf* skeleton) {
  return {skeleton->progs.velk_connect4,   skeleton->progs.velk_connect6,
          skeleton->progs.velk_sendmsg4,   skeleton->progs.velk_sendmsg6,
          skeleton->progs.velk_egress,     skeleton->progs.velk_ingress,
          skeleton->progs.velk_sockops,    skeleton->progs.velk_release,
          skeleton->progs.velk_post_bind4, skeleton->progs.velk_post_bind6};
}

// How much a kernel takes: everything, everything but the bind hooks that name accepted
// connections, or only the hooks that refuse and report connects.
enum class Hooks { kAll, kWithoutBinders, kConnectsOnly };

// Opens the skeleton with every map pinned under `pin_dir` (reused when a pin exists),
// leaving out the programs `hooks` leaves out, for kernels that refuse them.
connect_guard_bpf* OpenAndLoad(const std::string& pin_dir, Hooks hooks, std::uint32_t ring_bytes,
                               int* error) {
  connect_guard_bpf* skeleton = connect_guard_bpf__open();
  if (!skeleton) {
    *error = errno ? errno : EPERM;
    return nullptr;
  }
  // Zero keeps the size the BPF object was built with. The size can be changed only before the
  // load.
  if (ring_bytes != 0) bpf_map__set_max_entries(skeleton->maps.events, ring_bytes);
  // A program with autoload off gets no descriptor. Attach and ReportsChanges recognise it by
  // that, so this has to happen before the load as well.
  if (hooks != Hooks::kAll) {
    bpf_program__set_autoload(skeleton->progs.velk_post_bind4, false);
    bpf_program__set_autoload(skeleton->progs.velk_post_bind6, false);
  }
  if (hooks == Hooks::kConnectsOnly) {
    bpf_program__set_autoload(skeleton->progs.velk_sockops, false);
    bpf_program__set_autoload(skeleton->progs.velk_exec, false);
    bpf_program__set_autoload(skeleton->progs.velk_release, false);
  }
  if (!pin_dir.empty()) {
    for (bpf_map* map : GuardMaps(skeleton)) {
      // With a pin path set, the load reuses a map already pinned there, or creates the map and
      // pins it.
      bpf_map__set_pin_path(map, (pin_dir + "/" + bpf_map__name(map)).c_str());
    }
  }
  if (int rc = connect_guard_bpf__load(skeleton); rc != 0) {
    *error = rc < 0 ? -rc : EPERM;
    connect_guard_bpf__destroy(skeleton);
    return nullptr;
  }
  return skeleton;
}

}  // namespace

// Also false when the path does not exist or cannot be examined.
bool IsBpfFileSystem(const std::string& path) {
  struct statfs fs {};
  return statfs(path.c_str(), &fs) == 0 &&
         fs.f_type == static_cast<decltype(fs.f_type)>(BPF_FS_MAGIC);
}

// Prepares everything short of attaching. A folder that cannot be used for pins is no failure: the
// reason goes to pin_note and the guard works unpinned. Any later failure returns null with the
// text in error, and Impl's destructor releases what was already opened.
std::unique_ptr<ConnectGuard> ConnectGuard::Load(const std::string& cgroup_root,
                                                 const std::string& pin_dir, std::string* error,
                                                 std::string* pin_note, std::uint32_t ring_bytes) {
  auto fail = [&](const std::string& what, int code) -> std::unique_ptr<ConnectGuard> {
    if (error) *error = what + ": " + std::strerror(code);
    return nullptr;
  };
  LogLibbpfMessages();
  auto impl = std::make_unique<Impl>();
  if (!pin_dir.empty()) {
    const std::string parent = std::filesystem::path(pin_dir).parent_path();
    // systemd mounts the BPF file system at /sys/fs/bpf; a machine without it gets it here.
    if (parent == "/sys/fs/bpf" && !IsBpfFileSystem(parent)) {
      // The result is not looked at here, since the check that follows decides whether pins can be
      // used.
      mount("bpf", parent.c_str(), "bpf", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700");
    }
    if (!IsBpfFileSystem(parent)) {
      if (pin_note) *pin_note = parent + " is not a BPF file system";
    } else if (mkdir(pin_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      if (pin_note) *pin_note = "cannot create " + pin_dir + ": " + std::strerror(errno);
    } else {
      // From here on a non-empty pin_dir means that pins are in use; OpenAndLoad, Attach,
      // ReleasePins and pinned() all go by it.
      impl->pin_dir = pin_dir;
    }
  }
  int code = 0;
  // Refusing connections matters more than naming and reporting accepts and execs: a kernel
  // that refuses those hooks gets the rest.
  const auto load = [&] {
    // Goes from the fullest set of hooks to the smallest and stops at the first that loads. If
    // none does, code holds the error of the last attempt, the one with connects only.
    for (Hooks hooks : {Hooks::kAll, Hooks::kWithoutBinders, Hooks::kConnectsOnly}) {
      if (connect_guard_bpf* loaded = OpenAndLoad(impl->pin_dir, hooks, ring_bytes, &code)) {
        return loaded;
      }
    }
    return static_cast<connect_guard_bpf*>(nullptr);
  };
  impl->skeleton = load();
  if (!impl->skeleton && !impl->pin_dir.empty() && code == EINVAL) {
    // Pins left by a filter whose maps had another shape (an upgrade): start afresh.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(impl->pin_dir, ignored)) {
      // Link pins stay, so the previous filter's programs remain attached, with the maps they
      // hold, until Attach replaces them. The new maps start out empty.
      if (!entry.path().filename().string().starts_with("link_")) {
        std::filesystem::remove(entry.path(), ignored);
      }
    }
    impl->skeleton = load();
  }
  if (!impl->skeleton) return fail("cannot load the BPF programs", code);
  // Held open for Attach, which closes it once the programs are attached.
  impl->cgroup = open(cgroup_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (impl->cgroup < 0) return fail("cannot open the cgroup v2 root " + cgroup_root, errno);
  // What a pinned map already blocks stays blocked until the owner says otherwise.
  const int blocked = bpf_map__fd(impl->skeleton->maps.blocked);
  velk_exe_key key{};
  velk_exe_key next{};
  velk_exe_key* previous = nullptr;
  // A null previous key asks for the first one, and each key found is then passed back to get the
  // one after it. The bound ends the walk even if the kernel starts over because a key vanished.
  for (int i = 0; i < VELK_BLOCKED_MAX_ENTRIES * 2; ++i) {
    if (bpf_map_get_next_key(blocked, previous, &next) != 0) break;
    impl->blocked.insert(UserKey(next));
    key = next;
    previous = &key;
  }
  // Destinations a previous filter was told of are unknown to this one, and their sockets
  // would never report them again: they start afresh.
  const int peers = bpf_map__fd(impl->skeleton->maps.datagram_peers);
  velk_datagram_peer peer{};
  for (int i = 0; i < VELK_DATAGRAM_PEERS_MAX_ENTRIES * 2; ++i) {
    // Every round asks for the first key, because the one before has just been deleted.
    if (bpf_map_get_next_key(peers, nullptr, &peer) != 0) break;
    bpf_map_delete_elem(peers, &peer);
  }
  // OnEvent gets the bare Impl pointer as its context. It stays valid after the return below, as
  // only the unique_ptr moves and not the Impl.
  impl->ring = ring_buffer__new(bpf_map__fd(impl->skeleton->maps.events), &Impl::OnEvent,
                                impl.get(), nullptr);
  if (!impl->ring) return fail("cannot open the BPF ring buffer", errno ? errno : ENOMEM);
  return std::unique_ptr<ConnectGuard>(new ConnectGuard(std::move(impl)));
}

// For each loaded program, takes over the pinned link of a previous filter or makes a new link and
// pins it. Returns false at the first cgroup program that cannot be attached; links made before
// that stay in Impl until it is destroyed. To be called once after Load, since success closes the
// cgroup descriptor.
bool ConnectGuard::Attach(std::string* error) {
  for (bpf_program* program : GuardPrograms(impl_->skeleton)) {
    if (bpf_program__fd(program) < 0) continue;  // left out at load
    const std::string pin =
        impl_->pin_dir.empty() ? std::string() : LinkPin(impl_->pin_dir, program);
    // A link left by the previous filter: our program takes its place in one step. On a
    // fresh start there is none, which is no failure to report.
    if (!pin.empty() && access(pin.c_str(), F_OK) == 0) {
      if (bpf_link* pinned = bpf_link__open(pin.c_str())) {
        // The existing pin already names this link, so an updated link needs no new pin, and there
        // is no moment without a program attached.
        if (bpf_link__update_program(pinned, program) == 0) {
          impl_->links.push_back(pinned);
          continue;
        }
        // Not ours to update (another kind of link): ours goes beside it, then it goes.
        bpf_link* link = bpf_program__attach_cgroup(program, impl_->cgroup);
        if (!link) {
          bpf_link__destroy(pinned);
          if (error)
            *error = std::string("cannot attach the BPF programs: ") +
                     std::strerror(errno ? errno : EPERM);
          return false;
        }
        // The old link goes only after the new one is attached, so the hook is not left empty in
        // between. Its pin has to go first to free the path for the new pin.
        bpf_link__unpin(pinned);
        bpf_link__destroy(pinned);
        bpf_link__pin(link, pin.c_str());
        impl_->links.push_back(link);
        continue;
      }
    }
    bpf_link* link = bpf_program__attach_cgroup(program, impl_->cgroup);
    if (!link) {
      if (error)
        *error =
            std::string("cannot attach the BPF programs: ") + std::strerror(errno ? errno : EPERM);
      return false;
    }
    if (!pin.empty()) {
      unlink(pin.c_str());  // a stale pin that is no link
      bpf_link__pin(link, pin.c_str());
    }
    impl_->links.push_back(link);
  }
  // The exec reporter only names programs: without it the hooks still refuse and report.
  if (bpf_program__fd(impl_->skeleton->progs.velk_exec) >= 0) {
    // Attached by the program's own type and not pinned, so it ends with this object.
    if (bpf_link* link = bpf_program__attach(impl_->skeleton->progs.velk_exec)) {
      impl_->links.push_back(link);
    }
  }
  close(impl_->cgroup);
  // Keeps the destructor from closing the same descriptor number again, which may by then belong
  // to another file.
  impl_->cgroup = -1;
  return true;
}

// Removes the pins so that nothing stays behind for a next filter. The programs remain attached
// through the links held in Impl and go when those are destroyed.
void ConnectGuard::ReleasePins() {
  if (impl_->pin_dir.empty()) return;
  for (bpf_program* program : GuardPrograms(impl_->skeleton)) {
    unlink(LinkPin(impl_->pin_dir, program).c_str());
  }
  for (bpf_map* map : GuardMaps(impl_->skeleton)) bpf_map__unpin(map, nullptr);
  // Comes last because rmdir removes only an empty folder.
  rmdir(impl_->pin_dir.c_str());
}

std::unordered_set<ExeKey, ExeKeyHash> ConnectGuard::Blocked() const { return impl_->blocked; }

bool ConnectGuard::pinned() const { return !impl_->pin_dir.empty(); }

// Makes the kernel's block list equal to keys. With A and B blocked and B and C asked for, C is
// written, A is deleted and B is left alone. Returns 0, or the errno of the last addition that
// failed.
int ConnectGuard::SetBlocked(const std::unordered_set<ExeKey, ExeKeyHash>& keys) {
  const int map = bpf_map__fd(impl_->skeleton->maps.blocked);
  const std::uint8_t one = 1;
  int result = 0;
  for (const ExeKey& key : keys) {
    if (impl_->blocked.contains(key)) continue;
    velk_exe_key kernel = KernelKey(key);
    if (bpf_map_update_elem(map, &kernel, &one, BPF_ANY) != 0) {
      // One failure does not hold up the other keys. The failed key stays out of impl_->blocked,
      // so the next call tries it again.
      result = errno;
      continue;
    }
    impl_->blocked.insert(key);
  }
  for (auto it = impl_->blocked.begin(); it != impl_->blocked.end();) {
    if (keys.contains(*it)) {
      ++it;
      continue;
    }
    velk_exe_key kernel = KernelKey(*it);
    bpf_map_delete_elem(map, &kernel);
    // Its count goes too, so the count map never fills with programs no longer listed.
    bpf_map_delete_elem(bpf_map__fd(impl_->skeleton->maps.drops), &kernel);
    // erase returns the iterator after the removed entry, which keeps the loop valid.
    it = impl_->blocked.erase(it);
  }
  return result;
}

std::unordered_map<ExeKey, std::uint64_t, ExeKeyHash> ConnectGuard::DropCounts() const {
  std::unordered_map<ExeKey, std::uint64_t, ExeKeyHash> counts;
  const int map = bpf_map__fd(impl_->skeleton->maps.drops);
  velk_exe_key key{};
  velk_exe_key next{};
  velk_exe_key* previous = nullptr;
  // The map holds at most VELK_BLOCKED_MAX_ENTRIES keys; the bound also ends a walk that the
  // kernel restarts because a key vanished under it.
  for (int i = 0; i < VELK_BLOCKED_MAX_ENTRIES * 2; ++i) {
    if (bpf_map_get_next_key(map, previous, &next) != 0) break;
    std::uint64_t count = 0;
    // A key deleted between the two calls is left out rather than reported as zero.
    if (bpf_map_lookup_elem(map, &next, &count) == 0) counts[UserKey(next)] = count;
    key = next;
    previous = &key;
  }
  return counts;
}

// Waits up to timeout_ms for records and hands them to on_connect before returning, on the calling
// thread. The function therefore needs to live no longer than this call.
void ConnectGuard::PollConnects(int timeout_ms,
                                const std::function<void(const RawConnect&)>& on_connect) {
  impl_->on_connect = &on_connect;
  ring_buffer__poll(impl_->ring, timeout_ms);
  impl_->on_connect = nullptr;
}

// No value means that no entry was found for the cookie, which differs from an entry that counts
// zero bytes.
std::optional<ConnectGuard::Bytes> ConnectGuard::FlowBytes(std::uint64_t cookie) const {
  velk_flow_bytes bytes{};
  if (bpf_map_lookup_elem(bpf_map__fd(impl_->skeleton->maps.flow_bytes), &cookie, &bytes) != 0) {
    return std::nullopt;
  }
  return Bytes{bytes.sent, bytes.received};
}

void ConnectGuard::ForgetFlowBytes(std::uint64_t cookie) {
  bpf_map_delete_elem(bpf_map__fd(impl_->skeleton->maps.flow_bytes), &cookie);
}

namespace {

// Builds the exact key the map is searched by. All 32 bytes take part in the comparison, so the
// port has to be in host byte order and the whole 16-byte address is copied even for IPv4.
velk_datagram_peer KernelPeer(const DatagramPeer& peer) {
  velk_datagram_peer kernel{};
  kernel.cookie = peer.cookie;
  kernel.family = peer.family;
  kernel.port = peer.remote_port;
  std::memcpy(kernel.addr, peer.remote_address.data(), sizeof(kernel.addr));
  return kernel;
}

}  // namespace

std::optional<ConnectGuard::Bytes> ConnectGuard::DatagramBytes(const DatagramPeer& peer) const {
  const velk_datagram_peer key = KernelPeer(peer);
  velk_datagram_bytes bytes{};
  if (bpf_map_lookup_elem(bpf_map__fd(impl_->skeleton->maps.datagram_peers), &key, &bytes) != 0) {
    return std::nullopt;
  }
  return Bytes{bytes.sent, bytes.received};
}

// Reads all destinations in batches of 1,024 instead of one call each. No value means that batch
// reads failed and the caller should use DatagramBytes; an empty map means that there are no
// destinations.
std::optional<std::unordered_map<DatagramPeer, ConnectGuard::Bytes, DatagramPeerHash>>
ConnectGuard::AllDatagramBytes() const {
  const int map = bpf_map__fd(impl_->skeleton->maps.datagram_peers);
  constexpr std::uint32_t kChunk = 1024;
  std::vector<velk_datagram_peer> keys(kChunk);
  std::vector<velk_datagram_bytes> values(kChunk);
  // The batch position is the kernel's own (a bucket number for a hash map); room for a key.
  velk_datagram_peer position{};
  velk_datagram_peer next{};
  std::unordered_map<DatagramPeer, Bytes, DatagramPeerHash> all;
  LIBBPF_OPTS(bpf_map_batch_opts, options);
  bool first = true;
  // The map holds at most VELK_DATAGRAM_PEERS_MAX_ENTRIES; the bound also ends a walk the
  // kernel would restart.
  for (std::uint32_t read = 0; read <= 2 * VELK_DATAGRAM_PEERS_MAX_ENTRIES; read += kChunk) {
    // Goes in as the room available and comes back as the number of entries filled, so it is set
    // anew each round.
    std::uint32_t count = kChunk;
    const int rc = bpf_map_lookup_batch(map, first ? nullptr : &position, &next, keys.data(),
                                        values.data(), &count, &options);
    // ENOENT marks the end of the map, and that last batch can still carry entries. They are
    // copied below before the function returns.
    const bool done = rc != 0 && errno == ENOENT;
    if (rc != 0 && !done) return std::nullopt;  // no batch reads here: the caller asks one by one
    for (std::uint32_t i = 0; i < count && i < kChunk; ++i) {
      DatagramPeer peer;
      peer.cookie = keys[i].cookie;
      peer.family = static_cast<std::uint8_t>(keys[i].family);
      peer.remote_port = static_cast<std::uint16_t>(keys[i].port);
      std::memcpy(peer.remote_address.data(), keys[i].addr, sizeof(keys[i].addr));
      all[peer] = Bytes{values[i].sent, values[i].received};
    }
    if (done) return all;
    // The kernel wrote where to resume into next; the following call starts from there.
    position = next;
    first = false;
  }
  return all;
}

// Frees the entry's place in the map, which matters because a destination that finds the map full
// is counted as a lost report.
void ConnectGuard::ForgetDatagramPeer(const DatagramPeer& peer) {
  const velk_datagram_peer key = KernelPeer(peer);
  bpf_map_delete_elem(bpf_map__fd(impl_->skeleton->maps.datagram_peers), &key);
}

// True once programs are attached and both the sockops and the release hooks were loaded. With
// Hooks::kConnectsOnly it is false, and silence then does not mean that the socket tables are
// unchanged.
bool ConnectGuard::ReportsChanges() const {
  return !impl_->links.empty() && bpf_program__fd(impl_->skeleton->progs.velk_sockops) >= 0 &&
         bpf_program__fd(impl_->skeleton->progs.velk_release) >= 0;
}

// Lets the kernel side queue the next change notice. Cleared before the socket tables are read, a
// change that happens during the reading is still announced. The one variable serves as both index
// 0 and the value 0.
void ConnectGuard::ClearChanged() {
  std::uint32_t zero = 0;
  bpf_map_update_elem(bpf_map__fd(impl_->skeleton->maps.changed), &zero, &zero, BPF_ANY);
}

// A running total that nothing here resets. With pins in use it can include losses from before
// this filter started, so a rise says more than the value. A failed lookup gives 0.
std::uint64_t ConnectGuard::LostReports() const {
  std::uint32_t zero = 0;
  std::uint64_t lost = 0;
  bpf_map_lookup_elem(bpf_map__fd(impl_->skeleton->maps.lost), &zero, &lost);
  return lost;
}

// No value means that no start of this executable is on record. The length is bounded because a
// path may fill the whole array.
std::optional<std::string> ConnectGuard::ExecName(const ExeKey& exe) const {
  const velk_exe_key key = KernelKey(exe);
  velk_exe_name name{};
  if (bpf_map_lookup_elem(bpf_map__fd(impl_->skeleton->maps.exe_names), &key, &name) != 0) {
    return std::nullopt;
  }
  return std::string(name.path, strnlen(name.path, sizeof(name.path)));
}

}  // namespace velk::network_filter
