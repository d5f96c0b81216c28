#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "network-filter/connect_guard.h"
#include "network-filter/exe_key.h"
#include "network-filter/proc_fs.h"
#include "network-filter/source_process_resolver.h"

namespace velk::network_filter {

// Names the program of each connect the kernel hook reports. The caller is read from /proc
// while it still runs; a process that is already gone when its report is read (a burst of
// short connections from a program that exits at once) is named after the last process seen
// running the same executable, which the hook captured at the connect itself (device and
// inode), so its flows keep their program.
// Used from one thread (the filter's hook reader).
class ConnectNamer {
 public:
  static constexpr std::size_t kCacheLimit = 4096;

  ConnectNamer(const ProcFs& proc, SourceProcessResolver& resolver)
      : proc_(proc), resolver_(resolver) {}

  // The process token of the flow `raw` opened, with its identity known to the resolver;
  // empty when its program cannot be named.
  std::string TokenFor(const RawConnect& raw);

 private:
  const ProcFs& proc_;
  SourceProcessResolver& resolver_;
  std::unordered_map<ExeKey, ResolvedProcess, ExeKeyHash> by_exe_;
};

}  // namespace velk::network_filter
