#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network-filter/proc_fs.h"
#include "network-filter/task_runner.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/process/process_token.h"

namespace velk::network_filter::testing {

struct LoggedLine {
  std::string category;
  platform::LogLevel level;
  std::string line;
};

// Keeps every line, private arguments in full; installed for the life of the object.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::vector<LoggedLine> Lines() const;
  bool Contains(std::string_view line) const;

 private:
  std::shared_ptr<platform::CapturingLogSink> sink_;
};

// Delayed work that runs only when the test moves time on.
class ManualTaskRunner : public DelayedTaskRunner {
 public:
  void PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Moves time on by `ms` and runs what came due, in order.
  void Advance(std::int64_t ms);
  std::size_t pending() const { return tasks_.size(); }
  std::int64_t now_ms() const { return now_ms_; }

 private:
  std::int64_t now_ms_ = 0;
  std::multimap<std::int64_t, std::function<void()>> tasks_;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A scripted process table that counts its reads.
class FakeProcFs : public ProcFs {
 public:
  struct Process {
    std::uint64_t start_time = 0;
    std::uint32_t uid = 0;
    std::optional<std::string> exe_path;
    std::optional<ExeKey> exe;
    std::optional<std::string> name;
    std::optional<std::string> real_file;  // what OpenExe opens; nothing: it fails
    std::optional<RunningFile> running;    // what RunningExe gives: the file Add() made up
  };
  std::map<std::int32_t, Process> processes;
  // The files Add() made up, by path; any other path is looked up on the real file system.
  std::map<std::string, FileKey> files;
  mutable int reads = 0;

  // Adds a process running `path` (device 1, inode `ino`) and returns its token bytes. The
  // file is made up too: a new version of it when `path` named another inode before.
  std::string Add(std::int32_t pid, const std::string& path, std::uint64_t ino,
                  std::string name = "tool");

  // Adds a process running the real file at `path` (its true device and inode).
  std::string AddReal(std::int32_t pid, const std::string& path);

  int OpenExe(std::int32_t pid) const override;
  std::optional<std::uint64_t> StartTime(std::int32_t pid) const override;
  std::optional<std::uint32_t> Uid(std::int32_t pid) const override;
  std::optional<std::string> ExePath(std::int32_t pid) const override;
  std::optional<ExeKey> ExeIdentity(std::int32_t pid) const override;
  std::optional<std::string> Name(std::int32_t pid) const override;
  std::optional<FileKey> FileVersion(const std::string& path) const override;
  std::optional<RunningFile> RunningExe(std::int32_t pid) const override;

 private:
  std::int64_t changes_ = 0;
  const Process* Find(std::int32_t pid) const;
};

}  // namespace velk::network_filter::testing
