#include "platform/identity/peer_trust.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/identity/peer_process.h"
#include "platform/process/proc_files.h"
#include "platform/process/process_facts.h"

namespace velk::platform::identity {
namespace {

constexpr std::array<std::string_view, 3> kLoaderVariables = {"LD_PRELOAD", "LD_LIBRARY_PATH",
                                                              "LD_AUDIT"};

// Reads at most `limit` + 1 bytes, so the caller can tell a file that is longer than `limit`.
std::optional<std::string> read_bounded(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) break;
  }
  close(fd);
  return bytes;
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text = resolved;
  std::free(resolved);
  return text;
}

std::optional<std::string> executable_refusal(const PeerProcess& peer,
                                              const std::vector<std::string>& executables) {
  const std::string link = executable_link_of(peer.pid);
  int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<std::string> path = read_proc_link(link);
  struct stat st {};
  bool opened = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) close(fd);
  if (!opened || !path) return "cannot read the peer's executable";
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "peer runs " + *path + ", which is not a root-owned file closed to others";
  }
  for (const auto& allowed : executables) {
    auto installed = real_path(allowed);
    struct stat installed_st {};
    if (!installed || *installed != *path || stat(installed->c_str(), &installed_st) != 0) {
      continue;
    }
    if (installed_st.st_dev == st.st_dev && installed_st.st_ino == st.st_ino) {
      return std::nullopt;
    }
  }
  return "peer runs " + *path + ", not the installed program";
}

