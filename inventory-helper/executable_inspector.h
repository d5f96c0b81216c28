#pragma once

// Executable facts of a path (signature, download mark, set-user-id) with a cache that stays
// valid while the file does not change, so an inventory taken every few minutes judges each
// program once. On Linux the signature comes from the code identity (our manifest, or the
// package records) and the download mark is the origin attribute browsers set on downloads.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/identity/code_identity.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

// What validates a cache entry: the file as `stat` sees it (links followed).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_sec = 0, modified_nsec = 0;
  int64_t changed_sec = 0, changed_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityAndMode {
  FileIdentity identity;
  mode_t mode = 0;
};
std::optional<FileIdentityAndMode> file_identity(const std::string& path);

// The signature record of a code identity: trusted, unsigned or invalid; nothing when the
// file could not be judged at all.
std::optional<velk::v1::CodeSignature> code_signature_of(
    const platform::identity::CodeIdentity& code);

class ExecutableInspector {
 public:
  // Entries per cache before it is emptied whole.
  static constexpr size_t kCacheLimit = 8192;

  explicit ExecutableInspector(
      std::shared_ptr<platform::identity::CodeIdentityResolver> resolver = nullptr);

  // Not thread-safe: each owner uses its inspector from one serial queue.
  velk::v1::ExecutableFacts executable_facts(const std::string& path);
  std::optional<velk::v1::CodeSignature> code_signature(const std::string& path);

  size_t facts_cache_size() const { return facts_cache_.size(); }
  // Signature checks done (cache misses), for tests of the cache.
  uint64_t signature_reads() const { return signature_reads_; }

 private:
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver_;
  std::unordered_map<std::string, std::pair<FileIdentity, velk::v1::ExecutableFacts>> facts_cache_;
  std::unordered_map<std::string, std::pair<FileIdentity, std::optional<velk::v1::CodeSignature>>>
      signature_cache_;
  uint64_t signature_reads_ = 0;
};

}  // namespace velk::inventory
