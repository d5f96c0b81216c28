/*
 * Checks files on disk against the MD5 sums that dpkg keeps for installed packages. verify opens a
 * path and passes the descriptor to verify_open_file, which refreshes the index if the dpkg folder
 * changed, tries the verdict cache, and otherwise looks the path up and hashes the content. The
 * index, the cache and the hash counter share one mutex; methods ending in _locked expect it to be
 * held already.
 */
#include "platform/identity/dpkg_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace velk::platform::identity {
namespace {

constexpr std::string_view kSuffix = ".md5sums";

// Top-level folders that merged-/usr systems fold into /usr; dpkg may record either form.
constexpr std::string_view kMergedFolders[] = {"bin/",   "sbin/",  "lib/",
                                               "lib32/", "lib64/", "libx32/"};

// Fails on symbolic links, on anything but a regular file, and on content over the limit. After a
// failure the output may hold old or partial text and must not be used.
bool read_bounded(int dir_fd, const char* name, size_t limit, std::string* out) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
  out->clear();
  char buffer[1 << 16];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // Checked again while reading, because the file can grow after fstat reported its size.
    if (out->size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// Maps in both directions: "/usr/bin/ls" gives "/bin/ls" and "/bin/ls" gives "/usr/bin/ls", while
// "/usr/share/x" gives nothing. The path must not be empty, since substr(1) would throw;
// verify_open_file ensures that.
std::vector<std::string> alias_paths(const std::string& path) {
  std::vector<std::string> aliases;
  std::string_view view = path;
  for (std::string_view folder : kMergedFolders) {
    if (view.starts_with("/usr/") && view.substr(5).starts_with(folder)) {
      aliases.push_back(std::string(view.substr(4)));
    } else if (view.substr(1).starts_with(folder) && view.starts_with("/")) {
      aliases.push_back("/usr" + path);
    }
  }
  return aliases;
}

}  // namespace

// Expects 32 hexadecimal digits, two spaces and a path. The path usually has no leading slash, so
// "usr/bin/ls" becomes "/usr/bin/ls" to match the absolute paths that are looked up.
std::optional<Md5sumsLine> parse_md5sums_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The shortest valid line has 35 characters; testing the length first is what permits indexing
  // positions 32 and 33.
  if (line.size() < 32 + 2 + 1 || line[32] != ' ' || line[33] != ' ') return std::nullopt;
  Md5sumsLine parsed;
  if (!from_hex(line.substr(0, 32), parsed.md5.data(), parsed.md5.size())) return std::nullopt;
  std::string_view path = line.substr(34);
  while (path.starts_with("/")) path.remove_prefix(1);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  parsed.path = "/" + std::string(path);
  return parsed;
}

DpkgRecords::DpkgRecords(std::string info_dir) : info_dir_(std::move(info_dir)) {}

uint64_t DpkgRecords::hash_count() const {
  std::lock_guard lock(mutex_);
  return hash_count_;
}

// The caller must hold mutex_. This may empty both maps, so pointers into the index from before
// the call are no longer valid.
void DpkgRecords::refresh_index_locked() {
  struct stat st {};
  if (stat(info_dir_.c_str(), &st) != 0) {
    index_.clear();
    cache_.clear();
    indexed_ = false;
    return;
  }
  if (indexed_ && st.st_mtim.tv_sec == indexed_mtime_sec_ &&
      st.st_mtim.tv_nsec == indexed_mtime_nsec_) {
    return;
  }
  // Installing or removing a package rewrites files in this folder, which changes its
  // modification time; only then is the whole index read again.
  index_.clear();
  // Cached verdicts were drawn from the old index, including those for unlisted paths, so they go
  // together with it.
  cache_.clear();
  indexed_ = true;
  // The time is taken before the folder is read. A change during the reading leaves a newer time
  // on the folder, and the next call builds the index again.
  indexed_mtime_sec_ = st.st_mtim.tv_sec;
  indexed_mtime_nsec_ = st.st_mtim.tv_nsec;
  int dir_fd = open(info_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  // On success the stream owns dir_fd and closedir closes it; only on failure must it be closed by
  // hand.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) names.emplace_back(name);
  }
  std::string text;
  for (const auto& name : names) {
    if (!read_bounded(dirfd(dir), name.c_str(), kMaxMd5sumsFileBytes, &text)) continue;
    std::string package = name.substr(0, name.size() - kSuffix.size());
    // Multi-arch packages carry the architecture in the file name: "libc6:amd64.md5sums" yields
    // the package "libc6".
    if (auto colon = package.find(':'); colon != std::string::npos) package.resize(colon);
    size_t start = 0;
    // The cap bounds memory; once it is reached, further lines are not added.
    while (start < text.size() && index_.size() < kMaxIndexedPackageFiles) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (auto line = parse_md5sums_line(std::string_view(text).substr(start, end - start))) {
        // If two packages list the same path, the one read later replaces the earlier entry.
        index_.insert_or_assign(std::move(line->path), Entry{line->md5, package});
      }
      start = end + 1;
    }
  }
  closedir(dir);
}

// Tries the exact path before its alias. The result points into index_, so it is valid only while
// the lock is held and the index is not rebuilt.
const DpkgRecords::Entry* DpkgRecords::lookup_locked(const std::string& path, const struct stat& st,
                                                     std::string* listed_path) {
  if (auto it = index_.find(path); it != index_.end()) {
    *listed_path = path;
    return &it->second;
  }
  // /usr/bin/ls may be recorded as /bin/ls; the alias counts only when it is this very file.
  for (const auto& alias : alias_paths(path)) {
    auto it = index_.find(alias);
    if (it == index_.end()) continue;
    struct stat alias_st {};
    // stat follows links, so on a system where /bin links to /usr/bin both spellings give the same
    // device and inode.
    if (stat(alias.c_str(), &alias_st) == 0 && alias_st.st_dev == st.st_dev &&
        alias_st.st_ino == st.st_ino) {
      *listed_path = alias;
      return &it->second;
    }
  }
  return nullptr;
}

PackageFileVerdict DpkgRecords::verify(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  PackageFileVerdict verdict;
  if (fstat(fd, &st) == 0) verdict = verify_open_file(fd, st, path);
  close(fd);
  return verdict;
}

// The descriptor and st must belong to the same file, and path must be absolute. The lock is held
// through the hashing, so concurrent calls run one after another.
PackageFileVerdict DpkgRecords::verify_open_file(int fd, const struct stat& st,
                                                 const std::string& path) {
  if (!S_ISREG(st.st_mode) || path.empty() || path[0] != '/') return {};
  std::lock_guard lock(mutex_);
  // Has to precede the cache lookup, which could otherwise return a verdict based on an outdated
  // index.
  refresh_index_locked();
  CacheKey key{FileKey::of(st), path};
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  PackageFileVerdict verdict;
  std::string listed_path;
  if (const Entry* entry = lookup_locked(path, st, &listed_path)) {
    verdict.package = entry->package;
    ++hash_count_;
    // A listed file we cannot read to the end cannot be vouched for, but it has not been
    // shown to be changed either.
    if (auto md5 = md5_of_fd(fd)) {
      verdict.status =
          *md5 == entry->md5 ? PackageFileStatus::kTrusted : PackageFileStatus::kInvalid;
    }
  }
  // A full cache is emptied as a whole; the cost is hashing files again, not a different answer.
  if (cache_.size() >= kMaxVerdictCacheEntries) cache_.clear();
  cache_.emplace(std::move(key), verdict);
  return verdict;
}

}  // namespace velk::platform::identity
