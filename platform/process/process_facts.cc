#include "platform/process/process_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/process/proc_files.h"

namespace velk::platform {
namespace {

constexpr size_t kMaxProcFileBytes = 64 * 1024;
constexpr std::string_view kDeleted = " (deleted)";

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
  while (text.size() < kMaxProcFileBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

int64_t saturating_ms(int64_t boot_seconds, uint64_t ticks, long ticks_per_second) {
  const __int128 ms =
      static_cast<__int128>(boot_seconds) * 1000 +
      static_cast<__int128>(ticks) * 1000 / (ticks_per_second > 0 ? ticks_per_second : 100);
  if (ms > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

}  // namespace

std::string without_deleted_suffix(std::string link) {
  if (std::string_view(link).ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

std::optional<ProcessFacts> read_process_facts(int32_t pid,
                                               const std::filesystem::path& proc_root) {
  if (pid < 1) return std::nullopt;
  Fd dir(::open((proc_root / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;

  auto stat_text = read_at(dir.get(), "stat");
  auto status_text = read_at(dir.get(), "status");
  if (!stat_text || !status_text) return std::nullopt;
  auto stat = parse_proc_stat(*stat_text);
  auto ids = parse_proc_status_ids(*status_text);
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

  if (auto login = read_at(dir.get(), "loginuid")) {
    uint32_t value = 0;
    std::string_view text = *login;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) facts.audit_uid = value;
  }

  char link[4096];
  ssize_t n = ::readlinkat(dir.get(), "exe", link, sizeof link);
  if (n > 0 && static_cast<size_t>(n) < sizeof link) {
    facts.path = without_deleted_suffix(std::string(link, static_cast<size_t>(n)));
  }

  int64_t boot_seconds = 0;
  Fd root(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() >= 0) {
    if (auto text = read_at(root.get(), "stat")) boot_seconds = parse_boot_time(*text).value_or(0);
  }
  facts.start_time_unix_ms =
      saturating_ms(boot_seconds, facts.start_time_ticks, ::sysconf(_SC_CLK_TCK));
  return facts;
}

std::vector<int32_t> list_process_ids(const std::filesystem::path& proc_root) {
  std::vector<int32_t> pids;
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace velk::platform
