#pragma once

// Who may talk to our root programs at all, decided before any code identity is read. On
// Linux the uid is the real boundary: the peer must be root or a member of our group (as the
// kernel recorded its credentials when it connected), must run the installed program itself
// (root-owned, not writable by others, at its installed path, not a copy elsewhere), and
// must not have asked the dynamic loader to put foreign code into it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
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

// The loader variable that `environment` (the NUL-separated bytes of /proc/<pid>/environ)
// sets, or nothing. Any of LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT counts, even empty.
std::optional<std::string> loader_variable_in_environment(std::string_view environment);

// The groups of the peer on `socket_fd` as the kernel recorded them at connect time.
std::vector<gid_t> peer_groups_of_socket(int socket_fd);

// Why the peer on `socket_fd` may not talk to us, or nothing when it may.
std::optional<std::string> peer_trust_refusal(int socket_fd, const PeerProcess& peer,
                                              const PeerTrustPolicy& policy);

// The group id of kVelkGroupName, nothing when the group does not exist.
std::optional<gid_t> velk_group_id();

// The installed application beside a root program: `executable` is bin/velk's sibling
// libexec/velk/<program>, so the application is two folders up under bin/.
std::string application_beside(const std::string& executable);

}  // namespace velk::platform::identity
