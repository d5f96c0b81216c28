#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "network-filter/code_facts.h"
#include "network-filter/proc_fs.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {

// Where a flow's executable path came from. `signed_path` is the verified one: read while the
// token's process (same id, same start time) still ran the token's executable (same device
// and inode). `by_process_id` is only looked up when that verification fails.
struct SourceProcessPath {
  std::optional<std::string> signed_path;
  std::optional<std::string> by_process_id;
  bool operator==(const SourceProcessPath&) const = default;
};

struct ResolvedProcess {
  SourceProcessPath path;
  std::optional<std::string> process_name;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  velk::v1::SigningStatus signing_status = velk::v1::SIGNING_STATUS_UNSPECIFIED;
  velk::v1::SignatureKind signature_kind = velk::v1::SIGNATURE_KIND_UNSPECIFIED;
  bool is_velk = false;
  bool operator==(const ResolvedProcess&) const = default;

  velk::macos::v1::CapturedProcessIdentity CapturedIdentity() const;
};

// Turns process tokens into identities, cached per token bytes. Thread-safe: the lock guards
// only the cache and is never held while /proc is read.
class SourceProcessResolver {
 public:
  static constexpr std::size_t kCacheLimit = 4096;

  // `code` judges executables (signing status, kind, identifier, team, whether it is the
  // application); without it those stay unspecified. `own_app` is the application's
  // executable as configured, also recognised as the application.
  SourceProcessResolver(const ProcFs& proc, std::optional<ExeKey> own_app,
                        CodeFactsSource* code = nullptr);

  ResolvedProcess ProcessForToken(std::string_view token);
  // Makes `token` resolve to `process`: for a process already gone, named from what was
  // known of its executable.
  void Remember(std::string_view token, ResolvedProcess process);
  // The uncached resolution behind it.
  ResolvedProcess Resolve(std::string_view token) const;
  // The identity of a program no longer running, from the file `path` names, which must be
  // the executable `exe` (nothing is set otherwise). Its process name is what the kernel
  // names a program started by that path: the file name's first 15 bytes.
  ResolvedProcess ResolveFile(const std::string& path, const ExeKey& exe) const;

  std::size_t CacheSize() const;

 private:
  const ProcFs& proc_;
  const std::optional<ExeKey> own_app_;
  CodeFactsSource* const code_;
  platform::Logger logger_{std::string(platform::identity::kIdentifierNetworkFilter), "Identity"};
  mutable std::mutex lock_;
  std::unordered_map<std::string, ResolvedProcess> processes_by_token_;
};

}  // namespace velk::network_filter
