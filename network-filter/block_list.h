#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/process/exe_key.h"

namespace velk::network_filter {

// A block list is a set of exact executable paths, compared byte for byte.
using BlockSet = std::unordered_set<std::string>;

inline constexpr std::size_t kMaxPolicyBytes = 1048576;
inline constexpr std::size_t kMaxBlockedPrograms = 1024;

// Protected prefixes, in order; paths under them are never blocked (blocking the system's own
// programs would take the machine off the network). "/usr/local/" is exempt from the table.
inline constexpr std::string_view kProtectedPrefixes[] = {"/System/", "/usr/", "/bin/", "/sbin/",
                                                          "/Library/Apple/"};

// Whether one path may stand on the block list: absolute, no "/../" step, not inside an
// AppTranslocation folder, and under /usr/local/ or under none of the protected prefixes.
bool IsBlockablePath(std::string_view path);

// The list as a set with every path that fails IsBlockablePath left out, or nothing when the
// list holds more than kMaxBlockedPrograms entries (the whole list is refused).
std::optional<BlockSet> ValidatedBlockList(const std::vector<std::string>& paths);

// The first of the two paths that is present and in `blocked` (the process path first).
std::optional<std::string> MatchBlocked(const std::optional<std::string>& process_path,
                                        const std::optional<std::string>& app_path,
                                        const BlockSet& blocked);

// One file of a listed path, held open (without read access) while it is refused. The kernel
// hooks refuse by (device, inode), and the file system hands a freed inode number to the next
// new file; while the file is held its inode stays its own, so the number the hooks refuse
// names this file and no other.
class HeldFile {
 public:
  // The regular file `path` names now, when it is still the one `expected` (links followed).
  // `error` (may be null) gets the errno of a failed open, 0 when the path named another file.
  static std::optional<HeldFile> Open(const std::string& path, const platform::ExeKey& expected,
                                      int* error = nullptr);
  HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), key_(other.key_) {}
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  const platform::ExeKey& key() const { return key_; }
  // No name leads to the file any more: only what runs it (or holds it open) can still use it.
  bool Deleted() const;

 private:
  HeldFile(int fd, platform::ExeKey key) : fd_(fd), key_(key) {}
  int fd_ = -1;
  platform::ExeKey key_;
};

}  // namespace velk::network_filter
