/*
 * Answers questions about processes from the proc tree under root_, partly with its own stat, open
 * and read calls and partly through the platform helpers. The object stores only root_, so two
 * calls for one pid may see different states. TokenFor is built from the virtual lookups, so a
 * subclass that overrides those also shapes its tokens.
 */
#include "network-filter/proc_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process/process_facts.h"

namespace velk::network_filter {
namespace {

// Reads until end of file or `limit`, since proc files do not report a useful size beforehand.
// Longer text is cut at `limit`, and a read error ends the loop with what has arrived so far.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    ssize_t n = read(fd, text.data() + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(total);
  return text;
}

}  // namespace

std::optional<std::uint64_t> ProcFs::StartTime(std::int32_t pid) const {
  return platform::read_start_time(pid, root_);
}

std::optional<std::uint32_t> ProcFs::Uid(std::int32_t pid) const {
  struct stat st {};
  // The owner of the process's directory is taken as its uid, which saves parsing the status file.
  if (stat((root_ + "/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<std::string> ProcFs::ExePath(std::int32_t pid) const {
  return platform::read_executable_link(pid, root_);
}

std::optional<ExeKey> ProcFs::ExeIdentity(std::int32_t pid) const {
  return platform::exe_key_of(platform::executable_link_of(pid, root_));
}

int ProcFs::OpenExe(std::int32_t pid) const {
  return open(platform::executable_link_of(pid, root_).c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<FileKey> ProcFs::FileVersion(const std::string& path) const {
  return FileKey::at(path);
}

std::optional<ProcFs::RunningFile> ProcFs::RunningExe(std::int32_t pid) const {
  struct stat st {};
  if (stat(platform::executable_link_of(pid, root_).c_str(), &st) != 0) return std::nullopt;
  // A link count of zero means the last name is gone, though the running process still keeps the
  // file alive.
  return RunningFile{FileKey::of(st), st.st_nlink == 0};
}

std::optional<std::string> ProcFs::Name(std::int32_t pid) const {
  auto text = ReadSmallFile(root_ + "/" + std::to_string(pid) + "/comm", 64);
  if (!text) return std::nullopt;
  // The explicit length 2 is needed: built from the literal alone, the view would end at the NUL
  // and search only for the newline. "bash\n" becomes "bash".
  std::size_t end = text->find_first_of(std::string_view("\n\0", 2));
  if (end != std::string::npos) text->resize(end);
  if (text->empty()) return std::nullopt;
  return text;
}

std::optional<std::unordered_set<ExeKey, ExeKeyHash>> ProcFs::RunningExecutables() const {
  std::error_code error;
  const std::vector<std::int32_t> pids = platform::list_process_ids(root_, &error);
  if (error) return std::nullopt;
  std::unordered_set<ExeKey, ExeKeyHash> running;
  for (const std::int32_t pid : pids) {
    struct stat st {};
    // Calls stat directly, not ExeIdentity, because errno is needed to tell a process without a
    // file from a shortage.
    if (stat(platform::executable_link_of(pid, root_).c_str(), &st) == 0) {
      running.insert(ExeKey::of(st));
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
      // Short of descriptors or memory: what this process runs is not known. (Gone, a zombie or
      // a kernel thread runs no file; one that even root may not look at, as from an outer
      // namespace, is passed over, as the socket-owner lookups pass it over.)
      return std::nullopt;
    }
  }
  return running;
}

std::optional<platform::ProcessToken> ProcFs::TokenFor(std::int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  auto start = StartTime(pid);
  auto uid = Uid(pid);
  auto exe = ExeIdentity(pid);
  // All parts or no token: a process whose exe link cannot be followed gets none. The start time
  // tells apart processes that were given the same pid in turn.
  if (!start || !uid || !exe) return std::nullopt;
  return platform::ProcessToken{static_cast<std::uint32_t>(pid), *uid, *start, exe->dev, exe->ino};
}

}  // namespace velk::network_filter
