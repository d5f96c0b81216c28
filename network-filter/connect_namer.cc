#include "network-filter/connect_namer.h"

#include "platform/process/process_token.h"

namespace velk::network_filter {
namespace {

// No process starts at time 0, so a token built here never names a process that runs.
constexpr std::uint64_t kGoneStartTime = 0;
constexpr std::uint32_t kUnknownUid = 0xffffffffu;

}  // namespace

std::string ConnectNamer::TokenFor(const RawConnect& raw) {
  auto token = proc_.TokenFor(static_cast<std::int32_t>(raw.tgid));
  if (token && ExeKey{token->exe_device, token->exe_inode} == raw.exe) {
    std::string bytes = platform::encode_process_token(*token);
    // Resolved now, while the process runs, and kept for its executable's later reports.
    ResolvedProcess resolved = resolver_.ProcessForToken(bytes);
    if (resolved.path.signed_path) {
      if (by_exe_.size() >= kCacheLimit) by_exe_.clear();
      by_exe_.insert_or_assign(raw.exe, std::move(resolved));
    }
    return bytes;
  }
  // Gone, or its id now names another process: the executable the hook saw decides.
  auto known = by_exe_.find(raw.exe);
  if (known == by_exe_.end()) return {};
  platform::ProcessToken gone{raw.tgid, kUnknownUid, kGoneStartTime, raw.exe.dev, raw.exe.ino};
  std::string bytes = platform::encode_process_token(gone);
  resolver_.Remember(bytes, known->second);
  return bytes;
}

}  // namespace velk::network_filter
