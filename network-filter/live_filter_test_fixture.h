#pragma once

// The fixture of the filter's tests against the real kernel: a child program making real
// loopback connections, the filter data provider started on this test's loop, and the scripts
// and sockets several test files share.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "network-filter/filter_data_provider.h"
#include "network-filter/policy_file.h"
#include "network-filter/test_support.h"
#include "platform/process/process_facts.h"
#include "schema/message_util.h"

namespace velk::network_filter {

using testing::CapturedLog;
using testing::ManualTaskRunner;
using testing::TempFolder;
using velk::macos::v1::CapturedFlowEvent;

constexpr char kPayload[] = "0123456789abcdefghij0123456789abcdefghij";  // 40 bytes

inline std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A child running a copy of bash, whose script talks to our listener through /dev/tcp and
// waits for lines on its standard input between steps.
class Child {
 public:
  // `flag` introduces the script: -c for the shell, -e for perl.
  Child(const std::string& program, const std::string& script, int port,
        const std::vector<std::string>& env = {}, const char* flag = "-c") {
    int in[2];
    int err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(err[1], 2);
      std::string port_text = std::to_string(port);
      setenv("PORT", port_text.c_str(), 1);
      setenv("DATA", kPayload, 1);
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      execl(program.c_str(), "tool", flag, script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !waited_) Wait();
    close(stderr_);
  }
  void Step() { ASSERT_EQ(write(stdin_, "\n", 1), 1); }
  int Wait() {
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Errors() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(stderr_, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    return text;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stderr_ = -1;
  bool waited_ = false;
};

// A small ext4 file system mounted from a file under `folder` for the test's lifetime: it hands
// a deleted file's inode number to the next new file, as a busy disk does.
class SmallExt4 {
 public:
  explicit SmallExt4(const std::filesystem::path& folder)
      : image_(folder / "ext4.img"), mount_(folder / "ext4") {
    std::filesystem::create_directories(mount_);
    const std::string make = "truncate -s 8M '" + image_.string() + "' && mkfs.ext4 -q -F '" +
                             image_.string() + "' 2>/dev/null && mount -o loop '" +
                             image_.string() + "' '" + mount_.string() + "' 2>/dev/null";
    mounted_ = std::system(make.c_str()) == 0;
  }
  ~SmallExt4() {
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return mount_; }

 private:
  std::filesystem::path image_;
  std::filesystem::path mount_;
  bool mounted_ = false;
};

inline std::uint64_t InodeOf(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A copy of `from` at `to` that its owner may run.
inline void CopyProgram(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// The real process table, which a test can make unreadable, as a filter out of descriptors
// finds it.
class LiveProcFs : public ProcFs {
 public:
  std::optional<std::unordered_set<ExeKey, ExeKeyHash>> RunningExecutables() const override {
    if (unreadable) return std::nullopt;
    return ProcFs::RunningExecutables();
  }
  std::atomic<bool> unreadable{false};
};

class LiveFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    program_ = folder_.path() / "tool";
    std::filesystem::copy_file("/bin/bash", program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    if (loop_.joinable()) {
      provider_->Stop();
      loop_.join();
    }
    provider_.reset();
    if (listener_ >= 0) close(listener_);
  }

  void StartProvider(bool bpf, std::optional<ExeKey> own_app = std::nullopt,
                     const std::function<void(FilterConfig&)>& adjust = {}) {
    store_ = std::make_unique<EnforcementPolicyStore>(PolicyFile(folder_.path() / "state"), runner_,
                                                      UnixMs);
    store_->SetReportPublisher([this](const std::string& bytes) { reports_.push_back(bytes); });
    // The resolver and the provider both know the application, as in the program.
    resolver_ = std::make_unique<SourceProcessResolver>(proc_, own_app);
    FilterConfig config;
    config.bpf_enabled = bpf;
    if (adjust) adjust(config);
    provider_ = std::make_unique<FilterDataProvider>(
        config, *store_, *resolver_, proc_,
        [this](const CapturedFlowEvent& event) {
          std::lock_guard lock(events_lock_);
          events_.push_back(event);
        },
        UnixMs, own_app);
    ASSERT_TRUE(provider_->Start());
  }

  // The filter's own poll loop, as the program runs it, instead of polls driven by the test.
  void RunLoop() {
    loop_ = std::thread([this] { provider_->Run(); });
  }

  // Waits up to `seconds` for the child's flows to show an event of `kind`.
  bool WaitFor(velk::v1::FlowEventKind kind, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& event : ChildEvents()) {
        if (event.event_kind() == kind) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Block(const std::filesystem::path& program = {}) {
    velk::macos::v1::EnforcementPolicy policy;
    policy.add_blocked_executable_paths(program.empty() ? program_.string() : program.string());
    ASSERT_TRUE(store_->Apply(*velk::schema::encode(policy)));
    provider_->PollOnce();  // hands the list to the kernel hooks
  }

  std::vector<CapturedFlowEvent> ChildEvents(const std::filesystem::path& program = {}) const {
    const std::string path = program.empty() ? program_.string() : program.string();
    std::vector<CapturedFlowEvent> mine;
    std::lock_guard lock(events_lock_);
    for (const auto& event : events_) {
      if (event.source_process().executable_path() == path) mine.push_back(event);
    }
    return mine;
  }

  // Polls until the child's flow shows an event of `kind`, for at most two seconds.
  bool PollUntil(velk::v1::FlowEventKind kind) {
    for (int i = 0; i < 200; ++i) {
      provider_->PollOnce();
      for (const auto& event : ChildEvents()) {
        if (event.event_kind() == kind) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Accept() {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) return -1;
    return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  std::uint64_t ReportedDrops(const std::filesystem::path& blocked = {}) {
    runner_.Advance(1000);
    if (reports_.empty()) return 0;
    velk::macos::v1::EnforcementReport report;
    EXPECT_TRUE(velk::schema::decode(reports_.back(), report));
    const std::string path = blocked.empty() ? program_.string() : blocked.string();
    for (const auto& program : report.programs()) {
      if (program.executable_path() == path) return program.dropped_flows();
    }
    return 0;
  }

  // A copy of perl, for programs that send datagrams without connecting (the shell's
  // /dev/udp connects).
  std::filesystem::path PerlCopy() {
    std::filesystem::path perl = folder_.path() / "datagram-tool";
    std::filesystem::copy_file("/usr/bin/perl", perl);
    std::filesystem::permissions(perl, std::filesystem::perms::owner_all);
    return perl;
  }

  // The mode the filter's reports tell the application.
  velk::macos::v1::EnforcementMode ReportedMode() {
    velk::macos::v1::EnforcementReport report;
    const std::optional<std::string> bytes = store_->MakeReport();
    EXPECT_TRUE(bytes && velk::schema::decode(*bytes, report));
    return report.enforcement_mode();
  }

  CapturedLog log_;
  TempFolder folder_;
  std::filesystem::path program_;
  int listener_ = -1;
  int port_ = 0;
  ManualTaskRunner runner_;
  LiveProcFs proc_;
  std::unique_ptr<SourceProcessResolver> resolver_;
  std::unique_ptr<EnforcementPolicyStore> store_;
  std::unique_ptr<FilterDataProvider> provider_;
  std::thread loop_;
  mutable std::mutex events_lock_;
  std::vector<CapturedFlowEvent> events_;
  std::vector<std::string> reports_;
};

constexpr char kConnectSendClose[] =
    "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n"
    "printf '%s' \"$DATA\" >&3 || exit 8\n"
    "read go\n"
    "exec 3>&-\n"
    "read done\n";

inline void ExpectFlowLife(LiveFilterTest* test, const std::vector<CapturedFlowEvent>& events,
                           const std::string& program) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(events.front().bytes_sent(), 0u);
  EXPECT_EQ(events.back().event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(events.back().bytes_sent(), sizeof(kPayload) - 1);
  EXPECT_EQ(events.back().bytes_received(), 0u);
  bool statistics = false;
  for (const auto& event : events) {
    EXPECT_EQ(event.id(), events.front().id());
    EXPECT_EQ(event.remote_address(), "127.0.0.1");
    EXPECT_EQ(event.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_TCP);
    EXPECT_EQ(event.direction(), velk::v1::FLOW_DIRECTION_OUTBOUND);
    EXPECT_EQ(event.source_process().executable_path(), program);
    EXPECT_TRUE(event.source_process().identified_by_audit_token());
    EXPECT_EQ(event.source_process().process_name(), "tool");
    EXPECT_EQ(event.source_process_audit_token().size(), 32u);
    if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_STATISTICS) {
      statistics = true;
      EXPECT_EQ(event.bytes_sent(), sizeof(kPayload) - 1);
    }
  }
  EXPECT_TRUE(statistics);
}

inline void RunFlowLife(LiveFilterTest* test, Child& child, int server,
                        const std::function<bool(velk::v1::FlowEventKind)>& poll_until) {
  char buffer[64];
  std::size_t got = 0;
  while (got < sizeof(kPayload) - 1) {
    ssize_t n = read(server, buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(poll_until(velk::v1::FLOW_EVENT_KIND_STATISTICS));
  child.Step();  // the child closes its connection
  ASSERT_EQ(read(server, buffer, sizeof(buffer)), 0);
  close(server);
  ASSERT_TRUE(poll_until(velk::v1::FLOW_EVENT_KIND_CLOSED));
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

// A loopback datagram socket of this process, bound to a free port.
inline int BoundDatagramSocket(std::uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// One unconnected socket sends the payload to each port of $PORTS, waits for one reply, and
// closes when told to.
constexpr char kSendToEach[] =
    "use Socket;\n"
    "socket(my $s, PF_INET, SOCK_DGRAM, 0) or exit 7;\n"
    "for my $port (split /,/, $ENV{PORTS}) {\n"
    "  my $to = pack_sockaddr_in($port, inet_aton('127.0.0.1'));\n"
    "  defined(send($s, $ENV{DATA}, 0, $to)) or do { print STDERR \"$!\\n\"; exit 8 };\n"
    "}\n"
    "my $reply = '';\n"
    "defined(recv($s, $reply, 64, 0)) or exit 9;\n"
    "<STDIN>;\n"
    "close($s);\n"
    "<STDIN>;\n";

}  // namespace velk::network_filter
