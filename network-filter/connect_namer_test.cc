#include "network-filter/connect_namer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "network-filter/test_support.h"
#include "platform/process/process_token.h"

namespace velk::network_filter {
namespace {

using testing::FakeProcFs;
using testing::TempFolder;

RawConnect ConnectOf(std::uint32_t tgid, std::uint64_t ino) {
  RawConnect raw;
  raw.tgid = tgid;
  raw.exe = ExeKey{1, ino};
  return raw;
}

TEST(ConnectNamerTest, AProcessGoneBeforeItsReportIsNamedByTheExecutableTheHookSaw) {
  FakeProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  proc.Add(100, "/opt/tool", 10, "tool");
  proc.Add(300, "/opt/other", 12, "other");
  // Seen running once: its executable is known from then on.
  const std::string live = namer.TokenFor(ConnectOf(100, 10));
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(resolver.ProcessForToken(live).path.signed_path, "/opt/tool");

  const struct {
    const char* name;
    RawConnect raw;
    const char* program;  // nullptr: not named
  } cases[] = {
      {"another process of the same program, already gone", ConnectOf(101, 10), "/opt/tool"},
      {"an id now used by another program", ConnectOf(300, 10), "/opt/tool"},
      {"a program never seen running", ConnectOf(102, 11), nullptr},
  };
  for (const auto& c : cases) {
    const std::string token = namer.TokenFor(c.raw);
    if (c.program == nullptr) {
      EXPECT_TRUE(token.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(token.empty()) << c.name;
    EXPECT_NE(token, live) << c.name;  // a flow of its own process, not the first one's
    const auto identity = resolver.ProcessForToken(token).CapturedIdentity();
    EXPECT_EQ(identity.executable_path(), c.program) << c.name;
    EXPECT_EQ(identity.process_name(), "tool") << c.name;
  }
  // A process still running is read afresh, never taken from the cache.
  proc.Add(400, "/opt/tool-renamed", 10, "renamed");
  EXPECT_EQ(resolver.ProcessForToken(namer.TokenFor(ConnectOf(400, 10))).path.signed_path,
            "/opt/tool-renamed");
}

// Under load the hook's own capture names each connect: once an executable is known, its
// connects cost no read of /proc, carry the token of the very process the hook saw (its start
// time and user, even when its id was reused since) and its kernel name, and keep their
// identity whatever later happens to the resolver's cache.
TEST(ConnectNamerTest, AKnownExecutableIsNamedFromTheHooksCaptureWithoutReadingProc) {
  FakeProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  proc.Add(100, "/opt/tool", 10, "tool");
  RawConnect first = ConnectOf(100, 10);
  first.start_time = 1100;  // as FakeProcFs gives pid 100
  first.uid = 501;
  const NamedConnect known = namer.Name(first);
  ASSERT_TRUE(known.process);
  EXPECT_EQ(known.process->path.signed_path, "/opt/tool");

  const int reads = proc.reads;
  RawConnect later = ConnectOf(100, 10);  // the id now names another process (reused)
  later.start_time = 777;
  later.uid = 1000;
  later.comm = "worker";
  const NamedConnect named = namer.Name(later);
  EXPECT_EQ(proc.reads, reads) << "no read of /proc for a known executable";
  const auto token = platform::decode_process_token(named.token);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, (platform::ProcessToken{100, 1000, 777, 1, 10}));
  ASSERT_TRUE(named.process);
  EXPECT_EQ(named.process->path.signed_path, "/opt/tool");
  EXPECT_EQ(named.process->process_name, "worker");
  EXPECT_EQ(resolver.ProcessForToken(named.token), *named.process);
}

// Once a known program's file is deleted, the file system hands its inode number to the next
// new file. A connect of whatever runs from that inode now is named as that file, never from
// what was cached of the deleted one; a file rewritten where it stands is judged again. The
// process the name was found running vouches for it only while that very process (same
// start time) still runs that very file (same content; a new change time only for a file that
// lost its last name).
TEST(ConnectNamerTest, AFileThatTakesAKnownFilesInodeIsNamedAsItself) {
  using Process = FakeProcFs::Process;
  const struct {
    const char* name;
    std::function<void(FakeProcFs&, Process first)> change;  // `first`: the process named first
    std::int32_t pid;                    // the connecting process: in the table when it still runs
    std::optional<std::string> program;  // nothing: not named
    bool reads_proc;
  } cases[] = {
      {"deleted, its inode now run by a new program",
       [](FakeProcFs& proc, Process) {
         proc.files.erase("/opt/tool");
         proc.Add(200, "/opt/new", 10, "new");
       },
       200, "/opt/new", true},
      {"replaced by a new file under its path, taking its inode",
       [](FakeProcFs& proc, Process) {
         proc.files["/opt/tool"].ctime_sec += 100;
         proc.Add(200, "/opt/tool", 10, "tool");
       },
       200, "/opt/tool", true},
      {"deleted, its inode run by a program gone before its report",
       [](FakeProcFs& proc, Process) { proc.files.erase("/opt/tool"); }, 201, std::nullopt, true},
      {"deleted, its first process's id taken by a process running the same inode",
       [](FakeProcFs& proc, Process first) {
         first.start_time += 1;
         proc.processes[100] = first;
         proc.files.erase("/opt/tool");
       },
       201, std::nullopt, true},
      {"rewritten while its first process runs it, its time set back",
       [](FakeProcFs& proc, Process first) {
         first.running->version.ctime_sec += 1;
         proc.processes[100] = first;
         proc.files["/opt/tool"].ctime_sec += 1;
       },
       201, std::nullopt, true},
      {"grown while its first process runs it",
       [](FakeProcFs& proc, Process first) {
         first.running->version.size += 1;
         first.running->unlinked = true;
         proc.processes[100] = first;
         proc.files.erase("/opt/tool");
       },
       201, std::nullopt, true},
      {"renamed over while its first process runs it, another process gone before its report",
       [](FakeProcFs& proc, Process first) {
         first.running->version.ctime_sec += 1;  // losing its last name changed it
         first.running->unlinked = true;
         proc.processes[100] = first;
         proc.files["/opt/tool"].inode = 11;
       },
       201, "/opt/tool", true},
      {"unchanged, another process of it gone before its report", [](FakeProcFs&, Process) {}, 201,
       "/opt/tool", false},
  };
  for (const auto& c : cases) {
    FakeProcFs proc;
    SourceProcessResolver resolver(proc, std::nullopt);
    ConnectNamer namer(proc, resolver);
    proc.Add(100, "/opt/tool", 10, "tool");
    RawConnect first = ConnectOf(100, 10);
    first.start_time = 1100;
    ASSERT_EQ(namer.Name(first).process->path.signed_path, "/opt/tool") << c.name;
    const Process first_process = proc.processes[100];
    proc.processes.erase(100);
    c.change(proc, first_process);
    RawConnect later = ConnectOf(static_cast<std::uint32_t>(c.pid), 10);
    later.start_time = 1000 + static_cast<std::uint64_t>(c.pid);  // as FakeProcFs gives it
    const int reads = proc.reads;
    const NamedConnect named = namer.Name(later);
    // Whatever changed was read afresh; an unchanged file is still named without a read.
    EXPECT_EQ(proc.reads > reads, c.reads_proc) << c.name;
    if (!c.program) {
      EXPECT_TRUE(named.token.empty()) << c.name;
      EXPECT_FALSE(named.process) << c.name;
      continue;
    }
    ASSERT_TRUE(named.process) << c.name;
    EXPECT_EQ(named.process->path.signed_path, *c.program) << c.name;
    EXPECT_EQ(resolver.ProcessForToken(named.token).path.signed_path, *c.program) << c.name;
  }
}

// A program never seen running and gone before its report was read: named after the file
// the exec tracepoint says it was started by, looked up only when needed.
TEST(ConnectNamerTest, AGoneProgramIsNamedByTheExecTracepointsName) {
  TempFolder folder;
  const std::filesystem::path tool = folder.path() / "tool";
  std::ofstream(tool) << "a";
  struct stat st {};
  ASSERT_EQ(stat(tool.c_str(), &st), 0);
  const ExeKey exe = ExeKey::of(st);
  FakeProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  int lookups = 0;
  ConnectNamer namer(proc, resolver, [&](const ExeKey& key) -> std::optional<std::string> {
    ++lookups;
    if (key == exe) return tool.string();
    return std::nullopt;
  });
  RawConnect connect;
  connect.tgid = 500;  // gone: the fake table holds no process
  connect.exe = exe;
  connect.start_time = 42;
  connect.comm = "tool";
  const NamedConnect named = namer.Name(connect);
  ASSERT_TRUE(named.process);
  EXPECT_EQ(named.process->path.signed_path, tool.string());
  EXPECT_EQ(platform::decode_process_token(named.token)->start_time, 42u);
  connect.tgid = 501;
  EXPECT_EQ(namer.Name(connect).process->path.signed_path, tool.string());
  EXPECT_EQ(lookups, 1) << "resolved once, then known";
  // An executable the tracepoint never saw start stays unnamed, and says so.
  connect.exe = ExeKey{exe.dev, exe.ino + 1};
  EXPECT_TRUE(namer.Name(connect).token.empty());
}

// A program gone before any of its connects was read, never seen running: named after the
// file its exec report says it was started by, only while that name still leads to the very
// executable the hook saw, and as the file itself rather than a link on the way.
TEST(ConnectNamerTest, AProgramNeverSeenRunningIsNamedByTheFileItWasStartedBy) {
  TempFolder folder;
  const std::filesystem::path tool = folder.path() / "tool";
  const std::filesystem::path other = folder.path() / "other";
  std::ofstream(tool) << "a";
  std::ofstream(other) << "b";
  std::filesystem::create_symlink(tool, folder.path() / "link");
  auto key_of = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return ExeKey::of(st);
  };
  const ExeKey tool_key = key_of(tool);
  const struct {
    const char* name;
    std::string started_as;
    ExeKey exe;
    std::optional<std::string> program;  // nothing: not named
  } cases[] = {
      {"started by its own path", tool.string(), tool_key, tool.string()},
      {"started through a link", (folder.path() / "link").string(), tool_key, tool.string()},
      {"a name that now leads to another file", other.string(), tool_key, std::nullopt},
      {"a relative name", "./tool", tool_key, std::nullopt},
      {"a name that leads nowhere", (folder.path() / "gone").string(), tool_key, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeProcFs proc;
    SourceProcessResolver resolver(proc, std::nullopt);
    ConnectNamer namer(proc, resolver);
    RawConnect exec;
    exec.tgid = 500;
    exec.exe = c.exe;
    exec.exec_path = c.started_as;
    namer.NoteExec(exec);
    RawConnect connect;
    connect.tgid = 500;  // gone: the fake table holds no process
    connect.exe = c.exe;
    const std::string token = namer.TokenFor(connect);
    if (!c.program) {
      EXPECT_TRUE(token.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(token.empty()) << c.name;
    const auto identity = resolver.ProcessForToken(token).CapturedIdentity();
    EXPECT_EQ(identity.executable_path(), *c.program) << c.name;
    // Later connects of the same program are named from what was resolved once.
    connect.tgid = 501;
    EXPECT_EQ(
        resolver.ProcessForToken(namer.TokenFor(connect)).CapturedIdentity().executable_path(),
        *c.program)
        << c.name;
  }
}

}  // namespace
}  // namespace velk::network_filter
