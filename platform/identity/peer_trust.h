#pragma once

// Who may talk to our root programs at all, decided before any code identity is read. On
// Linux the uid is the real boundary: the peer must be root or a member of our group (as the
// kernel recorded its credentials when it connected), must run the installed program itself
// (root-owned, not writable by others, at its installed path, not a copy elsewhere), and
// must not have asked the dynamic loader to put foreign code into it.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::platform::identity {

struct PeerProcess;

// The group whose members may use the root programs, created by the install and by the run
// command.
inline constexpr char kVelkGroupName[] = "velk";

// At most this much of a peer's environment is read; a larger one is refused, so that no
// padding can push a loader variable beyond what we look at.
inline constexpr size_t kMaxPeerEnvironmentBytes = size_t{1} << 20;

struct PeerTrustPolicy {
  // Members of this group (primary or supplementary) may connect besides root; none: root
  // alone.
  std::optional<gid_t> group;
  // Installed paths of the programs a peer may run. Empty: no peer is admitted.
  std::vector<std::string> executables;
};

// At most this much of a peer's memory map is read; a larger one is refused.
inline constexpr size_t kMaxPeerMapsBytes = size_t{4} << 20;
// /proc/<pid>/auxv is a few hundred bytes; anything past this is not a loader vector.
inline constexpr size_t kMaxPeerAuxvBytes = 4096;

// One executable mapping of a file, as a line of /proc/<pid>/maps gives it.
struct ExecutableMapping {
  std::string range;    // "start-end", the name of its entry in /proc/<pid>/map_files
  uint64_t device = 0;  // as the kernel encodes it (major:minor, hexadecimal in the text)
  uint64_t inode = 0;
  std::string path;
};

// The file-backed executable mappings listed in `maps` (the text of /proc/<pid>/maps);
// nothing when a line is not in the kernel's form.
std::optional<std::vector<ExecutableMapping>> executable_mappings_in_maps(std::string_view maps);

// The value of entry `type` in a loader vector (/proc/<pid>/auxv: pairs of native words, up
// to AT_NULL), or nothing.
std::optional<uint64_t> auxv_value(std::string_view auxv, uint64_t type);

// The start time (field 22, in clock ticks since boot) in the text of /proc/<pid>/stat.
std::optional<uint64_t> start_time_in_stat(std::string_view stat);

// What an admitted peer was when it was let in: the executable it ran, when it started, and
// the loader vector its last exec wrote (which a new exec writes anew, with new addresses).
struct PeerImage {
  uint64_t exe_device = 0;
  uint64_t exe_inode = 0;
  uint64_t start_time = 0;
  std::string auxv;
};

// Mapped files already found root-owned and closed to others, by (device, inode): only root
// could change that, so a connection need not look at them again.
using VerifiedFiles = std::set<std::pair<uint64_t, uint64_t>>;

// The loader variable that `environment` (the NUL-separated bytes of /proc/<pid>/environ)
// sets, or nothing. Any of LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT counts, even empty.
std::optional<std::string> loader_variable_in_environment(std::string_view environment);

// The groups of the peer on `socket_fd` as the kernel recorded them at connect time.
std::vector<gid_t> peer_groups_of_socket(int socket_fd);

// Why the peer on `socket_fd` may not talk to us, or nothing when it may.
// A peer other than root must moreover be non-dumpable (no process of its user can trace it,
// read its memory or copy its descriptors) and started in the loader's secure mode (so no
// loader variable was honoured); every peer's executable mappings must be files of root that
// group and others cannot write. With `image` set, what the peer is now is kept there for
// peer_change_refusal, and `verified` (when set) learns the files found sound.
std::optional<std::string> peer_trust_refusal(int socket_fd, const PeerProcess& peer,
                                              const PeerTrustPolicy& policy,
                                              PeerImage* image = nullptr,
                                              VerifiedFiles* verified = nullptr);

// Why the peer, whose image is `image`, is a copy of another process forked without exec: a
// live process runs the very same image (same executable and the same loader vector, which
// every exec writes anew at new random addresses and fork copies, and which a process without
// CAP_SYS_RESOURCE cannot change) and started before it (or in the same clock tick, as its
// ancestor). The process that exec'd an image starts before every copy it forks, so it is
// never refused here. Nothing when no such process runs.
std::optional<std::string> forked_copy_refusal(const PeerProcess& peer, const PeerImage& image);

// Whether process `pid` has ended: gone, or ended and not yet reaped (a zombie keeps its pid,
// but no image to copy from).
bool process_has_ended(pid_t pid);

// A window never needs a child it forked without exec, and such a child gets no connection
// of its own: this keeps the first process admitted with each image, so that a copy forked
// from it is known as one also once that process has exited, and looks for a live process
// it was copied from (forked_copy_refusal) when it first meets a process. Bounded (the
// oldest image goes first); thread-safe.
class ExecImageRecord {
 public:
  static constexpr size_t kMaxImages = 1024;
  // Why the admitted `peer`, running `image`, is a copy of another process forked without
  // exec; otherwise it is noted (as its image's first process when it started before the
  // one noted).
  std::optional<std::string> admit(const PeerProcess& peer, const PeerImage& image);

 private:
  struct First {
    pid_t pid = 0;
    uint64_t start_time = 0;
  };
  std::mutex mutex_;
  std::map<std::string, First> first_;
  std::deque<std::string> order_;  // keys, oldest first
};

// Why an admitted peer may no longer be served: it exited, it exec'd (another executable,
// another start time or a new loader vector), or it mapped code from a file that is not
// root's and closed to others. Nothing while it is still what was let in.
std::optional<std::string> peer_change_refusal(const PeerProcess& peer, const PeerImage& admitted,
                                               VerifiedFiles* verified);

// Why the executable mappings of `pid` are not all root-owned files closed to others.
std::optional<std::string> peer_mappings_refusal(pid_t pid, VerifiedFiles* verified);

// The group id of kVelkGroupName, nothing when the group does not exist.
std::optional<gid_t> velk_group_id();

// The installed application beside a root program: `executable` is bin/velk's sibling
// libexec/velk/<program>, so the application is two folders up under bin/.
std::string application_beside(const std::string& executable);

}  // namespace velk::platform::identity
