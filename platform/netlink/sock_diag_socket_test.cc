// The sock_diag socket against the real kernel's table.

#include "platform/netlink/sock_diag_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace velk::platform::netlink {
namespace {

// The real kernel: a loopback connection of this process is in the table with its cookie and
// its counters. sock_diag dumps need no privilege.
TEST(SockDiagSocketTest, DumpsALoopbackConnection) {
  int error = 0;
  auto diag = SockDiagSocket::open(&error);
  ASSERT_TRUE(diag) << error;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_EQ(write(client, "hello", 5), 5);
  char buffer[5];
  ASSERT_EQ(read(server, buffer, 5), 5);
  sockaddr_in local{};
  size = sizeof(local);
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);

  std::vector<SocketRecord> sockets;
  ASSERT_EQ(diag->dump(AF_INET, IPPROTO_TCP, 1 << 1, sockets, 1 << 20), 0);
  const SocketRecord* mine = nullptr;
  for (const auto& s : sockets) {
    if (s.local_port == ntohs(local.sin_port) && s.remote_port == ntohs(address.sin_port))
      mine = &s;
  }
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine->cookie(), 0u);
  EXPECT_NE(mine->inode, 0u);
  EXPECT_EQ(mine->bytes_sent, 5u);
  EXPECT_EQ(mine->bytes_received, 0u);

  // The inventory's dump of both families finds the same connection with the same counts.
  std::optional<std::vector<SocketRecord>> both = dump_sockets(IPPROTO_TCP, 1 << 1);
  ASSERT_TRUE(both.has_value());
  const SocketRecord* again = nullptr;
  for (const auto& s : *both) {
    if (s.cookie() == mine->cookie()) again = &s;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->bytes_sent, 5u);
  EXPECT_EQ(again->bytes_received, 0u);
  close(server);
  close(client);
  close(listener);
}

}  // namespace
}  // namespace velk::platform::netlink
