#include "network-filter/connect_namer.h"

#include "platform/process/process_token.h"

namespace velk::network_filter {
namespace {

// No process starts at time 0, so a token built here never names a process that runs.
constexpr std::uint64_t kGoneStartTime = 0;
constexpr std::uint32_t kUnknownUid = 0xffffffffu;

}  // namespace

NamedConnect ConnectNamer::Remembered(std::string token, const ResolvedProcess& known,
                                      const std::string& comm) {
  NamedConnect named{std::move(token), known};
  // The kernel's name of this very process, when the hook gave one.
  if (!comm.empty()) named.process->process_name = comm;
  resolver_.Remember(named.token, *named.process);
  return named;
}

NamedConnect ConnectNamer::Name(const RawConnect& raw) {
  const bool hooked = raw.start_time != 0;
  const auto hook_token = [&] {
    return platform::encode_process_token(
        platform::ProcessToken{raw.tgid, raw.uid, raw.start_time, raw.exe.dev, raw.exe.ino});
  };
  // The common case under load: an executable already known, a token the hook captured.
  if (hooked) {
    if (const ResolvedProcess* known = Cached(raw.exe)) {
      return Remembered(hook_token(), *known, raw.comm);
    }
  }
  auto token = proc_.TokenFor(static_cast<std::int32_t>(raw.tgid));
  // Without the hook's start time only the executable can be compared.
  if (token &&
      platform::token_names(*token, hooked ? raw.start_time : token->start_time, raw.exe)) {
    std::string bytes = platform::encode_process_token(*token);
    // Resolved now, while the process runs, and kept for its executable's later reports.
    ResolvedProcess resolved = resolver_.ProcessForToken(bytes);
    if (resolved.path.signed_path) {
      Keep(raw.exe, resolved, Witness{static_cast<std::int32_t>(token->pid), token->start_time});
      return NamedConnect{std::move(bytes), std::move(resolved)};
    }
    if (const std::optional<ResolvedProcess> known = Known(raw.exe)) {
      // It ended between the two reads: named as a gone process, under its own token.
      return Remembered(std::move(bytes), *known, {});
    }
    return NamedConnect{std::move(bytes), std::move(resolved)};
  }
  // Gone, or its id now names another process: the executable the hook saw decides.
  const std::optional<ResolvedProcess> known = Known(raw.exe);
  if (!known) return {};
  if (hooked) return Remembered(hook_token(), *known, raw.comm);
  platform::ProcessToken gone{raw.tgid, kUnknownUid, kGoneStartTime, raw.exe.dev, raw.exe.ino};
  return Remembered(platform::encode_process_token(gone), *known, raw.comm);
}

void ConnectNamer::NoteExec(const RawConnect& exec) {
  if (!exec.exec_path || exec.exec_path->empty() || exec.exec_path->front() != '/') return;
  if (Cached(exec.exe)) return;
  // Only the name is kept; the file is judged when a connect needs it, if ever.
  if (started_as_.size() >= kCacheLimit) started_as_.clear();
  started_as_.insert_or_assign(exec.exe, *exec.exec_path);
}

const ResolvedProcess* ConnectNamer::Cached(const ExeKey& exe) {
  auto known = by_exe_.find(exe);
  if (known == by_exe_.end()) return nullptr;
  // One look at the file, no read of /proc: the same version at the same path is the very
  // file that runs (no two live files share an inode), and what was judged of it still holds.
  const std::optional<FileKey> now = proc_.FileVersion(*known->second.process.path.signed_path);
  if (now && *now == known->second.version) return &known->second.process;
  // Its path leads elsewhere (renamed over by an upgrade, or only seen from another mount
  // namespace): the process it was found running vouches for it while it still runs it.
  if (StillRuns(known->second)) return &known->second.process;
  by_exe_.erase(known);
  return nullptr;
}

bool ConnectNamer::StillRuns(const KnownExe& known) const {
  if (!known.witness) return false;
  const std::optional<ProcFs::RunningFile> running = proc_.RunningExe(known.witness->pid);
  if (!running) return false;
  const FileKey& then = known.version;
  const FileKey& now = running->version;
  // A file's inode is not handed to another file while a process runs it, so the same
  // inode in the same process has been this file all along; its content must be as judged.
  // Its change time moves when its last name goes, and only then may it differ.
  if (now.device != then.device || now.inode != then.inode || now.size != then.size ||
      now.mtime_sec != then.mtime_sec || now.mtime_nsec != then.mtime_nsec) {
    return false;
  }
  if (!running->unlinked &&
      (now.ctime_sec != then.ctime_sec || now.ctime_nsec != then.ctime_nsec)) {
    return false;
  }
  // Read after the file: the same start time now means the file above was this process's,
  // not that of a new process that took its id.
  return proc_.StartTime(known.witness->pid) == known.witness->start_time;
}

void ConnectNamer::Keep(const ExeKey& exe, const ResolvedProcess& resolved,
                        std::optional<Witness> witness) {
  std::optional<FileKey> version;
  if (witness) {
    // The file the process runs, not what its path leads to now: seen from another mount
    // namespace, or replaced meanwhile, the path names something else or nothing.
    const std::optional<ProcFs::RunningFile> running = proc_.RunningExe(witness->pid);
    if (running && proc_.StartTime(witness->pid) == witness->start_time) version = running->version;
  } else {
    version = proc_.FileVersion(*resolved.path.signed_path);
  }
  // A file that is not this executable (replaced meanwhile) cannot vouch for it later: not
  // kept.
  if (!version || version->device != exe.dev || version->inode != exe.ino) return;
  if (by_exe_.size() >= kCacheLimit) by_exe_.clear();
  by_exe_.insert_or_assign(exe, KnownExe{resolved, *version, witness});
}

std::optional<ResolvedProcess> ConnectNamer::Known(const ExeKey& exe) {
  if (const ResolvedProcess* cached = Cached(exe)) return *cached;
  std::string path;
  if (auto started = started_as_.find(exe); started != started_as_.end()) {
    path = started->second;
    started_as_.erase(started);
  } else if (exec_names_) {
    path = exec_names_(exe).value_or(std::string());
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The name counts only while it still leads to this very executable.
  ResolvedProcess resolved = resolver_.ResolveFile(path, exe);
  if (!resolved.path.signed_path) return std::nullopt;
  Keep(exe, resolved, std::nullopt);
  return resolved;
}

}  // namespace velk::network_filter
