#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/identity/file_key.h"
#include "platform/process/exe_key.h"
#include "platform/process/process_token.h"

namespace velk::network_filter {

using platform::ExeKey;
using platform::ExeKeyHash;
using platform::identity::FileKey;

// The process table, and the files its programs run, as the filter reads them. Every read is
// bounded; a process that is gone simply yields nothing. Virtual so that tests can count and script
// the lookups.
class ProcFs {
 public:
  explicit ProcFs(std::string root = "/proc") : root_(std::move(root)) {}
  virtual ~ProcFs() = default;

  // The start time in <root>/<pid>/stat, read after the last ')' so a name with spaces or
  // parentheses cannot shift the fields.
  virtual std::optional<std::uint64_t> StartTime(std::int32_t pid) const;
  virtual std::optional<std::uint32_t> Uid(std::int32_t pid) const;
  // The link text of <root>/<pid>/exe (at most 4,096 bytes).
  virtual std::optional<std::string> ExePath(std::int32_t pid) const;
  virtual std::optional<ExeKey> ExeIdentity(std::int32_t pid) const;
  // <root>/<pid>/exe opened for reading (the file itself, even when renamed or deleted); -1
  // when it cannot be opened. The caller closes it.
  virtual int OpenExe(std::int32_t pid) const;
  // <root>/<pid>/comm without its newline (at most 64 bytes).
  virtual std::optional<std::string> Name(std::int32_t pid) const;

  // The version of the file `path` names now (links followed); nothing when it cannot be read.
  virtual std::optional<FileKey> FileVersion(const std::string& path) const;

  // The file a process runs, reached through the kernel's own reference to it
  // (<root>/<pid>/exe), which holds in any mount namespace and after the file's last name
  // went: its version, and whether it has no name left (deleted, or renamed over).
  struct RunningFile {
    FileKey version;
    bool unlinked = false;
    bool operator==(const RunningFile&) const = default;
  };
  virtual std::optional<RunningFile> RunningExe(std::int32_t pid) const;

  // The executables every process runs now; nothing when the process table cannot be read
  // whole (out of descriptors or memory), since what runs a file is then not known, which is
  // not "nothing runs it". A process that may not be looked at is passed over.
  virtual std::optional<std::unordered_set<ExeKey, ExeKeyHash>> RunningExecutables() const;

  // The token of a running process, or nothing when any part of it cannot be read.
  std::optional<platform::ProcessToken> TokenFor(std::int32_t pid) const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace velk::network_filter
