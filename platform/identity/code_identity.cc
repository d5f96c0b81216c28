#include "platform/identity/code_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/identity/peer_process.h"
#include "platform/process/process_facts.h"

namespace velk::platform::identity {
namespace {

constexpr size_t kMaxDigestCacheEntries = 8192;

std::string file_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// First argument of a process, for the one case where its executable link is closed to us.
std::optional<std::string> first_argument(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  ssize_t n;
  do {
    n = read(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  size_t end = text.find('\0');
  if (end == std::string::npos) return std::nullopt;
  text.resize(end);
  if (text.empty() || text[0] != '/') return std::nullopt;
  return text;
}

SigningInformation info_from_record(const ManifestRecord& record, const std::string& path) {
  SigningInformation info;
  info.identifier = record.identifier;
  if (!record.team_identifier.empty()) info.team_identifier = record.team_identifier;
  info.main_executable = path;
  info.flags = record.flags;
  info.entitlement_keys = record.entitlements;
  if (record.kind != SigningKind::kAdHoc) info.certificate_kind = record.kind;
  return info;
}

}  // namespace

CodeIdentityResolver::CodeIdentityResolver(CodeIdentityOptions options)
    : options_(std::move(options)), dpkg_(options_.dpkg_info_dir) {}

std::string CodeIdentityResolver::default_manifest_path(const std::string& executable_path) {
  const std::string folder = folder_of(without_deleted_suffix(executable_path));
  // bin/velk and libexec/velk/velk-*: the prefix is one or two folders up.
  const std::string candidates[] = {folder + "/../share/velk/code-signatures.json",
                                    folder + "/../../share/velk/code-signatures.json"};
  for (const auto& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return candidates[0];
}

std::shared_ptr<CodeIdentityResolver> CodeIdentityResolver::shared() {
  static const std::shared_ptr<CodeIdentityResolver> resolver = [] {
    CodeIdentityOptions options;
    if (auto self = read_own_executable_link()) {
      options.manifest_path = default_manifest_path(*self);
    }
    return std::make_shared<CodeIdentityResolver>(std::move(options));
  }();
  return resolver;
}

std::shared_ptr<const Manifest> CodeIdentityResolver::current_manifest() {
  std::lock_guard lock(mutex_);
  if (options_.manifest_path.empty()) {
    manifest_error_ = "no manifest configured";
    return nullptr;
  }
  struct stat st {};
  if (stat(options_.manifest_path.c_str(), &st) != 0) {
    manifest_.reset();
    manifest_key_.reset();
    manifest_error_ = "no manifest at " + options_.manifest_path;
    return nullptr;
  }
  FileKey key = FileKey::of(st);
  if (manifest_key_ && *manifest_key_ == key) return manifest_;
  // The build rewrites the manifest after each program is linked; read it again then.
  manifest_key_ = key;
  std::string error;
  auto loaded = load_manifest(options_.manifest_path, &error);
  manifest_ = loaded ? std::make_shared<const Manifest>(std::move(*loaded)) : nullptr;
  manifest_error_ = loaded ? std::string() : error;
  return manifest_;
}

std::string CodeIdentityResolver::manifest_error() {
  current_manifest();
  std::lock_guard lock(mutex_);
  return manifest_error_;
}

uint64_t CodeIdentityResolver::sha256_count() const {
  std::lock_guard lock(mutex_);
  return sha256_count_;
}

std::optional<Sha256Digest> CodeIdentityResolver::cached_sha256(int fd, const FileKey& key) {
  std::lock_guard lock(mutex_);
  if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  ++sha256_count_;
  auto digest = sha256_of_fd(fd);
  if (!digest) return std::nullopt;
  if (digests_.size() >= kMaxDigestCacheEntries) digests_.clear();
  digests_.emplace(key, *digest);
  return digest;
}

CodeIdentity CodeIdentityResolver::identity_of_open_file(int fd, const std::string& raw_path) {
  CodeIdentity identity;
  identity.path = without_deleted_suffix(raw_path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    identity.status = kCodeStatusStaticCodeNotFound;
    return identity;
  }
  auto digest = cached_sha256(fd, FileKey::of(st));
  if (auto manifest = current_manifest()) {
    const ManifestRecord* record = digest ? manifest->find_by_digest(*digest) : nullptr;
    if (record != nullptr) {
      identity.status = kCodeStatusValid;
      identity.info = info_from_record(*record, identity.path);
      return identity;
    }
    // A file that carries one of our names but not its bytes: a changed copy of our program.
    if ((record = manifest->find_by_file(file_name_of(identity.path))) != nullptr) {
      identity.status = kCodeStatusSignatureFailed;
      identity.info = info_from_record(*record, identity.path);
      return identity;
    }
  }
  // A running program whose file was since removed or replaced (a package upgrade) can no
  // longer be compared with the records, which describe the new file.
  if (st.st_nlink == 0 || identity.path != raw_path) {
    identity.status = kCodeStatusNotSigned;
    return identity;
  }
  PackageFileVerdict verdict = dpkg_.verify_open_file(fd, st, identity.path);
  switch (verdict.status) {
    case PackageFileStatus::kTrusted: {
      SigningInformation info;
      info.identifier = verdict.package;
      info.main_executable = identity.path;
      info.flags = 0;
      info.platform_identifier = 1;
      info.platform_anchor = true;
      identity.status = kCodeStatusValid;
      identity.info = std::move(info);
      break;
    }
    case PackageFileStatus::kInvalid: {
      SigningInformation info;
      info.identifier = verdict.package;
      info.main_executable = identity.path;
      identity.status = kCodeStatusSignatureFailed;
      identity.info = std::move(info);
      break;
    }
    case PackageFileStatus::kUnsigned:
      identity.status = kCodeStatusNotSigned;
      break;
  }
  return identity;
}

CodeIdentity CodeIdentityResolver::identity_of_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    CodeIdentity identity;
    identity.path = path;
    identity.status = kCodeStatusStaticCodeNotFound;
    return identity;
  }
  // A program named through links (vim -> /etc/alternatives/vim -> vim.basic) is judged as
  // the file the links lead to, which is the name its package and our manifest know; the
  // identity keeps the name it was asked for. The name is read from the open file itself,
  // so it is the file judged even if the links change meanwhile.
  std::string judged = read_proc_link("/proc/self/fd/" + std::to_string(fd)).value_or(path);
  if (judged.empty() || judged[0] != '/') judged = path;
  CodeIdentity identity = identity_of_open_file(fd, judged);
  close(fd);
  identity.path = path;
  return identity;
}

CodeIdentity CodeIdentityResolver::identity_of_self() {
  std::string path = read_own_executable_link().value_or(kOwnExecutableLink);
  int fd = open(kOwnExecutableLink, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    CodeIdentity identity;
    identity.path = path;
    return identity;
  }
  CodeIdentity identity = identity_of_open_file(fd, path);
  close(fd);
  return identity;
}

CodeIdentity CodeIdentityResolver::identity_of_process(const PeerProcess& process) {
  CodeIdentity gone;
  gone.status = kCodeStatusNoSuchCode;
  if (process.pid <= 0 || !process.alive()) return gone;
  const std::string link = executable_link_of(process.pid);
  std::optional<std::string> path = read_proc_link(link);
  int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && process.uid == 0 && geteuid() != 0) {
    // An unprivileged caller may not follow a root process's executable link. A root peer
    // could defeat any check we make anyway, so its own first argument names the file.
    path = first_argument(process.pid);
    if (path) fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0 || !path) {
    if (fd >= 0) close(fd);
    return gone;
  }
  // The process must still be the one we pinned, or the file we opened may be another's.
  if (!process.alive()) {
    close(fd);
    return gone;
  }
  CodeIdentity identity = identity_of_open_file(fd, *path);
  close(fd);
  return identity;
}

CodeIdentity CodeIdentityResolver::identity_of_pid(pid_t pid) {
  auto process = process_of_pid(pid);
  if (!process) return CodeIdentity{};
  return identity_of_process(*process);
}

}  // namespace velk::platform::identity
