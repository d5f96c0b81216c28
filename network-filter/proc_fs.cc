#include "network-filter/proc_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace velk::network_filter {
namespace {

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

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> ParseStatStartTime(std::string_view stat_text) {
  std::size_t close_paren = stat_text.rfind(')');
  if (close_paren == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_text.substr(close_paren + 1);
  // After ") " come fields 3, 4, ...; field 22 is the 20th of them.
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (start == i) break;
    ++field;
    if (field == 22) return ParseNumber<std::uint64_t>(rest.substr(start, i - start));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseSocketLink(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return ParseNumber<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::optional<std::uint64_t> ProcFs::StartTime(std::int32_t pid) const {
  auto text = ReadSmallFile(root_ + "/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  return ParseStatStartTime(*text);
}

std::optional<std::uint32_t> ProcFs::Uid(std::int32_t pid) const {
  struct stat st {};
  if (stat((root_ + "/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<std::string> ProcFs::ExePath(std::int32_t pid) const {
  char buffer[4096];
  ssize_t n =
      readlink((root_ + "/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer));
  if (n < 1 || static_cast<std::size_t>(n) >= sizeof(buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<ExeKey> ProcFs::ExeIdentity(std::int32_t pid) const {
  struct stat st {};
  if (stat((root_ + "/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return std::nullopt;
  return ExeKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int ProcFs::OpenExe(std::int32_t pid) const {
  return open((root_ + "/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<std::string> ProcFs::Name(std::int32_t pid) const {
  auto text = ReadSmallFile(root_ + "/" + std::to_string(pid) + "/comm", 64);
  if (!text) return std::nullopt;
  std::size_t end = text->find_first_of(std::string_view("\n\0", 2));
  if (end != std::string::npos) text->resize(end);
  if (text->empty()) return std::nullopt;
  return text;
}

std::vector<std::int32_t> ProcFs::ListPids() const {
  std::vector<std::int32_t> pids;
  DIR* dir = opendir(root_.c_str());
  if (!dir) return pids;
  while (dirent* entry = readdir(dir)) {
    if (auto pid = ParseNumber<std::int32_t>(entry->d_name); pid && *pid > 0) pids.push_back(*pid);
  }
  closedir(dir);
  return pids;
}

void ProcFs::ForEachSocketInode(std::int32_t pid,
                                const std::function<void(std::uint64_t)>& visit) const {
  const std::string fd_dir = root_ + "/" + std::to_string(pid) + "/fd";
  int dir_fd = open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return;
  }
  char link[64];
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = readlinkat(dir_fd, entry->d_name, link, sizeof(link));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(link)) continue;
    if (auto inode = ParseSocketLink(std::string_view(link, static_cast<std::size_t>(n)))) {
      visit(*inode);
    }
  }
  closedir(dir);
}

std::optional<platform::ProcessToken> ProcFs::TokenFor(std::int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  auto start = StartTime(pid);
  auto uid = Uid(pid);
  auto exe = ExeIdentity(pid);
  if (!start || !uid || !exe) return std::nullopt;
  return platform::ProcessToken{static_cast<std::uint32_t>(pid), *uid, *start, exe->dev, exe->ino};
}

}  // namespace velk::network_filter
