/*
 * Keeps one block list on disk so that a reader sees either a whole list or a reason why there is
 * none. Save frames the list with its length, writes it to a temporary file and renames that over
 * the old one; ReadOrExplain checks the folder, then the opened file, then the frame. SetAside
 * moves an unusable file out of the way before a later Save would replace it. CheckFolder comes
 * before the file is opened, moved or replaced, and it is repeated on each call because no result
 * is remembered.
 */
#include "network-filter/policy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace velk::network_filter {
namespace {

PlatformError PosixError(int error) { return PlatformError{"posix", error, std::strerror(error)}; }

// Owns one descriptor and closes it on every return path; a negative value means there is nothing
// to close. Copying is disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Builds the path one part at a time, so "/var/lib/velk" tries "/var", "/var/lib" and then
// "/var/lib/velk". A part that already exists keeps its mode and owner, which is why Save runs
// CheckFolder afterwards.
std::optional<PlatformError> MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (built == built.root_path()) continue;
    const bool leaf = built == folder;
    if (mkdir(built.c_str(), leaf ? 0700 : 0755) != 0 && errno != EEXIST) {
      return PosixError(errno);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string FramePolicy(std::string_view list) {
  std::string file(kPolicyFileMagic);
  std::uint64_t length = list.size();
  // Lowest byte first, whatever the machine's byte order: a list of 300 bytes is stored as 0x2C,
  // 0x01 and six zero bytes, and the file is 17 + 8 + 300 = 325 bytes long.
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  file.append(list);
  return file;
}

std::optional<std::string> UnframePolicy(std::string_view file, std::string* problem) {
  if (file.empty()) {
    *problem = "it is empty";
    return std::nullopt;
  }
  if (file.front() != '\0') return std::string(file);  // saved before the header existed
  // Must come before the length is decoded, which reads up to the header's last byte. A short file
  // counts as cut only if what it holds agrees with the fixed text.
  if (file.size() < kPolicyFileHeaderBytes) {
    *problem = kPolicyFileMagic.starts_with(file.substr(0, kPolicyFileMagic.size()))
                   ? "it is cut short"
                   : "its header is not ours";
    return std::nullopt;
  }
  if (!file.starts_with(kPolicyFileMagic)) {
    *problem = "its header is not ours";
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) {
    // The cast to unsigned char matters where char is signed: a byte such as 0xFF would otherwise
    // widen to a negative number and set all the higher bits.
    length |= std::uint64_t{static_cast<unsigned char>(file[kPolicyFileMagic.size() + i])}
              << (8 * i);
  }
  const std::string_view list = file.substr(kPolicyFileHeaderBytes);
  if (list.size() < length) {
    *problem = "it is cut short";
    return std::nullopt;
  }
  if (list.size() > length) {
    *problem = "it is longer than its header says";
    return std::nullopt;
  }
  return std::string(list);
}

std::optional<PlatformError> PolicyFile::CheckFolder() const {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link to a directory fails the S_ISDIR test
  // below.
  if (lstat(folder_.c_str(), &st) != 0) return PosixError(errno);
  if (!S_ISDIR(st.st_mode)) return PosixError(ENOTDIR);
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return PlatformError{"posix", EPERM, "the folder is not private to the filter"};
  }
  return std::nullopt;
}

std::optional<std::string> PolicyFile::Read(std::size_t limit) const {
  std::string ignored;
  return ReadOrExplain(limit, &ignored);
}

std::optional<std::string> PolicyFile::ReadOrExplain(std::size_t limit,
                                                     std::string* problem) const {
  struct stat folder_st {};
  // A missing folder is the normal state before the first Save, so `problem` stays untouched.
  // Other lstat failures go on to CheckFolder, which reports them.
  if (lstat(folder_.c_str(), &folder_st) != 0 && errno == ENOENT) return std::nullopt;
  if (auto error = CheckFolder()) {
    *problem = "its folder cannot be trusted: " + error->description;
    return std::nullopt;
  }
  // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps the open from waiting for a writer
  // if the name is a FIFO, which the regular-file test then refuses.
  Fd fd(open(path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    *problem = errno == ELOOP ? "it is a symbolic link" : std::string(std::strerror(errno));
    return std::nullopt;
  }
  // The checks use the open descriptor, not the path, so the file examined is the file read even
  // if the name is replaced meanwhile.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = "it is not a regular file";
    return std::nullopt;
  }
  if (st.st_uid != geteuid()) {
    *problem = "it belongs to uid " + std::to_string(st.st_uid);
    return std::nullopt;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *problem = "others may write to it";
    return std::nullopt;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
    *problem = "it is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  std::string bytes;
  // Read one byte past the limit so that a file that grew after fstat is still refused.
  bytes.resize(limit + 1);
  std::size_t total = 0;
  while (total < bytes.size()) {
    ssize_t n = read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *problem = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > limit) {
    *problem = "it is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  bytes.resize(total);
  return UnframePolicy(bytes, problem);
}

std::optional<std::filesystem::path> PolicyFile::SetAside(std::int64_t unix_ms) const {
  // Only inside our own private folder: elsewhere a rename could be turned against us.
  if (CheckFolder()) return std::nullopt;
  const std::filesystem::path aside =
      folder_ / (std::string(kPolicyFileName) + ".unusable-" + std::to_string(unix_ms));
  if (rename(path().c_str(), aside.c_str()) != 0) return std::nullopt;
  // Each start with an unusable list sets one aside: keep the newest few, not all of them.
  const std::string prefix = std::string(kPolicyFileName) + ".unusable-";
  std::vector<std::pair<std::int64_t, std::filesystem::path>> kept;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::int64_t ms = 0;
    const char* digits = name.data() + prefix.size();
    auto [end, parsed] = std::from_chars(digits, name.data() + name.size(), ms);
    // Names whose ending is not wholly a number, such as "12x", are not counted and not removed.
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    kept.emplace_back(ms, entry.path());
  }
  // Newest first, compared as numbers: 1000 ranks before 999, which text order would reverse. With
  // times 1 to 5, the files for 5, 4 and 3 stay and those for 2 and 1 go.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = kUnusableFilesKept; i < kept.size(); ++i) {
    std::filesystem::remove(kept[i].second, error);
  }
  return aside;
}

std::optional<PlatformError> PolicyFile::Save(std::string_view list) const {
  const std::string bytes = FramePolicy(list);
  if (auto error = MakeFolders(folder_)) return error;
  if (auto error = CheckFolder()) return error;
  std::string temp = (folder_ / ".enforcement-policy.XXXXXX").string();
  // mkostemp writes the chosen name into `temp`, so the later unlink and rename use the real one.
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return PosixError(errno);
  // Takes the error as a value because unlink may change errno before it is reported.
  auto fail = [&](int error) {
    unlink(temp.c_str());
    return PosixError(error);
  };
  if (fchmod(fd.get(), 0600) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  if (fsync(fd.get()) != 0) return fail(errno);
  // release() gives up ownership first, so the destructor cannot close the number again after
  // another thread has been given it.
  if (close(fd.release()) != 0) return fail(errno);
  if (rename(temp.c_str(), path().c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  Fd dir(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
  return std::nullopt;
}

}  // namespace velk::network_filter
