#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::network_filter {

inline constexpr std::string_view kPolicyFileName = "enforcement-policy.pb";

struct PlatformError {
  std::string domain;  // "posix" for errno values
  long code = 0;
  std::string description;
};

// The persisted block list: one file in a folder that only the filter's own user may change.
// A folder that others can write to (or that is a symbolic link, or owned by someone else) is
// never read or written: a planted list could block or unblock programs.
class PolicyFile {
 public:
  explicit PolicyFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The file's bytes when it is a regular file of at most `limit` bytes in a private folder.
  std::optional<std::string> Read(std::size_t limit) const;
  // The same read, saying why a file that is there cannot be used: a link or other
  // non-regular file, owned by another user, writable by group or others, larger than
  // `limit`, unreadable, or in a folder that is not private. `problem` stays empty when
  // there is simply no file (or folder).
  std::optional<std::string> ReadOrExplain(std::size_t limit, std::string* problem) const;
  // Moves the file aside within its folder, so that the next list saved never overwrites
  // it; the name it now has, or nothing when it could not be moved.
  std::optional<std::filesystem::path> SetAside(std::int64_t unix_ms) const;
  // Creates the folder (mode 0700; missing parents 0755), then replaces the file atomically
  // through a temporary file in the same folder. Nothing on success.
  std::optional<PlatformError> Save(std::string_view bytes) const;

  std::filesystem::path path() const { return folder_ / kPolicyFileName; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::optional<PlatformError> CheckFolder() const;

  std::filesystem::path folder_;
};

}  // namespace velk::network_filter
