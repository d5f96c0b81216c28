#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "network-filter/connect_guard.h"
#include "network-filter/proc_fs.h"
#include "network-filter/source_process_resolver.h"

namespace velk::network_filter {

// Names the program of each connect the kernel hook reports. The caller is read from /proc
// while it still runs; a process that is already gone when its report is read (a burst of
// short connections from a program that exits at once) is named after the last process seen
// running the same executable, which the hook captured at the connect itself (device and
// inode), or, for a program never seen running, after the file it was started by when that
// file is still this executable; so its flows keep their program.
// Used from one thread (the filter's hook reader).
class ConnectNamer {
 public:
  static constexpr std::size_t kCacheLimit = 4096;

  ConnectNamer(const ProcFs& proc, SourceProcessResolver& resolver)
      : proc_(proc), resolver_(resolver) {}

  // The process token of the flow `raw` opened, with its identity known to the resolver;
  // empty when its program cannot be named.
  std::string TokenFor(const RawConnect& raw);
  // Keeps the name an exec report says its executable was started by (absolute names only).
  void NoteExec(const RawConnect& exec);

 private:
  const ResolvedProcess* Known(const ExeKey& exe);

  const ProcFs& proc_;
  SourceProcessResolver& resolver_;
  std::unordered_map<ExeKey, ResolvedProcess, ExeKeyHash> by_exe_;
  std::unordered_map<ExeKey, std::string, ExeKeyHash> started_as_;
};

}  // namespace velk::network_filter
