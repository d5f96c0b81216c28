#pragma once

// Who a piece of code is: the identity of a file, of a running process or of ourselves,
// judged against our build's code-signature manifest and, for everything else, against the
// package manager's records. The result has the shape the collectors read from a code
// signature: a validity status plus signing information.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/identity/code_signature_manifest.h"
#include "platform/identity/code_status.h"
#include "platform/identity/dpkg_records.h"
#include "platform/identity/file_key.h"

namespace velk::platform::identity {

struct SigningInformation {
  std::optional<std::string> identifier;       // signing identifier (package name for platform)
  std::optional<std::string> team_identifier;  // only for our own team-signed programs
  std::optional<std::string> main_executable;  // path of the file that was judged
  std::optional<uint32_t> flags;               // code-signature flags (kCodeFlagAdHoc)
  std::optional<int64_t> platform_identifier;  // non-zero for intact platform files
  std::vector<std::string> entitlement_keys;   // ascending
  // What the certificate chain would have said: anchored in the platform itself, or a
  // certificate of the given kind. Read only by requirement checks.
  bool platform_anchor = false;
  std::optional<SigningKind> certificate_kind;

  bool operator==(const SigningInformation&) const = default;
};

struct CodeIdentity {
  CodeStatus status = kCodeStatusNoSuchCode;
  // Present whenever something claims the file (also when that claim failed its check).
  std::optional<SigningInformation> info;
  std::string path;  // the executable's path as the system names it
};

struct CodeIdentityOptions {
  // Empty: no manifest, so none of our programs is signed.
  std::string manifest_path;
  std::string dpkg_info_dir = "/var/lib/dpkg/info";
};

struct PeerProcess;

class CodeIdentityResolver {
 public:
  explicit CodeIdentityResolver(CodeIdentityOptions options);

  // The resolver of this process: manifest at share/velk/code-signatures.json beside the
  // running program's install or stage prefix (bin/ or libexec/velk/), dpkg's own records.
  static std::shared_ptr<CodeIdentityResolver> shared();
  // Where shared() looks for the manifest, given the running program's path.
  static std::string default_manifest_path(const std::string& executable_path);

  CodeIdentity identity_of_file(const std::string& path);
  // `fd` is an open executable; `path` names it (a trailing " (deleted)" is ignored).
  CodeIdentity identity_of_open_file(int fd, const std::string& path);
  CodeIdentity identity_of_self();
  // The executable the process runs now; the pidfd guards against a reused process id.
  CodeIdentity identity_of_process(const PeerProcess& process);
  CodeIdentity identity_of_pid(pid_t pid);

  // Why the manifest could not be used, empty when it loaded.
  std::string manifest_error();
  uint64_t sha256_count() const;

 private:
  std::shared_ptr<const Manifest> current_manifest();
  std::optional<Sha256Digest> cached_sha256(int fd, const FileKey& key);

  const CodeIdentityOptions options_;
  DpkgRecords dpkg_;
  mutable std::mutex mutex_;
  std::optional<FileKey> manifest_key_;
  std::shared_ptr<const Manifest> manifest_;
  std::string manifest_error_;
  std::unordered_map<FileKey, Sha256Digest, FileKeyHash> digests_;
  uint64_t sha256_count_ = 0;
};

}  // namespace velk::platform::identity
