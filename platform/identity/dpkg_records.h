#pragma once

// The signing status of programs we did not build, from the package manager's own records:
// a file a Debian package installed whose bytes still match the MD5 dpkg recorded is
// trusted (part of the platform), a package file whose bytes changed is invalid (the
// tampered system binary this check exists for), and anything else is unsigned.

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/identity/file_digest.h"
#include "platform/identity/file_key.h"

namespace velk::platform::identity {

enum class PackageFileStatus { kTrusted, kInvalid, kUnsigned };

struct PackageFileVerdict {
  PackageFileStatus status = PackageFileStatus::kUnsigned;
  std::string package;  // owning package (without architecture) when the file is listed
  bool operator==(const PackageFileVerdict&) const = default;
};

inline constexpr size_t kMaxMd5sumsFileBytes = 32u << 20;
inline constexpr size_t kMaxIndexedPackageFiles = 4'000'000;
inline constexpr size_t kMaxVerdictCacheEntries = 8192;

// One line of a .md5sums file: "<32 hex>  <path without leading slash>". Nothing for a
// malformed line.
struct Md5sumsLine {
  Md5Digest md5;
  std::string path;  // absolute, with the leading slash restored
};
std::optional<Md5sumsLine> parse_md5sums_line(std::string_view line);

class DpkgRecords {
 public:
  // `info_dir` is dpkg's info folder; tests hand in a folder of their own records.
  explicit DpkgRecords(std::string info_dir = "/var/lib/dpkg/info");

  // Verdict for the file at `path` (an absolute path, as /proc/<pid>/exe gives it).
  PackageFileVerdict verify(const std::string& path);
  // Same for a file already opened; `st` is its fstat. `path` names it for the lookup.
  PackageFileVerdict verify_open_file(int fd, const struct stat& st, const std::string& path);

  // How many times a file's bytes were hashed (the cache's effect shows in tests).
  uint64_t hash_count() const;

 private:
  struct Entry {
    Md5Digest md5;
    std::string package;
  };
  struct CacheKey {
    FileKey file;
    std::string path;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const {
      return FileKeyHash()(key.file) ^ std::hash<std::string>()(key.path);
    }
  };

  void refresh_index_locked();
  const Entry* lookup_locked(const std::string& path, const struct stat& st,
                             std::string* listed_path);

  const std::string info_dir_;
  mutable std::mutex mutex_;
  bool indexed_ = false;
  int64_t indexed_mtime_sec_ = 0;
  int64_t indexed_mtime_nsec_ = 0;
  std::unordered_map<std::string, Entry> index_;
  std::unordered_map<CacheKey, PackageFileVerdict, CacheKeyHash> cache_;
  uint64_t hash_count_ = 0;
};

}  // namespace velk::platform::identity
