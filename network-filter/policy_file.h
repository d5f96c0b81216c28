#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::network_filter {

inline constexpr std::string_view kPolicyFileName = "enforcement-policy.pb";

// A saved list opens with this header: a NUL byte (no stored list starts with one: a list's
// first byte is a field's tag, never zero) and a fixed text, then the list's length in 8
// little-endian bytes, then the list. A file cut anywhere, even between two entries, differs
// from a whole one in its length. A file without the header is a list saved before there was
// one, read as it always was.
inline constexpr std::string_view kPolicyFileMagic{"\0velk-block-list\n", 17};
inline constexpr std::size_t kPolicyFileHeaderBytes = kPolicyFileMagic.size() + 8;
// Lists that could not be used are kept for a person to look at, the newest this many.
inline constexpr std::size_t kUnusableFilesKept = 3;

// The file's bytes for `list`.
std::string FramePolicy(std::string_view list);
// The list a file holds; nothing, with `problem` saying why, when the file is empty, cut
// short, longer than its header says, or opens with a broken header.
std::optional<std::string> UnframePolicy(std::string_view file, std::string* problem);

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

  // The list in the file when it is a regular file of at most `limit` bytes (the header
  // included) in a private folder, whole.
  std::optional<std::string> Read(std::size_t limit) const;
  // The same read, saying why a file that is there cannot be used: a link or other
  // non-regular file, owned by another user, writable by group or others, larger than
  // `limit`, unreadable, in a folder that is not private, empty or cut short. `problem` stays empty
  // when there is simply no file (or folder).
  std::optional<std::string> ReadOrExplain(std::size_t limit, std::string* problem) const;
  // Moves the file aside within its folder, so that the next list saved never overwrites
  // it; the name it now has, or nothing when it could not be moved. Of the files set aside,
  // the newest kUnusableFilesKept stay.
  std::optional<std::filesystem::path> SetAside(std::int64_t unix_ms) const;
  // Creates the folder (mode 0700; missing parents 0755), then replaces the file atomically
  // through a temporary file in the same folder, with the header before `bytes`. Nothing on
  // success.
  std::optional<PlatformError> Save(std::string_view list) const;

  std::filesystem::path path() const { return folder_ / kPolicyFileName; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::optional<PlatformError> CheckFolder() const;

  std::filesystem::path folder_;
};

}  // namespace velk::network_filter