std::string proc_path(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The next whitespace-separated field of `text` from `at`, moving `at` past it.
std::string_view next_field(std::string_view text, size_t* at) {
  size_t start = text.find_first_not_of(' ', *at);
  if (start == std::string_view::npos) {
    *at = text.size();
    return {};
  }
  size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  *at = end;
  return text.substr(start, end - start);
}

template <class T>
bool parse_number(std::string_view text, int base, T* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// A non-dumpable process's /proc files belong to root, whoever runs it (its /proc folder
// keeps its user's ownership): that is how root reads the flag of another process.
std::optional<std::string> dumpable_refusal(const PeerProcess& peer) {
  struct stat st {};
  if (stat(proc_path(peer.pid, "stat").c_str(), &st) != 0) {
    return "cannot read the peer's process";
  }
  if (st.st_uid != 0) return "peer is dumpable: processes of its user may trace it";
  return std::nullopt;
}

std::optional<std::string> read_auxv(pid_t pid) {
  auto auxv = read_bounded(proc_path(pid, "auxv"), kMaxPeerAuxvBytes);
  if (!auxv || auxv->size() > kMaxPeerAuxvBytes) return std::nullopt;
  return auxv;
}

std::optional<std::string> secure_mode_refusal(const PeerProcess& peer) {
  auto auxv = read_auxv(peer.pid);
  if (!auxv) return "cannot read the peer's loader vector";
  if (auxv_value(*auxv, AT_SECURE).value_or(0) != 1) {
    return "peer did not start in the loader's secure mode";
  }
  return std::nullopt;
}

// Memory the kernel backs with a file that has no name in any folder: a memfd (Qt's QML
// compiler puts its machine code in one) or shared anonymous memory. Nobody else can open it:
// only through the peer's own descriptors or /proc entries, which its non-dumpable state
// closes to its user. So it is the peer's own memory, like an anonymous mapping. The kernel
// writes these names: "/memfd:" (a real file there would sit in root's own folder) and
// "/dev/zero", "/SYSV" for shared anonymous memory.
bool is_unnamed_memory(const ExecutableMapping& mapping, const struct stat& st) {
  if (st.st_nlink != 0) return false;
  const std::string_view path = mapping.path;
  return path.starts_with("/memfd:") || path.starts_with("/dev/zero ") || path.starts_with("/SYSV");
}

std::optional<PeerImage> image_of(pid_t pid) {
  PeerImage image;
  struct stat st {};
  if (stat(executable_link_of(pid).c_str(), &st) != 0) return std::nullopt;
  image.exe_device = st.st_dev;
  image.exe_inode = st.st_ino;
  auto start = read_start_time(pid);
  auto auxv = read_auxv(pid);
  if (!start || !auxv) return std::nullopt;
  image.start_time = *start;
  image.auxv = std::move(*auxv);
  return image;
}

}  // namespace

std::optional<std::vector<ExecutableMapping>> executable_mappings_in_maps(std::string_view maps) {
  std::vector<ExecutableMapping> mappings;
  size_t line_start = 0;
  while (line_start < maps.size()) {
    size_t line_end = maps.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = maps.size();
    std::string_view line = maps.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (line.empty()) continue;
    size_t at = 0;
    std::string_view range = next_field(line, &at);
    std::string_view perms = next_field(line, &at);
    std::string_view offset = next_field(line, &at);
    std::string_view device = next_field(line, &at);
    std::string_view inode_text = next_field(line, &at);
    size_t colon = device.find(':');
    size_t dash = range.find('-');
    uint64_t ignored = 0, major = 0, minor = 0, inode = 0;
    if (perms.size() != 4 || dash == std::string_view::npos || colon == std::string_view::npos ||
        !parse_number(range.substr(0, dash), 16, &ignored) ||
        !parse_number(range.substr(dash + 1), 16, &ignored) ||
        !parse_number(offset, 16, &ignored) || !parse_number(device.substr(0, colon), 16, &major) ||
        !parse_number(device.substr(colon + 1), 16, &minor) ||
        !parse_number(inode_text, 10, &inode) || major > 0xFFFFFFFFu || minor > 0xFFFFFFFFu) {
      return std::nullopt;
    }
    // Anonymous memory (inode 0) holds no file's code; the kernel's own pages neither.
    if (perms[2] != 'x' || inode == 0) continue;
    size_t path_start = line.find_first_not_of(' ', at);
    ExecutableMapping mapping;
    mapping.range = std::string(range);
    mapping.device = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
    mapping.inode = inode;
    if (path_start != std::string_view::npos) mapping.path = std::string(line.substr(path_start));
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

std::optional<uint64_t> auxv_value(std::string_view auxv, uint64_t type) {
  constexpr size_t kWord = sizeof(unsigned long);
  for (size_t at = 0; at + 2 * kWord <= auxv.size(); at += 2 * kWord) {
    unsigned long entry[2];
    std::memcpy(entry, auxv.data() + at, sizeof entry);
    if (entry[0] == AT_NULL) break;
    if (entry[0] == type) return entry[1];
  }
  return std::nullopt;
}

std::optional<uint64_t> start_time_in_stat(std::string_view stat) {
  auto fields = parse_proc_stat(stat);
  if (!fields) return std::nullopt;
  return fields->start_time_ticks;
}

std::optional<std::string> peer_mappings_refusal(pid_t pid, VerifiedFiles* verified) {
  auto maps = read_bounded(proc_path(pid, "maps"), kMaxPeerMapsBytes);
  if (!maps) return "cannot read the peer's memory map";
  if (maps->size() > kMaxPeerMapsBytes) {
    return "peer's memory map is larger than " + std::to_string(kMaxPeerMapsBytes) + " bytes";
  }
  auto mappings = executable_mappings_in_maps(*maps);
  if (!mappings) return "peer's memory map is not in the kernel's form";
  for (const auto& mapping : *mappings) {
    const std::pair key{mapping.device, mapping.inode};
    if (verified && verified->contains(key)) continue;
    // The file the kernel actually mapped, even one renamed or removed since.
    struct stat st {};
    bool found = stat(proc_path(pid, "map_files/" + mapping.range).c_str(), &st) == 0;
    // Unmapped since the map was read (a library closed, compiled code freed): it holds no
    // code any more. Whatever replaced it shows in the next look.
    if (!found && errno == ENOENT) continue;
    if (!found && errno == EPERM) {
      // Without the right to follow map_files: the path, if it is still the same file.
      found = stat(mapping.path.c_str(), &st) == 0 && st.st_dev == mapping.device &&
              st.st_ino == mapping.inode;
    }
    if (!found) return "cannot inspect the peer's mapping of " + mapping.path;
    if (is_unnamed_memory(mapping, st)) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return "peer runs code from " + mapping.path +
             ", which is not a root-owned file closed to others";
    }
    if (verified && st.st_dev == mapping.device && st.st_ino == mapping.inode) {
      verified->insert(key);
    }
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> image_change_refusal(const PeerProcess& peer,
                                                const PeerImage& admitted) {
  if (!peer.alive()) return "peer exited";
  auto now = image_of(peer.pid);
  if (!now) return "cannot read the peer's process";
  if (now->exe_device != admitted.exe_device || now->exe_inode != admitted.exe_inode ||
      now->start_time != admitted.start_time || now->auxv != admitted.auxv) {
    return "peer executed another program since it was admitted";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> peer_change_refusal(const PeerProcess& peer, const PeerImage& admitted,
                                               VerifiedFiles* verified) {
  if (auto refusal = image_change_refusal(peer, admitted)) return refusal;
  if (auto refusal = peer_mappings_refusal(peer.pid, verified)) return refusal;
  // The mappings read must be those of the image compared above.
  if (auto refusal = image_change_refusal(peer, admitted)) return refusal;
  return std::nullopt;
}

namespace {

constexpr size_t kMaxAncestors = 4096;

std::optional<ProcStat> stat_of(pid_t pid) {
  auto text = read_bounded(proc_path(pid, "stat"), 4096);
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace

bool process_has_ended(pid_t pid) {
  if (auto stat = stat_of(pid)) return stat->state == 'Z' || stat->state == 'X';
  return !(::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<std::string> forked_copy_refusal(const PeerProcess& peer, const PeerImage& image) {
  std::set<pid_t> ancestors;
  pid_t at = peer.pid;
  while (at > 1 && ancestors.size() < kMaxAncestors) {
    auto stat = stat_of(at);
    if (!stat || stat->ppid <= 0 || ancestors.contains(stat->ppid)) break;
    ancestors.insert(stat->ppid);
    at = stat->ppid;
  }
  // What cannot be looked at is not "no copy": out of descriptors or memory, the original
  // would go unseen and the copy be taken for it, so the peer is refused (it may come again).
  std::error_code listing;
  const std::vector<int32_t> pids = list_process_ids("/proc", &listing);
  if (listing) {
    // The listing's errors are errno values; strerror says one from the number alone.
    return std::string("cannot look through the running processes for the peer's original: ") +
           std::strerror(listing.value());
  }
  for (const int32_t pid : pids) {
    if (pid == peer.pid) continue;
    // Cheap first: only a process running the same file can be running the same image.
    struct stat st {};
    if (stat(executable_link_of(pid).c_str(), &st) != 0 || st.st_dev != image.exe_device ||
        st.st_ino != image.exe_inode) {
      continue;
    }
    auto other = image_of(pid);
    if (!other) {
      // Ended between the two looks is no original; still running and unreadable may be one.
      if (process_has_ended(pid)) continue;
      return "cannot read process " + std::to_string(pid) +
             ", which runs the peer's executable, to tell whether the peer is its copy";
    }
    if (other->auxv != image.auxv || other->exe_device != image.exe_device ||
        other->exe_inode != image.exe_inode) {
      continue;
    }
    if (other->start_time < image.start_time ||
        (other->start_time == image.start_time && ancestors.contains(pid))) {
      return "peer is a copy of process " + std::to_string(pid) + ", forked without exec";
    }
  }
  return std::nullopt;
}

std::optional<std::string> ExecImageRecord::admit(const PeerProcess& peer, const PeerImage& image) {
  std::string key =
      std::to_string(image.exe_device) + ":" + std::to_string(image.exe_inode) + ":" + image.auxv;
  {
    std::lock_guard lock(mutex_);
    auto found = first_.find(key);
    if (found != first_.end()) {
      const First& first = found->second;
      // Found the first of its image before: no process that started before it can have
      // appeared since, so it needs no new look.
      if (first.pid == peer.pid && first.start_time == image.start_time) return std::nullopt;
      if (image.start_time >= first.start_time) {
        return "peer is a copy of process " + std::to_string(first.pid) +
               ", admitted before, forked without exec";
      }
    }
  }
  if (auto refusal = forked_copy_refusal(peer, image)) return refusal;
  std::lock_guard lock(mutex_);
  auto found = first_.find(key);
  if (found != first_.end()) {
    // The earlier one: the process that exec'd the image, whose copy came first.
    if (image.start_time < found->second.start_time) found->second = {peer.pid, image.start_time};
    return std::nullopt;
  }
  if (first_.size() >= kMaxImages) {
    first_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  first_.emplace(std::move(key), First{peer.pid, image.start_time});
  return std::nullopt;
}

std::optional<std::string> loader_variable_in_environment(std::string_view environment) {
  size_t start = 0;
  while (start < environment.size()) {
    size_t end = environment.find('\0', start);
    if (end == std::string_view::npos) end = environment.size();
    std::string_view entry = environment.substr(start, end - start);
    for (std::string_view name : kLoaderVariables) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        return std::string(name);
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<gid_t> peer_groups_of_socket(int socket_fd) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    // The kernel says how much room the list needs; NGROUPS_MAX bounds it.
    if (errno != ERANGE || length / sizeof(gid_t) > 65536) break;
    groups.resize(length / sizeof(gid_t));
  }
  return {};
}

std::optional<std::string> peer_trust_refusal(int socket_fd, const PeerProcess& peer,
                                              const PeerTrustPolicy& policy, PeerImage* image,
                                              VerifiedFiles* verified) {
  if (peer.uid != 0) {
    bool member = false;
    if (policy.group) {
      member = peer.gid == *policy.group;
      if (!member) {
        auto groups = peer_groups_of_socket(socket_fd);
        member = std::find(groups.begin(), groups.end(), *policy.group) != groups.end();
      }
    }
    if (!member) {
      return "uid " + std::to_string(peer.uid) + " is neither root nor in group " + kVelkGroupName;
    }
  }
  if (auto refusal = executable_refusal(peer, policy.executables)) return refusal;
  // Root needs neither: its processes are closed to users anyway, and root is trusted.
  if (peer.uid != 0) {
    if (auto refusal = dumpable_refusal(peer)) return refusal;
    if (auto refusal = secure_mode_refusal(peer)) return refusal;
  }
  // Read before the environment and the mappings, so that an exec in between shows.
  std::optional<PeerImage> admitted = image_of(peer.pid);
  if (!admitted) return "cannot read the peer's process";
  auto environment =
      read_bounded("/proc/" + std::to_string(peer.pid) + "/environ", kMaxPeerEnvironmentBytes);
  if (!environment) return "cannot read the peer's environment";
  if (environment->size() > kMaxPeerEnvironmentBytes) {
    return "peer's environment is larger than " + std::to_string(kMaxPeerEnvironmentBytes) +
           " bytes";
  }
  if (auto variable = loader_variable_in_environment(*environment)) {
    return "peer's environment sets " + *variable;
  }
  if (auto refusal = peer_mappings_refusal(peer.pid, verified)) return refusal;
  if (auto refusal = image_change_refusal(peer, *admitted)) return refusal;
  if (image) *image = std::move(*admitted);
  // Everything above must describe the process that connected, not one that reused its id.
  if (!peer.alive()) return "peer exited while it was checked";
  return std::nullopt;
}

std::optional<gid_t> velk_group_id() {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(kVelkGroupName, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

std::string application_beside(const std::string& executable) {
  std::string folder = executable.substr(0, executable.rfind('/') + 1);
  return folder + "../../bin/velk";
}

}  // namespace velk::platform::identity
