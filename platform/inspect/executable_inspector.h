#pragma once
// Facts about an executable on disk (who signed it and how, whether it carries the download
// mark, whether it runs with its owner's rights, which bundle it belongs to), cached while
// the file stays the same, so an inventory taken every few minutes costs one stat per
// program instead of a signature check. Not thread-safe: each owner uses its inspector from
// one serial queue. Also the small readers the in-application collectors share.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bundle/plist_value.h"
#include "platform/identity/code_identity.h"
#include "velk/v1/observation.pb.h"

namespace velk::platform::inspect {

// The download mark: the origin that browsers and download tools record on a file they
// fetched.
inline constexpr const char* kQuarantineAttribute = "user.xdg.origin.url";

class ExecutableInspector {
 public:
  static constexpr size_t kCacheLimit = 8192;
  static constexpr size_t kPropertyListLimit = 1'048'576;

  struct Timespec {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const Timespec&) const = default;
  };
  // What validates a cache entry, from stat (links followed).
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    Timespec modified;
    Timespec changed;
    bool operator==(const FileIdentity&) const = default;
  };
  struct BundleInfo {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> executablePath;
    bool operator==(const BundleInfo&) const = default;
  };

  explicit ExecutableInspector(
      std::shared_ptr<platform::identity::CodeIdentityResolver> resolver = nullptr);

  velk::v1::ExecutableFacts executableFacts(const std::string& path);
  // The facts of the file a process runs, opened through its executable link
  // (`/proc/<pid>/exe`) and reported under `path`, the name the process table gives it. The
  // file at `path` may be another one: a changed copy mounted over a packaged program in the
  // process's own mount namespace, or a program replaced since it started. Only when the
  // link cannot be opened (another user's process) is the file at `path` judged instead.
  velk::v1::ExecutableFacts runningExecutableFacts(const std::string& executableLink,
                                                   const std::string& path);
  std::optional<velk::v1::CodeSignature> codeSignature(
      const std::string& path, const std::optional<std::string>& identityPath = std::nullopt);
  BundleInfo bundleInfo(const std::string& bundlePath);

  // The uncached look-up behind codeSignature().
  std::optional<velk::v1::CodeSignature> readCodeSignature(const std::string& path);

  size_t factsCacheSize() const { return factsCache_.size(); }
  size_t signatureCacheSize() const { return signatureCache_.size(); }
  size_t bundleCacheSize() const { return bundleCache_.size(); }
  uint64_t signatureReads() const { return signatureReads_; }

 private:
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver_;
  std::unordered_map<std::string, std::pair<FileIdentity, velk::v1::ExecutableFacts>> factsCache_;
  std::unordered_map<std::string, std::pair<FileIdentity, velk::v1::ExecutableFacts>> runningCache_;
  std::unordered_map<std::string, std::pair<FileIdentity, std::optional<velk::v1::CodeSignature>>>
      signatureCache_;
  std::unordered_map<std::string, std::pair<std::optional<FileIdentity>, BundleInfo>> bundleCache_;
  uint64_t signatureReads_ = 0;
};

// The signature record of a code identity: trusted, unsigned or invalid; nothing when the
// code could not be judged.
std::optional<velk::v1::CodeSignature> codeSignatureOf(
    const platform::identity::CodeIdentity& code);

std::optional<std::pair<ExecutableInspector::FileIdentity, mode_t>> fileIdentity(
    const std::string& path);
std::optional<std::string> appBundlePath(const std::string& executablePath);
std::optional<std::string> processExecutablePath(pid_t pid);
std::optional<platform::PlistDict> readPropertyList(const std::string& path, uint64_t maxBytes);
std::optional<std::vector<std::string>> sortedDirectoryEntries(const std::string& path);
enum class DirectoryState { kListable, kMissing, kRefused };
DirectoryState directoryState(const std::string& path);

struct LaunchItemScan {
  std::vector<velk::v1::LaunchItem> items;
  int64_t unreadable = 0;
};
std::optional<LaunchItemScan> launchItems(
    const std::vector<std::pair<std::string, velk::v1::LaunchItemKind>>& folders,
    ExecutableInspector& inspector);

}  // namespace velk::platform::inspect
