// The filter against the real kernel: real loopback connections of a child program, seen
// through sock_diag, refused by the BPF hooks or destroyed by the fallback. Needs root (CI
// runs as root); the BPF cases also need a kernel that loads the hooks.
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
#include "schema/message_util.h"

namespace velk::network_filter {
namespace {

using testing::CapturedLog;
using testing::ManualTaskRunner;
using testing::TempFolder;
using velk::macos::v1::CapturedFlowEvent;

constexpr char kPayload[] = "0123456789abcdefghij0123456789abcdefghij";  // 40 bytes

std::int64_t UnixMs() {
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
  ProcFs proc_;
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

void ExpectFlowLife(LiveFilterTest* test, const std::vector<CapturedFlowEvent>& events,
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

void RunFlowLife(LiveFilterTest* test, Child& child, int server,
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

TEST_F(LiveFilterTest, ReportsAConnectionWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  EXPECT_TRUE(log_.Contains("Blocking with kernel connect hooks"));
  EXPECT_EQ(ReportedMode(), velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS);
  Child child(program_, kConnectSendClose, port_);
  int server = Accept();
  ASSERT_GE(server, 0);
  RunFlowLife(this, child, server, [this](auto kind) { return PollUntil(kind); });
  ExpectFlowLife(this, ChildEvents(), program_.string());
}

TEST_F(LiveFilterTest, ReportsAConnectionWithoutHooks) {
  StartProvider(false);
  EXPECT_EQ(provider_->mode(), EnforcementMode::kSocketDestroy);
  EXPECT_EQ(ReportedMode(), velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY);
  Child child(program_, kConnectSendClose, port_);
  int server = Accept();
  ASSERT_GE(server, 0);
  RunFlowLife(this, child, server, [this](auto kind) { return PollUntil(kind); });
  ExpectFlowLife(this, ChildEvents(), program_.string());
}

TEST_F(LiveFilterTest, ConnectionShorterThanAPollIsReportedWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  provider_->PollOnce();
  Child child(program_,
              "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n"
              "printf '%s' \"$DATA\" >&3 || exit 8\n"
              "exec 3>&-\n"
              "read done\n",
              port_);
  int server = Accept();
  ASSERT_GE(server, 0);
  char buffer[64];
  std::size_t got = 0;
  for (ssize_t n; (n = read(server, buffer, sizeof(buffer))) > 0;) got += n;  // until EOF
  EXPECT_EQ(got, sizeof(kPayload) - 1);
  close(server);  // both ends closed: only TIME_WAIT is left, which is no flow
  ASSERT_TRUE(PollUntil(velk::v1::FLOW_EVENT_KIND_CLOSED));
  auto events = ChildEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(events[1].event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(events[0].id(), events[1].id());
  EXPECT_EQ(events[1].remote_port(), static_cast<std::uint32_t>(port_));
  // The packet hooks counted the payload although the socket was gone before the poll.
  EXPECT_EQ(events[1].bytes_sent(), sizeof(kPayload) - 1);
  EXPECT_EQ(events[1].bytes_received(), 0u);
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

// A burst of short connections, each from a program started for it that exits at once: every
// connection is reported and named with its program, also those whose process was gone
// before its report was read.
TEST_F(LiveFilterTest, ABurstFromProgramsThatExitAtOnceIsReportedAndNamed) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  constexpr int kConnections = 300;
  const int burst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(burst, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(burst, kConnections * 2), 0);
  socklen_t size = sizeof(address);
  getsockname(burst, reinterpret_cast<sockaddr*>(&address), &size);
  // Each one a new exec of the tool: it connects and exits, never waiting for anything.
  Child launcher(program_,
                 "i=0\n"
                 "while [ $i -lt " +
                     std::to_string(kConnections) +
                     " ]; do\n"
                     "  \"$TOOL\" -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT' &\n"
                     "  i=$((i+1))\n"
                     "done\n"
                     "wait\n",
                 ntohs(address.sin_port), {"TOOL=" + program_.string()});
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Errors();
  std::set<std::string> named;
  for (int i = 0; i < 200 && named.size() < kConnections; ++i) {
    provider_->PollOnce();
    for (const auto& event : ChildEvents()) {
      if (event.remote_port() == ntohs(address.sin_port)) named.insert(event.id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(burst);
  std::set<std::string> all;
  std::size_t unnamed = 0;
  for (const auto& event : events_) {
    if (event.remote_port() != ntohs(address.sin_port)) continue;
    all.insert(event.id());
    if (event.source_process().executable_path().empty()) ++unnamed;
  }
  EXPECT_EQ(named.size(), static_cast<std::size_t>(kConnections))
      << all.size() << " reported, " << unnamed << " events without a program";
}

// A connection whose segments are lost and sent again, gone before the poll: the bytes sent
// are its payload, each byte once, not the retransmissions too. The receiving socket drops a
// third of what arrives (a classic socket filter on a random number), so the sender must
// retransmit; the sender is this test, which reads its own retransmission count.
TEST_F(LiveFilterTest, RetransmittedDataIsCountedOnceWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  const int lossy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // ld rand; jge #0x55555555 -> keep; drop: ret #0; keep: ret #0xffffffff (jt/jf relative)
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_RANDOM)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x55555555u, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lossy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(lossy, 4), 0);
  socklen_t size = sizeof(address);
  getsockname(lossy, reinterpret_cast<sockaddr*>(&address), &size);
  // Sent in small writes with no delay, so that there are many segments to lose.
  constexpr std::size_t kBytes = 200'000;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const int server = accept4(lossy, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);
  ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)), 0);
  std::thread reader([server] {
    char buffer[4096];
    while (read(server, buffer, sizeof(buffer)) > 0) {
    }
  });
  const std::string chunk(1000, 'x');
  for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) {
    ASSERT_EQ(write(client, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  // Everything acknowledged (at most 30 s: losses cost retransmission timeouts).
  tcp_info info{};
  for (int i = 0; i < 3000; ++i) {
    socklen_t length = sizeof(info);
    getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &length);
    if (info.tcpi_unacked == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(info.tcpi_unacked, 0u);
  ASSERT_GT(info.tcpi_total_retrans, 0u) << "nothing was lost";
  shutdown(client, SHUT_WR);
  reader.join();
  close(server);
  close(client);
  close(lossy);
  std::optional<CapturedFlowEvent> closed;
  for (int i = 0; i < 200 && !closed; ++i) {
    provider_->PollOnce();
    for (const auto& event : events_) {
      if (event.remote_port() == ntohs(address.sin_port) &&
          event.direction() == velk::v1::FLOW_DIRECTION_OUTBOUND &&
          event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) {
        closed = event;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->bytes_sent(), kBytes) << info.tcpi_total_retrans << " retransmissions";
}

TEST_F(LiveFilterTest, DatagramFlowHasByteCountsWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size);
  Child child(program_,
              "exec 3<>/dev/udp/127.0.0.1/$PORT || exit 7\n"
              "printf '%s' \"$DATA\" >&3 || exit 8\n"
              "read go\n"
              "exec 3>&-\n"
              "read done\n",
              ntohs(address.sin_port));
  char buffer[64];
  ASSERT_EQ(recv(receiver, buffer, sizeof(buffer), 0), static_cast<ssize_t>(sizeof(kPayload) - 1));
  ASSERT_TRUE(PollUntil(velk::v1::FLOW_EVENT_KIND_STATISTICS));
  child.Step();
  ASSERT_TRUE(PollUntil(velk::v1::FLOW_EVENT_KIND_CLOSED));
  auto events = ChildEvents();
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_UDP);
    EXPECT_EQ(event.id(), events[0].id());
  }
  EXPECT_EQ(events.back().event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(events.back().bytes_sent(), sizeof(kPayload) - 1);
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
  close(receiver);
}

// A loopback datagram socket of this process, bound to a free port.
int BoundDatagramSocket(std::uint16_t* port) {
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

// Each destination of an unconnected datagram socket is a flow of its own, named with its
// program, with the payload sent there and the reply received from there. A few destinations,
// and more than the filter reads one by one.
TEST_F(LiveFilterTest, EachDestinationOfAnUnconnectedDatagramSocketIsAFlowWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  const std::filesystem::path perl = PerlCopy();
  std::vector<int> all_receivers;  // kept open to the end, so no port serves two rounds
  for (const std::size_t destinations : {3u, 20u}) {
    SCOPED_TRACE(destinations);
    std::vector<std::uint16_t> ports(destinations);
    std::vector<int> receivers(destinations);
    std::string port_list;
    for (std::size_t i = 0; i < destinations; ++i) {
      receivers[i] = BoundDatagramSocket(&ports[i]);
      ASSERT_GE(receivers[i], 0);
      all_receivers.push_back(receivers[i]);
      port_list += (i ? "," : "") + std::to_string(ports[i]);
    }
    const std::set<std::uint32_t> port_set(ports.begin(), ports.end());
    Child child(perl, kSendToEach, 0, {"PORTS=" + port_list}, "-e");
    char buffer[64];
    sockaddr_in sender{};
    socklen_t sender_size = sizeof(sender);
    for (std::size_t i = 0; i < destinations; ++i) {
      pollfd ready{receivers[i], POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 5000), 1) << child.Errors();
      ASSERT_EQ(recvfrom(receivers[i], buffer, sizeof(buffer), 0,
                         i == 0 ? reinterpret_cast<sockaddr*>(&sender) : nullptr,
                         i == 0 ? &sender_size : nullptr),
                static_cast<ssize_t>(sizeof(kPayload) - 1));
    }
    constexpr char kReply[] = "hello";  // from the first destination only
    ASSERT_EQ(sendto(receivers[0], kReply, 5, 0, reinterpret_cast<sockaddr*>(&sender), sender_size),
              5);
    auto mine = [&] {
      std::vector<CapturedFlowEvent> events;
      for (const auto& event : ChildEvents(perl)) {
        if (port_set.contains(event.remote_port())) events.push_back(event);
      }
      return events;
    };
    auto count = [&](velk::v1::FlowEventKind kind) {
      std::set<std::string> ids;
      for (const auto& event : mine()) {
        if (event.event_kind() == kind) ids.insert(event.id());
      }
      return ids.size();
    };
    for (int i = 0; i < 200 && count(velk::v1::FLOW_EVENT_KIND_OPENED) < destinations; ++i) {
      provider_->PollOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(count(velk::v1::FLOW_EVENT_KIND_OPENED), destinations);
    EXPECT_EQ(count(velk::v1::FLOW_EVENT_KIND_CLOSED), 0u);
    child.Step();  // the socket closes
    for (int i = 0; i < 200 && count(velk::v1::FLOW_EVENT_KIND_CLOSED) < destinations; ++i) {
      provider_->PollOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::map<std::uint32_t, CapturedFlowEvent> closed_by_port;
    std::map<std::uint32_t, std::set<std::string>> ids_by_port;
    for (const auto& event : mine()) {
      EXPECT_EQ(event.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_UDP);
      EXPECT_EQ(event.direction(), velk::v1::FLOW_DIRECTION_OUTBOUND);
      EXPECT_EQ(event.remote_address(), "127.0.0.1");
      EXPECT_TRUE(event.source_process().identified_by_audit_token());
      ids_by_port[event.remote_port()].insert(event.id());
      if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) {
        closed_by_port[event.remote_port()] = event;
      }
    }
    ASSERT_EQ(closed_by_port.size(), destinations);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < destinations; ++i) {
      ASSERT_EQ(ids_by_port[ports[i]].size(), 1u) << "one id per destination";
      ids.insert(*ids_by_port[ports[i]].begin());
      const CapturedFlowEvent& closed = closed_by_port[ports[i]];
      EXPECT_EQ(closed.bytes_sent(), sizeof(kPayload) - 1) << ports[i];
      EXPECT_EQ(closed.bytes_received(), i == 0 ? 5u : 0u) << ports[i];
    }
    EXPECT_EQ(ids.size(), destinations);
    child.Step();
    EXPECT_EQ(child.Wait(), 0) << child.Errors();
  }
  for (int fd : all_receivers) close(fd);
}

// An IPv6 socket's destinations: an IPv6 peer, and an IPv4 peer it names in the mapped form,
// whose datagrams leave as IPv4 packets to the IPv4 address: each a flow with the payload sent
// there.
TEST_F(LiveFilterTest, AnIpv6DatagramSocketsDestinationsAreFlowsWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  const std::filesystem::path perl = PerlCopy();
  std::uint16_t port4 = 0;
  const int receiver4 = BoundDatagramSocket(&port4);
  ASSERT_GE(receiver4, 0);
  const int receiver6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_addr = in6addr_loopback;
  if (bind(receiver6, reinterpret_cast<sockaddr*>(&address6), sizeof(address6)) != 0) {
    close(receiver4);
    close(receiver6);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  socklen_t size = sizeof(address6);
  getsockname(receiver6, reinterpret_cast<sockaddr*>(&address6), &size);
  const std::uint16_t port6 = ntohs(address6.sin6_port);
  Child child(
      perl,
      "use Socket qw(AF_INET6 SOCK_DGRAM inet_pton pack_sockaddr_in6);\n"
      "socket(my $s, AF_INET6, SOCK_DGRAM, 0) or exit 7;\n"
      "for my $to (split /,/, $ENV{TARGETS}) {\n"
      "  my ($address, $port) = split / /, $to;\n"
      "  my $name = pack_sockaddr_in6($port, inet_pton(AF_INET6, $address));\n"
      "  defined(send($s, $ENV{DATA}, 0, $name)) or exit 8;\n"
      "}\n"
      "<STDIN>;\n"
      "close($s);\n"
      "<STDIN>;\n",
      0, {"TARGETS=::1 " + std::to_string(port6) + ",::ffff:127.0.0.1 " + std::to_string(port4)},
      "-e");
  char buffer[64];
  for (int receiver : {receiver6, receiver4}) {
    pollfd ready{receiver, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << child.Errors();
    ASSERT_EQ(recv(receiver, buffer, sizeof(buffer), 0),
              static_cast<ssize_t>(sizeof(kPayload) - 1));
  }
  child.Step();  // the socket closes
  std::map<std::string, CapturedFlowEvent> closed;
  for (int i = 0; i < 200 && closed.size() < 2; ++i) {
    provider_->PollOnce();
    for (const auto& event : ChildEvents(perl)) {
      if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) {
        closed[event.remote_address()] = event;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed["::1"].remote_port(), port6);
  EXPECT_EQ(closed["::1"].bytes_sent(), sizeof(kPayload) - 1);
  EXPECT_EQ(closed["127.0.0.1"].remote_port(), port4);
  EXPECT_EQ(closed["127.0.0.1"].bytes_sent(), sizeof(kPayload) - 1);
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
  close(receiver4);
  close(receiver6);
}

// A blocked program's datagrams sent without a connection are refused before they leave,
// counted as drops, and make no flow.
TEST_F(LiveFilterTest, ABlockedProgramsUnconnectedDatagramsAreRefusedWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  const std::filesystem::path perl = PerlCopy();
  Block(perl);
  std::uint16_t port = 0;
  const int receiver = BoundDatagramSocket(&port);
  ASSERT_GE(receiver, 0);
  Child child(perl, kSendToEach, 0, {"PORTS=" + std::to_string(port)}, "-e");
  EXPECT_EQ(child.Wait(), 8);
  EXPECT_NE(child.Errors().find("Operation not permitted"), std::string::npos);
  pollfd ready{receiver, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 100), 0);
  provider_->PollOnce();
  EXPECT_EQ(ReportedDrops(perl), 1u);
  EXPECT_TRUE(ChildEvents(perl).empty());
  close(receiver);
}

TEST_F(LiveFilterTest, BlockedProgramIsRefusedBeforeAnyPacketWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  Block();
  Child child(program_, kConnectSendClose, port_);
  EXPECT_EQ(child.Wait(), 7);
  EXPECT_NE(child.Errors().find("Operation not permitted"), std::string::npos);
  // Nothing reached the listener.
  pollfd ready{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0);

  // The original program is untouched: only the blocked copy's inode is in the kernel's list.
  Child original("/bin/bash", "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\nexec 3>&-\n", port_);
  EXPECT_EQ(original.Wait(), 0) << original.Errors();
  int accepted = Accept();
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);

  provider_->PollOnce();
  EXPECT_EQ(ReportedDrops(), 1u);
  EXPECT_TRUE(ChildEvents().empty());
}

// The running filter leaves the socket tables alone while nothing changes, so here it would
// not read them for a minute on its own; what the hooks see still brings a new connection,
// later traffic on it and its end out within a second or so. Each step starts once the loop
// has settled, so that no read left over from the step before can find it.
TEST_F(LiveFilterTest, WhileIdleTheRunningFilterStillReportsAConnectionsLifePromptly) {
  StartProvider(true, std::nullopt,
                [](FilterConfig& config) { config.idle_read_interval_ms = 60'000; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
  settle();
  Child child(program_, kConnectSendClose, port_);
  const int server = Accept();
  ASSERT_GE(server, 0);
  char buffer[64];
  std::size_t got = 0;
  while (got < sizeof(kPayload) - 1) {
    const ssize_t n = read(server, buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(WaitFor(velk::v1::FLOW_EVENT_KIND_OPENED, 2)) << "the connect";
  settle();
  ASSERT_EQ(write(server, "reply", 5), 5);
  bool reply_counted = false;
  for (int i = 0; i < 250 && !reply_counted; ++i) {
    for (const auto& event : ChildEvents()) {
      reply_counted = reply_counted || event.bytes_received() == 5;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reply_counted) << "traffic on a flow already reported";
  settle();
  child.Step();  // the child closes its end (with our reply unread: a reset)
  EXPECT_LE(read(server, buffer, sizeof(buffer)), 0);
  close(server);
  EXPECT_TRUE(WaitFor(velk::v1::FLOW_EVENT_KIND_CLOSED, 2)) << "the end";
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
  const auto events = ChildEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(events.back().bytes_sent(), sizeof(kPayload) - 1);
  EXPECT_EQ(events.back().bytes_received(), 5u);
  for (const auto& event : events) EXPECT_EQ(event.id(), events.front().id());
}

// A block list the store takes goes to the kernel at once, not at the loop's next poll (a
// minute away here): the blocked program's first connect after it is refused.
TEST_F(LiveFilterTest, AStoredBlockReachesTheKernelWithoutWaitingForAPoll) {
  StartProvider(true, std::nullopt, [](FilterConfig& config) {
    config.poll_interval_ms = 60'000;
    config.idle_read_interval_ms = 60'000;
  });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop's first poll is over
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_TRUE(store_->Apply(*velk::schema::encode(policy)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // far less than a poll interval
  Child child(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\nexec 3>&-\n", port_);
  EXPECT_EQ(child.Wait(), 7) << "the blocked program still connects";
}

TEST_F(LiveFilterTest, ReplacedFileOfAListedPathIsRefusedToo) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  Block();
  // A new file under the same path (a new inode), as an update would leave it.
  std::filesystem::path staged = folder_.path() / "tool.new";
  std::filesystem::copy_file("/bin/bash", staged);
  std::filesystem::rename(staged, program_);
  provider_->PollOnce();
  Child child(program_, kConnectSendClose, port_);
  EXPECT_EQ(child.Wait(), 7);
}

TEST_F(LiveFilterTest, FallbackDestroysABlockedProgramsConnection) {
  StartProvider(false);
  ASSERT_EQ(provider_->mode(), EnforcementMode::kSocketDestroy);
  EXPECT_TRUE(log_.Contains(
      "Blocking by destroying sockets at each poll (kernel hooks unavailable: disabled by the "
      "setting)"));
  Block();
  Child child(program_,
              "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n"
              "read go\n"
              "printf '%s' \"$DATA\" >&3 || exit 9\n"
              "exit 0\n",
              port_);
  int server = Accept();
  ASSERT_GE(server, 0);  // the fallback lets the connect through
  provider_->PollOnce();
  child.Step();
  EXPECT_EQ(child.Wait(), 9);  // its connection was destroyed
  char buffer[8];
  EXPECT_LE(read(server, buffer, sizeof(buffer)), 0);
  close(server);
  EXPECT_EQ(ReportedDrops(), 1u);
  provider_->PollOnce();
  EXPECT_TRUE(ChildEvents().empty());
}

TEST_F(LiveFilterTest, TheApplicationItselfIsNeverRefused) {
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  for (bool bpf : {true, false}) {
    StartProvider(bpf, ExeKey::of(st));
    Block();
    Child child(program_, kConnectSendClose, port_);
    int server = Accept();
    ASSERT_GE(server, 0) << "bpf " << bpf << ": " << child.Errors();
    RunFlowLife(this, child, server, [this](auto kind) { return PollUntil(kind); });
    EXPECT_EQ(ReportedDrops(), 0u);
    provider_.reset();
  }
}

TEST_F(LiveFilterTest, AnAcceptedConnectionShorterThanAPollIsAnInboundFlow) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  provider_->PollOnce();  // the listener is known before the connection comes
  Child child(program_, kConnectSendClose, port_);
  int server = Accept();
  ASSERT_GE(server, 0);
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  ASSERT_EQ(getpeername(server, reinterpret_cast<sockaddr*>(&peer), &size), 0);
  close(server);  // accepted and gone before any poll
  child.Step();
  child.Step();
  child.Wait();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<velk::v1::FlowEventKind> kinds;
  // The accept's report may still be on its way from the kernel: a few polls, at most 2 s.
  for (int i = 0; i < 200 && kinds.empty(); ++i) {
    provider_->PollOnce();
    for (const auto& event : events_) {
      if (event.direction() != velk::v1::FLOW_DIRECTION_INBOUND ||
          event.remote_port() != ntohs(peer.sin_port)) {
        continue;
      }
      kinds.push_back(event.event_kind());
      EXPECT_EQ(event.remote_address(), "127.0.0.1");
      EXPECT_EQ(event.source_process().executable_path(), self);  // this test accepted it
    }
    if (kinds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(kinds,
            (std::vector{velk::v1::FLOW_EVENT_KIND_OPENED, velk::v1::FLOW_EVENT_KIND_CLOSED}));
}

TEST_F(LiveFilterTest, FlowsOpenAtRegistrationAreReportedOnce) {
  StartProvider(true);
  Child child(program_, kConnectSendClose, port_);
  int server = Accept();
  ASSERT_GE(server, 0);
  char buffer[64];
  std::size_t got = 0;
  while (got < sizeof(kPayload) - 1) {
    ssize_t n = read(server, buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(PollUntil(velk::v1::FLOW_EVENT_KIND_STATISTICS));
  const std::string id = ChildEvents().front().id();
  // An application registers now: it hears of the open flow once, with its counts so far,
  // and then a report that says the list is complete.
  events_.clear();
  std::vector<std::pair<std::size_t, bool>> marks;  // events before each report, its flag
  store_->SetReportPublisher([&](const std::string& bytes) {
    velk::macos::v1::EnforcementReport report;
    EXPECT_TRUE(velk::schema::decode(bytes, report));
    marks.emplace_back(events_.size(), report.live_flows_complete());
  });
  provider_->ReportLiveFlowsAtNextPoll();
  provider_->PollOnce();
  const std::size_t after_live_set = events_.size();
  provider_->PollOnce();
  store_->SetReportPublisher([this](const std::string& bytes) { reports_.push_back(bytes); });
  EXPECT_EQ(marks, (std::vector<std::pair<std::size_t, bool>>{{after_live_set, true}}));
  auto replayed = ChildEvents();
  ASSERT_EQ(replayed.size(), 2u);
  EXPECT_EQ(replayed[0].id(), id);
  EXPECT_EQ(replayed[0].event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(replayed[1].id(), id);
  EXPECT_EQ(replayed[1].event_kind(), velk::v1::FLOW_EVENT_KIND_STATISTICS);
  EXPECT_EQ(replayed[1].bytes_sent(), sizeof(kPayload) - 1);
  EXPECT_EQ(replayed[0].source_process().executable_path(), program_.string());
  child.Step();
  ASSERT_EQ(read(server, buffer, sizeof(buffer)), 0);
  close(server);
  ASSERT_TRUE(PollUntil(velk::v1::FLOW_EVENT_KIND_CLOSED));
  child.Step();
  EXPECT_EQ(child.Wait(), 0) << child.Errors();
}

// A loopback listener of this test with room for a burst, and its port.
int BurstListener(std::uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4096) != 0) {
    close(listener);
    return -1;
  }
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return listener;
}

// A child of this test that makes `count` loopback connections to `port`, `per_second` of them
// a second (0: as fast as it can), accepting each on `listener` itself. Each is closed at once
// with a reset (no TIME_WAIT left behind), unless `hold` is given: then every connection
// stays open until the pipe `hold` is closed, and the first waits until `go` is closed (both
// pipes' ends, reading end first). Exits 0 when every connection was made.
pid_t LoopbackLoad(int listener, std::uint16_t port, int count, int per_second,
                   const int* hold = nullptr, const int* go = nullptr) {
  const pid_t child = fork();
  if (child != 0) return child;
  char byte;
  if (go) {
    close(go[1]);
    while (read(go[0], &byte, 1) > 0) {
    }
  }
  if (hold) close(hold[1]);
  rlimit files{static_cast<rlim_t>(2 * count + 64), static_cast<rlim_t>(2 * count + 64)};
  if (hold && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(3);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (per_second > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(1'000'000LL * i / per_second));
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ++failed;
      continue;
    }
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) ++failed;
    if (hold) continue;
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(fd);
    if (accepted >= 0) close(accepted);
  }
  if (hold) {
    while (read(hold[0], &byte, 1) > 0) {
    }
  }
  _exit(failed == 0 ? 0 : 4);
}

int WaitExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the filter said of the connections to some ports and of their accepted ends.
struct LoadReport {
  std::map<std::uint16_t, std::set<std::string>> opened;  // outbound flow ids per port
  std::size_t outbound_opened = 0;  // opened events of those (once per flow: as many as ids)
  std::size_t outbound_closed = 0;
  std::size_t outbound_unnamed = 0;     // events without this test's program
  std::set<std::string> inbound_named;  // accepted ends named after this test's program
};

// Adds the events from `*seen` on to `tally`, and moves `*seen` past them.
void Tally(const std::vector<CapturedFlowEvent>& events, std::size_t* seen,
           const std::set<std::uint16_t>& ports, const std::string& self, LoadReport& tally) {
  for (; *seen < events.size(); ++*seen) {
    const CapturedFlowEvent& event = events[*seen];
    const bool opened = event.event_kind() == velk::v1::FLOW_EVENT_KIND_OPENED;
    if (event.direction() == velk::v1::FLOW_DIRECTION_INBOUND) {
      if (opened && event.remote_address() == "127.0.0.1" &&
          event.source_process().executable_path() == self) {
        tally.inbound_named.insert(event.id());
      }
      continue;
    }
    if (!ports.contains(static_cast<std::uint16_t>(event.remote_port()))) continue;
    if (event.source_process().executable_path() != self) ++tally.outbound_unnamed;
    if (opened) {
      ++tally.outbound_opened;
      tally.opened[static_cast<std::uint16_t>(event.remote_port())].insert(event.id());
    }
    if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) ++tally.outbound_closed;
  }
}

// The load of a busy machine through the running filter: a burst of 20,000 connections at
// 10,000 a second from one child beside a steady 2,000 a second from another, started before
// the burst and ending after it. Every connection is reported exactly once (opened once and
// closed once, both ends) with its program, and nothing is counted lost.
TEST_F(LiveFilterTest, ABurstBesideASteadyLoadIsReportedOnceEachWithItsProgram) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  constexpr int kBurst = 20'000;
  constexpr int kSteady = 6'000;  // 2,000 a second for three seconds
  std::uint16_t burst_port = 0;
  std::uint16_t steady_port = 0;
  const int burst = BurstListener(&burst_port);
  const int steady = BurstListener(&steady_port);
  ASSERT_GE(burst, 0);
  ASSERT_GE(steady, 0);
  const pid_t steady_child = LoopbackLoad(steady, steady_port, kSteady, 2'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t burst_child = LoopbackLoad(burst, burst_port, kBurst, 10'000);
  EXPECT_EQ(WaitExit(burst_child), 0);
  EXPECT_EQ(WaitExit(steady_child), 0);
  close(burst);
  close(steady);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Until both ends of every connection are reported closed, for at most 30 s.
  LoadReport tally;
  std::size_t seen = 0;
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(events_lock_);
      Tally(events_, &seen, {burst_port, steady_port}, self, tally);
    }
    if (tally.outbound_closed >= kBurst + kSteady && tally.inbound_named.size() >= kBurst + kSteady)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(tally.opened[burst_port].size(), static_cast<std::size_t>(kBurst));
  EXPECT_EQ(tally.opened[steady_port].size(), static_cast<std::size_t>(kSteady));
  EXPECT_EQ(tally.outbound_opened, static_cast<std::size_t>(kBurst + kSteady)) << "opened twice";
  EXPECT_EQ(tally.outbound_closed, static_cast<std::size_t>(kBurst + kSteady));
  EXPECT_EQ(tally.outbound_unnamed, 0u);
  EXPECT_EQ(tally.inbound_named.size(), static_cast<std::size_t>(kBurst + kSteady));
  EXPECT_EQ(provider_->UnrecoveredReports(), 0u);
  velk::macos::v1::EnforcementReport report;
  const std::optional<std::string> bytes = store_->MakeReport();
  ASSERT_TRUE(bytes && velk::schema::decode(*bytes, report));
  EXPECT_EQ(report.missed_flow_events(), 0u);
}

// Where the kernel's queue cannot hold the reports (a queue of one page here, for a thousand
// connections made at once from four programs, both ends reported), the filter notices the
// gap and finds the connections in the socket tables at once, each named after the program
// holding it: each is reported once and none goes without its program.
TEST_F(LiveFilterTest, ConnectionsWhoseReportsTheKernelLostAreRecoveredFromTheTables) {
  StartProvider(true, std::nullopt, [](FilterConfig& config) { config.ring_bytes = 4096; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  constexpr int kChildren = 4;
  constexpr int kEach = 250;
  std::uint16_t port = 0;
  const int listener = BurstListener(&port);
  ASSERT_GE(listener, 0);
  int hold[2];
  int start[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i)
    children.push_back(LoopbackLoad(listener, port, kEach, 0, hold, start));
  close(hold[0]);
  close(start[0]);
  close(start[1]);  // all four start at once
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  LoadReport tally;
  std::size_t seen = 0;
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(events_lock_);
      Tally(events_, &seen, {port}, self, tally);
    }
    if (tally.opened[port].size() >= kChildren * kEach &&
        tally.inbound_named.size() >= kChildren * kEach) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(hold[1]);  // the children close their connections and exit
  for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0);
  close(listener);
  EXPECT_EQ(tally.opened[port].size(), static_cast<std::size_t>(kChildren * kEach));
  EXPECT_EQ(tally.outbound_opened, static_cast<std::size_t>(kChildren * kEach));
  EXPECT_EQ(tally.outbound_unnamed, 0u);
  EXPECT_EQ(tally.inbound_named.size(), static_cast<std::size_t>(kChildren * kEach));
  // Other programs of the machine lose their reports in so small a queue too, and theirs may
  // end before a read: only this test's connections are sure to be recovered.
  EXPECT_GT(provider_->RecoveredReports(), 0u) << "the queue held every report";
}

TEST_F(LiveFilterTest, WithoutAVisibleCgroupMountTheFallbackSaysHowToNameOne) {
  // What /proc/self/mountinfo shows under `ip netns exec`: a fresh sysfs, no cgroup2.
  const std::filesystem::path mountinfo = folder_.path() / "mountinfo";
  std::ofstream(mountinfo) << "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                              "300 22 0:60 / /sys rw,relatime - sysfs ip-netns rw\n";
  store_ = std::make_unique<EnforcementPolicyStore>(std::nullopt, runner_, UnixMs);
  resolver_ = std::make_unique<SourceProcessResolver>(proc_, std::nullopt);
  FilterConfig config;
  config.mountinfo = mountinfo.string();
  provider_ = std::make_unique<FilterDataProvider>(
      config, *store_, *resolver_, proc_, [](const CapturedFlowEvent&) {}, UnixMs, std::nullopt);
  ASSERT_TRUE(provider_->Start());
  EXPECT_EQ(provider_->mode(), EnforcementMode::kSocketDestroy);
  EXPECT_TRUE(log_.Contains(
      "Blocking by destroying sockets at each poll (kernel hooks unavailable: no cgroup v2 "
      "mount is visible here (as under ip netns exec); name one with --cgroup=PATH)"));
}

// The filter program itself, run as the unit runs it, with its hooks pinned in a BPF file
// system of the test's own (so nothing of it touches the machine's /sys/fs/bpf).
class FilterProcess {
 public:
  FilterProcess(std::vector<std::string> args, const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~FilterProcess() { Signal(SIGKILL); }
  // Sends `signal` and waits for the process to end; its wait status.
  int Signal(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LiveFilterTest, BlockingHoldsWhileTheFilterIsKilledAndRestarted) {
  const std::filesystem::path bpf = folder_.path() / "bpf";
  std::filesystem::create_directories(bpf);
  if (mount("bpf", bpf.c_str(), "bpf", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a BPF file system: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bpf.string()};
  const std::filesystem::path pins = bpf / "velk";
  const std::filesystem::path state = folder_.path() / "state";
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_FALSE(PolicyFile(state).Save(*velk::schema::encode(policy)));
  const std::filesystem::path log = folder_.path() / "filter.log";
  const std::vector<std::string> args = {
      VELK_NETWORK_FILTER, "--state-dir=" + state.string(), "--pin-dir=" + pins.string(),
      "--socket=" + (folder_.path() / "f.sock").string(), "--poll-interval-ms=50"};
  // Ready once its hooks are pinned (or it said it has none).
  auto wait_until_pinned = [&](std::size_t starts) {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = ReadText(log);
      std::size_t count = 0;
      for (std::size_t at = text.find("Metadata-only network filter started");
           at != std::string::npos;
           at = text.find("Metadata-only network filter started", at + 1)) {
        ++count;
      }
      if (count >= starts) return std::filesystem::exists(pins / "link_velk_connect4");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto first = std::make_unique<FilterProcess>(args, log);
  if (!wait_until_pinned(1)) {
    if (ReadText(log).find("kernel hooks unavailable") != std::string::npos) {
      GTEST_SKIP() << "BPF hooks unavailable: " << ReadText(log);
    }
    FAIL() << "the filter never pinned its hooks: " << ReadText(log);
  }

  // The blocked program tries to connect every 10 ms until the flag file goes.
  const std::filesystem::path flag = folder_.path() / "trying";
  std::ofstream(flag) << "";
  const std::string script = "while [ -e '" + flag.string() +
                             "' ]; do\n"
                             "  if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then\n"
                             "    echo through >&2\n"
                             "  else\n"
                             "    echo refused >&2\n"
                             "  fi\n"
                             "  sleep 0.01\n"
                             "done\n";
  Child child(program_, script, port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first->Signal(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the filter is down
  auto second = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(wait_until_pinned(2)) << ReadText(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::filesystem::remove(flag);
  EXPECT_EQ(child.Wait(), 0);
  const std::string outcomes = child.Errors();
  std::size_t refused = 0;
  for (std::size_t at = outcomes.find("refused"); at != std::string::npos;
       at = outcomes.find("refused", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(outcomes.find("through"), std::string::npos) << outcomes;
  EXPECT_GE(refused, 20u);  // it kept trying through the whole gap
  pollfd pending{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the listener";

  // A clean stop takes the hooks and their pins away.
  const int status = second->Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(pins / "link_velk_connect4"));
  Child after(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
  EXPECT_EQ(after.Wait(), 0) << after.Errors();
}

TEST_F(LiveFilterTest, AnUnusableSavedListKeepsThePinnedBlockingAfterACrash) {
  const std::filesystem::path bpf = folder_.path() / "bpf";
  std::filesystem::create_directories(bpf);
  if (mount("bpf", bpf.c_str(), "bpf", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a BPF file system: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bpf.string()};
  const std::filesystem::path pins = bpf / "velk";
  const std::filesystem::path state = folder_.path() / "state";
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_FALSE(PolicyFile(state).Save(*velk::schema::encode(policy)));
  const std::filesystem::path log = folder_.path() / "filter.log";
  const std::vector<std::string> args = {
      VELK_NETWORK_FILTER, "--state-dir=" + state.string(), "--pin-dir=" + pins.string(),
      "--socket=" + (folder_.path() / "f.sock").string(), "--poll-interval-ms=50"};
  auto started = [&](std::size_t starts) {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = ReadText(log);
      std::size_t count = 0;
      for (std::size_t at = text.find("Metadata-only network filter started");
           at != std::string::npos;
           at = text.find("Metadata-only network filter started", at + 1)) {
        ++count;
      }
      if (count >= starts) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto first = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(started(1)) << ReadText(log);
  if (!std::filesystem::exists(pins / "link_velk_connect4")) {
    GTEST_SKIP() << "BPF hooks unavailable: " << ReadText(log);
  }
  first->Signal(SIGKILL);
  // The saved list is spoiled while the filter is down.
  std::ofstream(state / "enforcement-policy.pb", std::ios::binary | std::ios::trunc) << "\xff\xff";
  auto second = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(started(2)) << ReadText(log);
  EXPECT_NE(ReadText(log).find("The saved block list cannot be used (it does not decode)"),
            std::string::npos)
      << ReadText(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few polls
  Child child(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
  EXPECT_EQ(child.Wait(), 7) << "the program blocked before the crash got through";
  second->Signal(SIGTERM);
}

}  // namespace
}  // namespace velk::network_filter
