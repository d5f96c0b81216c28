// What the filter reports of real loopback traffic of a child program, seen through sock_diag
// and the BPF hooks: connections, retransmissions, datagrams, accepted connections and the flows
// open when it starts. Needs root (CI runs as root); the BPF cases also need a kernel that loads
// the hooks.

#include <gtest/gtest.h>

#include "network-filter/live_filter_test_fixture.h"

namespace velk::network_filter {
namespace {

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

// A file system hands a deleted file's inode number to the next new file. A program whose
// file took the inode of one the filter named before is named as itself, not after the
// deleted program.
TEST_F(LiveFilterTest, AProgramWhoseFileTookAKnownProgramsInodeIsNamedAsItself) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  SmallExt4 disk(folder_.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a loop ext4 file system here";
  RunLoop();
  const std::filesystem::path first = disk.path() / "first";
  const std::filesystem::path second = disk.path() / "second";
  const auto connect_once = [&](const std::filesystem::path& program, const std::string& script,
                                const char* flag) {
    Child child(program, script, port_, {}, flag);
    EXPECT_EQ(child.Wait(), 0) << program << ": " << child.Errors();
    const int accepted = Accept();
    EXPECT_GE(accepted, 0);
    if (accepted >= 0) close(accepted);
    const auto closed = [&] {
      for (const auto& event : ChildEvents(program)) {
        if (event.event_kind() == velk::v1::FLOW_EVENT_KIND_CLOSED) return true;
      }
      return false;
    };
    for (int i = 0; i < 500 && !closed(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  CopyProgram("/bin/bash", first);
  connect_once(first, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", "-c");
  ASSERT_FALSE(ChildEvents(first).empty()) << "the first program was never named";
  const std::uint64_t inode = InodeOf(first);
  std::filesystem::remove(first);
  CopyProgram("/usr/bin/perl", second);
  ASSERT_EQ(InodeOf(second), inode) << "the file system gave the new file another inode";
  const std::size_t named_first = ChildEvents(first).size();
  connect_once(second,
               "use IO::Socket::INET; IO::Socket::INET->new(\"127.0.0.1:$ENV{PORT}\") or exit 7;",
               "-e");
  EXPECT_FALSE(ChildEvents(second).empty()) << "the second program was never named";
  EXPECT_EQ(ChildEvents(first).size(), named_first) << "named after the deleted program";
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
  const std::string self = platform::read_own_executable_link().value_or("");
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

}  // namespace
}  // namespace velk::network_filter
