#include "network-filter/source_process_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"

namespace velk::network_filter {

velk::macos::v1::CapturedProcessIdentity ResolvedProcess::CapturedIdentity() const {
  velk::macos::v1::CapturedProcessIdentity identity;
  if (path.signed_path) {
    identity.set_executable_path(*path.signed_path);
  } else if (path.by_process_id) {
    identity.set_executable_path(*path.by_process_id);
  }
  if (process_name) identity.set_process_name(*process_name);
  if (signing_identifier) identity.set_signing_identifier(*signing_identifier);
  if (team_identifier) identity.set_team_identifier(*team_identifier);
  identity.set_signing_status(signing_status);
  identity.set_identified_by_audit_token(path.signed_path.has_value());
  identity.set_signature_kind(signature_kind);
  return identity;
}

SourceProcessResolver::SourceProcessResolver(const ProcFs& proc, std::optional<ExeKey> own_app,
                                             CodeFactsSource* code)
    : proc_(proc), own_app_(own_app), code_(code) {}

ResolvedProcess SourceProcessResolver::ProcessForToken(std::string_view token) {
  std::string key(token);
  {
    std::lock_guard lock(lock_);
    auto found = processes_by_token_.find(key);
    if (found != processes_by_token_.end()) return found->second;
  }
  ResolvedProcess resolved = Resolve(token);
  if (!resolved.path.signed_path) {
    logger_.debug("Could not read the code signature of a flow's process");
  }
  std::lock_guard lock(lock_);
  if (processes_by_token_.size() >= kCacheLimit) processes_by_token_.clear();
  processes_by_token_.insert_or_assign(std::move(key), resolved);
  return resolved;
}

void SourceProcessResolver::Remember(std::string_view token, ResolvedProcess process) {
  std::lock_guard lock(lock_);
  if (processes_by_token_.size() >= kCacheLimit) processes_by_token_.clear();
  processes_by_token_.insert_or_assign(std::string(token), std::move(process));
}

ResolvedProcess SourceProcessResolver::Resolve(std::string_view token_bytes) const {
  ResolvedProcess resolved;
  auto token = platform::decode_process_token(token_bytes);
  auto pid = platform::token_pid(token_bytes);
  if (!token || !pid) return resolved;
  const ExeKey token_exe{token->exe_device, token->exe_inode};
  // A process id that now names another process (a different start time) tells nothing
  // about the token's process: nothing is taken from it.
  auto start = proc_.StartTime(*pid);
  if (!start || *start != token->start_time) return resolved;
  resolved.process_name = proc_.Name(*pid);
  auto exe_path = proc_.ExePath(*pid);
  auto exe_key = proc_.ExeIdentity(*pid);
  bool verified = exe_path && exe_key && platform::token_names(*token, *start, *exe_key);
  if (verified && platform::names_removed_file(*exe_path)) {
    // A program whose file was deleted or renamed over (a package upgrade) while it runs: the
    // kernel names the file where it was last linked, and that is its path, but only when the
    // file has truly no name left; a file that is still linked somewhere (another hard link,
    // or a file whose own name ends so) could be named at a path it never had.
    const std::optional<ProcFs::RunningFile> running = proc_.RunningExe(*pid);
    verified = running && running->unlinked && running->version.device == token_exe.dev &&
               running->version.inode == token_exe.ino;
    if (verified) exe_path = platform::without_deleted_suffix(*exe_path);
  }
  if (verified) {
    resolved.path.signed_path = exe_path;
    resolved.is_velk = own_app_.has_value() && *own_app_ == *exe_key;
    if (code_) {
      // Judge the very file the token names: the descriptor must still be that inode.
      int fd = proc_.OpenExe(*pid);
      struct stat st {};
      if (fd >= 0 && fstat(fd, &st) == 0 && ExeKey::of(st) == token_exe) {
        CodeFacts facts = code_->Examine(fd, *exe_path);
        resolved.signing_status = facts.signing_status;
        resolved.signature_kind = facts.signature_kind;
        resolved.signing_identifier = facts.signing_identifier;
        resolved.team_identifier = facts.team_identifier;
        resolved.is_velk = resolved.is_velk || facts.is_velk;
      }
      if (fd >= 0) close(fd);
    }
  } else if (exe_path) {
    resolved.path.by_process_id = exe_path;
  }
  return resolved;
}

ResolvedProcess SourceProcessResolver::ResolveFile(const std::string& path,
                                                   const ExeKey& exe) const {
  ResolvedProcess resolved;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return resolved;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(ExeKey::of(st) == exe)) {
    close(fd);
    return resolved;
  }
  // Named as a running process's executable is: the file itself, not a link on the way.
  std::string name = path;
  std::array<char, 4096> target{};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(self.c_str(), target.data(), target.size());
  if (n > 0 && static_cast<std::size_t>(n) < target.size() && target[0] == '/') {
    name.assign(target.data(), static_cast<std::size_t>(n));
  }
  resolved.path.signed_path = name;
  resolved.process_name = std::filesystem::path(path).filename().string().substr(0, 15);
  resolved.is_velk = own_app_.has_value() && *own_app_ == exe;
  if (code_) {
    CodeFacts facts = code_->Examine(fd, name);
    resolved.signing_status = facts.signing_status;
    resolved.signature_kind = facts.signature_kind;
    resolved.signing_identifier = facts.signing_identifier;
    resolved.team_identifier = facts.team_identifier;
    resolved.is_velk = resolved.is_velk || facts.is_velk;
  }
  close(fd);
  return resolved;
}

std::size_t SourceProcessResolver::CacheSize() const {
  std::lock_guard lock(lock_);
  return processes_by_token_.size();
}

}  // namespace velk::network_filter
