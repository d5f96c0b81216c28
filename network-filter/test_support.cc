#include "network-filter/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace velk::network_filter::testing {

CapturedLog::CapturedLog() : sink_(std::make_shared<platform::CapturingLogSink>()) {
  platform::set_log_sink(sink_);
}
// Sets null rather than the sink that was there before, so two of these objects should not
// overlap.
CapturedLog::~CapturedLog() { platform::set_log_sink(nullptr); }

std::vector<LoggedLine> CapturedLog::Lines() const {
  std::vector<LoggedLine> lines;
  for (const platform::LogRecord& record : sink_->records()) {
    lines.push_back({record.category, record.level, record.message.full});
  }
  return lines;
}

// Compares whole lines; a part of a line does not match.
bool CapturedLog::Contains(std::string_view line) const {
  for (const auto& logged : Lines()) {
    if (logged.line == line) return true;
  }
  return false;
}

// Tasks with equal deadlines run in the order they were posted, since a multimap keeps equal keys
// in insertion order.
void ManualTaskRunner::PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
  tasks_.emplace(now_ms_ + delay.count(), std::move(task));
}

void ManualTaskRunner::Advance(std::int64_t ms) {
  const std::int64_t until = now_ms_ + ms;
  // The first entry is looked up afresh each turn, so work posted by a task also runs if it falls
  // due in time. In Advance(100) from 0, a task at 30 that posts another with delay 50 has that
  // one run at 80 in the same call.
  while (!tasks_.empty() && tasks_.begin()->first <= until) {
    auto first = tasks_.begin();
    // The clock stands at the task's own deadline while it runs, so delays it posts count from
    // there and not from the end of the step.
    now_ms_ = first->first;
    auto task = std::move(first->second);
    // Removed before it runs, so pending() no longer counts it and the task is free to change the
    // map.
    tasks_.erase(first);
    task();
  }
  now_ms_ = until;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velk-nf-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a buffer it can modify.
  path_ = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string FakeProcFs::Add(std::int32_t pid, const std::string& path, std::uint64_t ino,
                            std::string name) {
  Process process;
  // Derived from the pid, so different processes get different start times: pid 100 starts at
  // 1100.
  process.start_time = 1000 + static_cast<std::uint64_t>(pid);
  process.uid = 501;
  process.exe_path = path;
  process.exe = ExeKey{1, ino};
  process.name = std::move(name);
  processes[pid] = process;
  // Processes that share a path and inode share one file version. Another inode at the same path
  // gets the next ctime, so the replacement differs from the old version.
  if (auto file = files.find(path); file == files.end() || file->second.inode != ino) {
    FileKey version;
    version.device = 1;
    version.inode = ino;
    version.ctime_sec = ++changes_;
    files[path] = version;
  }
  processes[pid].running = RunningFile{files[path], false};
  return platform::encode_process_token(platform::ProcessToken{static_cast<std::uint32_t>(pid),
                                                               process.uid, process.start_time,
                                                               process.exe->dev, process.exe->ino});
}

std::string FakeProcFs::AddReal(std::int32_t pid, const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Add fills in the start time, uid and name, but its token says device 1. The token is therefore
  // encoded again below, once exe holds the real device.
  std::string token = Add(pid, path, st.st_ino);
  // With the made-up entry gone, FileVersion falls through to the real lookup for this path.
  files.erase(path);  // a real file
  processes[pid].exe = ExeKey::of(st);
  processes[pid].real_file = path;
  processes[pid].running = RunningFile{FileKey::of(st), st.st_nlink == 0};
  return platform::encode_process_token(platform::ProcessToken{
      static_cast<std::uint32_t>(pid), processes[pid].uid, processes[pid].start_time,
      processes[pid].exe->dev, processes[pid].exe->ino});
}

// Fails for a process made by Add alone, which has no real_file. The caller owns the descriptor
// and must close it.
int FakeProcFs::OpenExe(std::int32_t pid) const {
  const Process* p = Find(pid);
  if (!p || !p->real_file) return -1;
  return ::open(p->real_file->c_str(), O_RDONLY | O_CLOEXEC);
}

const FakeProcFs::Process* FakeProcFs::Find(std::int32_t pid) const {
  // Counted even when the pid is unknown. FileVersion does not come through here and is not
  // counted.
  ++reads;
  auto found = processes.find(pid);
  return found == processes.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> FakeProcFs::StartTime(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? std::optional(p->start_time) : std::nullopt;
}
std::optional<std::uint32_t> FakeProcFs::Uid(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? std::optional(p->uid) : std::nullopt;
}
std::optional<std::string> FakeProcFs::ExePath(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? p->exe_path : std::nullopt;
}
std::optional<ExeKey> FakeProcFs::ExeIdentity(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? p->exe : std::nullopt;
}
std::optional<FileKey> FakeProcFs::FileVersion(const std::string& path) const {
  if (auto file = files.find(path); file != files.end()) return file->second;
  return ProcFs::FileVersion(path);
}

std::optional<ProcFs::RunningFile> FakeProcFs::RunningExe(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? p->running : std::nullopt;
}

std::optional<std::string> FakeProcFs::Name(std::int32_t pid) const {
  const Process* p = Find(pid);
  return p ? p->name : std::nullopt;
}

}  // namespace velk::network_filter::testing
