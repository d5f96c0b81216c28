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
      Keep(raw.exe, resolved);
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
  by_exe_.erase(known);
  return nullptr;
}

void ConnectNamer::Keep(const ExeKey& exe, const ResolvedProcess& resolved) {
  const std::optional<FileKey> version = proc_.FileVersion(*resolved.path.signed_path);
  // A path that no longer leads to this executable (replaced meanwhile, or seen from another
  // mount namespace) cannot vouch for it later: not kept.
  if (!version || version->device != exe.dev || version->inode != exe.ino) return;
  if (by_exe_.size() >= kCacheLimit) by_exe_.clear();
  by_exe_.insert_or_assign(exe, KnownExe{resolved, *version});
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
  Keep(exe, resolved);
  return resolved;
}

}  // namespace velk::network_filter
