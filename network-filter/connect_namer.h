#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "network-filter/connect_guard.h"
#include "network-filter/proc_fs.h"
#include "network-filter/source_process_resolver.h"

namespace velk::network_filter {

// A connect's program: its process token and, when its program is known, its identity,
// resolved once here so that the flow keeps it whatever later happens to the process or to
// the resolver's cache.
struct NamedConnect {
  std::string token;  // empty when the program cannot be named
  std::optional<ResolvedProcess> process;
};

// Names the program of each connect the kernel hook reports. The hook captures the caller's
// token (process id, start time, user, executable's device and inode) and its name, so a
// connect of an executable already known costs no read of /proc at all while its path still
// leads to it: its identity comes from the cache by (device, inode). The first connect of an
// executable is read from /proc while its process still runs; a process that is already gone when
// its report is read (a burst of short connections from a program that exits at once) is named
// after the last process seen running the same executable or, for a program never seen running,
// after the file it was started by (from the exec tracepoint's names) when that file is still this
// executable; so its flows keep their program.
// A name is kept with the version of the file it was found for (FileKey), read through the
// process that ran it, and is used only while that file is certainly still the one the inode
// holds: once a file is deleted, the file system hands its inode number to the next new
// file, which must be named as itself, not after the program it replaced. Either the name's
// path still leads to that very version, or the process it was found running still runs it
// (a running file's inode is never handed on; two reads of /proc): so a program renamed over
// by an upgrade, and one seen only in another mount namespace, keep naming the processes they
// fork, also those gone before their reports. A name neither vouches for is dropped, and its
// executable named afresh.
// Used from one thread (the filter's hook reader).
class ConnectNamer {
 public:
  static constexpr std::size_t kCacheLimit = 4096;
  // The file name an executable was last started by, as the exec tracepoint saw it.
  using ExecNames = std::function<std::optional<std::string>(const ExeKey&)>;

  ConnectNamer(const ProcFs& proc, SourceProcessResolver& resolver, ExecNames exec_names = {})
      : proc_(proc), resolver_(resolver), exec_names_(std::move(exec_names)) {}

  // The process token of the flow `raw` opened and its identity, also made known to the
  // resolver; an empty token when its program cannot be named.
  NamedConnect Name(const RawConnect& raw);
  std::string TokenFor(const RawConnect& raw) { return Name(raw).token; }
  // Keeps the name an exec report says its executable was started by (absolute names only).
  void NoteExec(const RawConnect& exec);

 private:
  // The process an executable was found running: its id and start time.
  struct Witness {
    std::int32_t pid = 0;
    std::uint64_t start_time = 0;
  };
  struct KnownExe {
    ResolvedProcess process;
    FileKey version;
    std::optional<Witness> witness;  // none: named from its file, not from a process
  };
  // The cached identity of `exe`, only while its file is still the version it was found for.
  const ResolvedProcess* Cached(const ExeKey& exe);
  // True while the process `known` was found running still runs that very file.
  bool StillRuns(const KnownExe& known) const;
  // Caches `resolved` for `exe` when the file it was found for is that very executable now:
  // the file `witness` runs, or without one the file its path leads to.
  void Keep(const ExeKey& exe, const ResolvedProcess& resolved, std::optional<Witness> witness);
  std::optional<ResolvedProcess> Known(const ExeKey& exe);
  NamedConnect Remembered(std::string token, const ResolvedProcess& known, const std::string& comm);

  const ProcFs& proc_;
  SourceProcessResolver& resolver_;
  ExecNames exec_names_;
  std::unordered_map<ExeKey, KnownExe, ExeKeyHash> by_exe_;
  std::unordered_map<ExeKey, std::string, ExeKeyHash> started_as_;
};

}  // namespace velk::network_filter
