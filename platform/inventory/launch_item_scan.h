#pragma once

// The launch-item scan over the places that start programs on Linux: systemd unit folders,
// XDG autostart folders and crontabs. Each place pairs a path with the launch-item kind its
// items get; the scan takes them in order, files within a folder in sorted name order. A
// place that does not exist counts as empty; a folder that exists but cannot be listed makes
// the whole scan nothing; a file that cannot be read is counted and left out.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/inspect/executable_inspector.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

using platform::inspect::ExecutableInspector;

enum class LaunchSource {
  kSystemdUnits,       // a folder of .service and .timer units
  kAutostart,          // a folder of .desktop autostart entries
  kCrontabFile,        // one crontab without user field (a user's own)
  kSystemCrontabFile,  // one crontab with a user field (/etc/crontab)
  kSystemCrontabDir,   // a folder of crontabs with a user field (/etc/cron.d)
};

struct LaunchPlace {
  std::string path;
  velk::v1::LaunchItemKind kind = velk::v1::LAUNCH_ITEM_KIND_UNSPECIFIED;
  LaunchSource source = LaunchSource::kSystemdUnits;
  // Set for a user's crontab, which root reads in cron's spool: the file must be that user's
  // own regular file, never a link to another.
  std::optional<uid_t> owner;
};

// Largest launch file read; anything larger counts as unreadable.
inline constexpr uint64_t kMaxLaunchFileBytes = 1'048'576;

// The places of a user (`home`, `user_name`; crontab only with a name) and of the machine,
// every path prefixed with `root` ("" on a live system, a fixture folder in tests).
std::vector<LaunchPlace> user_launch_places(const std::string& root, const std::string& home,
                                            const std::string& user_name);
std::vector<LaunchPlace> global_agent_launch_places(const std::string& root);
std::vector<LaunchPlace> daemon_launch_places(const std::string& root);

struct LaunchScan {
  std::vector<velk::v1::LaunchItem> items;
  uint32_t unreadable = 0;
};

std::optional<LaunchScan> scan_launch_places(const std::vector<LaunchPlace>& places,
                                             ExecutableInspector& inspector);

// A folder's entry names in byte order; empty when it does not exist; nothing when it exists
// but cannot be listed.
std::optional<std::vector<std::string>> sorted_directory_entries(const std::string& path);

enum class DirectoryState { kListable, kMissing, kRefused };
DirectoryState directory_state(const std::string& path);

// The whole of a regular file (links followed) of at most `max_bytes`; nothing otherwise.
// With `owner`, a link is not followed and the file must belong to that uid.
std::optional<std::string> read_bounded_file(const std::string& path, uint64_t max_bytes,
                                             std::optional<uid_t> owner = std::nullopt);

}  // namespace velk::inventory
