/*
 * Gathers facts about processes from /proc and checks whether a token still fits the process that
 * has its pid. Work that needs several files of one process opens its folder once and reads
 * relative to that descriptor, then hands the text to the parsers of proc_files.h. Failures come
 * back as an empty optional or false, while facts that may be missing, such as the path or login
 * uid, keep their defaults. The listing looks at folder names alone, so a listed process may be
 * gone by the time its facts are read.
 */
#include "platform/process/process_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/process/proc_files.h"

namespace velk::platform {
namespace {

constexpr size_t kMaxProcFileBytes = 64 * 1024;
constexpr size_t kMaxLinkBytes = 4096;
constexpr std::string_view kDeleted = " (deleted)";
// The entry of a process's /proc folder that links to the file it runs.
constexpr char kExeEntry[] = "exe";

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice. A negative value, from a failed open, may be held and is not
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> read_at(int dir, const char* name) {
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Bounds the memory one file can take. The size is tested before a read of up to 4096 bytes, so
  // the text can pass the limit by at most 4095; a longer file is returned cut, not refused.
  while (text.size() < kMaxProcFileBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before it delivered anything, so it is tried again; other
    // errors discard what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The text of the link `name` under the folder `dir`, bounded as read_proc_link is.
std::optional<std::string> read_link_at(int dir, const char* name) {
  char link[kMaxLinkBytes];
  ssize_t n = ::readlinkat(dir, name, link, sizeof link);
  // readlinkat cuts a long text silently and adds no terminating zero. A full buffer may therefore
  // be a cut link and is refused, which makes 4095 bytes the longest accepted.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return std::nullopt;
  return std::string(link, static_cast<size_t>(n));
}

// The /proc folder of `pid`, held open; -1 for a pid below 1 or a process that is gone.
int open_process_folder(int32_t pid, const std::filesystem::path& proc_root) {
  if (pid < 1) return -1;
  return ::open((proc_root / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<uint64_t> start_time_at(int dir) {
  auto text = read_at(dir, "stat");
  if (!text) return std::nullopt;
  auto stat = parse_proc_stat(*text);
  if (!stat) return std::nullopt;
  return stat->start_time_ticks;
}

int64_t saturating_ms(int64_t boot_seconds, uint64_t ticks, long ticks_per_second) {
  // 128 bits, because ticks * 1000 can exceed 64. Multiplying before dividing keeps the fraction
  // of a second: 250 ticks at 100 per second are 2500 ms. A rate of zero or below, such as
  // sysconf's -1 on failure, counts as 100.
  const __int128 ms =
      static_cast<__int128>(boot_seconds) * 1000 +
      static_cast<__int128>(ticks) * 1000 / (ticks_per_second > 0 ? ticks_per_second : 100);
  if (ms > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

}  // namespace

std::string executable_link_of(int32_t pid, const std::filesystem::path& proc_root) {
  return (proc_root / std::to_string(pid) / kExeEntry).string();
}

std::optional<std::string> read_proc_link(const std::string& link) {
  // AT_FDCWD makes a relative link start at the working directory; an absolute one ignores it.
  return read_link_at(AT_FDCWD, link.c_str());
}

std::optional<std::string> read_executable_link(int32_t pid,
                                                const std::filesystem::path& proc_root) {
  // executable_link_of does not check the pid and would build a path such as "/proc/-1/exe".
  if (pid < 1) return std::nullopt;
  return read_proc_link(executable_link_of(pid, proc_root));
}

std::optional<std::string> read_own_executable_link() { return read_proc_link(kOwnExecutableLink); }

bool names_removed_file(std::string_view link) { return link.ends_with(kDeleted); }

std::string without_deleted_suffix(std::string link) {
  if (names_removed_file(link)) link.resize(link.size() - kDeleted.size());
  return link;
}

std::optional<uint64_t> read_start_time(int32_t pid, const std::filesystem::path& proc_root) {
  Fd dir(open_process_folder(pid, proc_root));
  if (dir.get() < 0) return std::nullopt;
  return start_time_at(dir.get());
}

bool token_names_running_process(const ProcessToken& token,
                                 const std::filesystem::path& proc_root) {
  // An id above the int32_t range turns negative here, as 0x80000033 does, and open_process_folder
  // refuses it.
  const auto pid = static_cast<int32_t>(token.pid);
  Fd dir(open_process_folder(pid, proc_root));
  if (dir.get() < 0) return false;
  std::optional<uint64_t> start = start_time_at(dir.get());
  struct stat st {};
  // Flag 0 follows the link, so st describes the executable and not the link itself.
  if (!start || ::fstatat(dir.get(), kExeEntry, &st, 0) != 0) return false;
  return token_names(token, *start, ExeKey::of(st));
}

std::optional<ProcessFacts> read_process_facts(int32_t pid,
                                               const std::filesystem::path& proc_root) {
  Fd dir(open_process_folder(pid, proc_root));
  if (dir.get() < 0) return std::nullopt;

  auto stat_text = read_at(dir.get(), "stat");
  auto status_text = read_at(dir.get(), "status");
  if (!stat_text || !status_text) return std::nullopt;
  auto stat = parse_proc_stat(*stat_text);
  auto ids = parse_proc_status_ids(*status_text);
  // The stat text must also name the pid asked for: folder 43 holding a line for 44 gives nothing.
  if (!stat || !ids || stat->pid != pid) return std::nullopt;

  ProcessFacts facts;
  facts.pid = pid;
  facts.ppid = stat->ppid;
  facts.name = stat->name;
  facts.real_uid = ids->real_uid;
  facts.effective_uid = ids->effective_uid;
  facts.real_gid = ids->real_gid;
  facts.effective_gid = ids->effective_gid;
  facts.session = stat->session;
  facts.start_time_ticks = stat->start_time_ticks;

  // Optional: if the file is missing or is not one whole number, audit_uid stays UINT32_MAX.
  // Newlines are cut first because from_chars would stop at them and fail the end test.
  if (auto login = read_at(dir.get(), "loginuid")) {
    uint32_t value = 0;
    std::string_view text = *login;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) facts.audit_uid = value;
  }

  if (auto link = read_link_at(dir.get(), kExeEntry)) facts.path = without_deleted_suffix(*link);

  // Stays 0 when the boot time cannot be read; start_time_unix_ms then holds the milliseconds
  // since boot.
  int64_t boot_seconds = 0;
  Fd root(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() >= 0) {
    if (auto text = read_at(root.get(), "stat")) boot_seconds = parse_boot_time(*text).value_or(0);
  }
  facts.start_time_unix_ms =
      saturating_ms(boot_seconds, facts.start_time_ticks, ::sysconf(_SC_CLK_TCK));
  return facts;
}

std::vector<int32_t> list_process_ids(const std::filesystem::path& proc_root,
                                      std::error_code* error) {
  std::vector<int32_t> pids;
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  // The error_code forms of the constructor and increment report failure through ec instead of
  // throwing, and ec ends the loop with the ids read so far kept.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number above zero, which drops "self", "12a" and "0".
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  // The parameter again, which the binding inside the loop hid. It is assigned on success too, and
  // that clears an old error.
  if (error) *error = ec;
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace velk::platform
