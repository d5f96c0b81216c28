// A small program for the live tests: connects to 127.0.0.1:<port> over TCP and says by its exit
// status how that went: 0 connected, 1 refused with EPERM (a blocked program), 2 anything else.
// With "wait" it first waits for a byte on its standard input, so a test can change the world
// around it while it runs. Small, so that a test can make a thousand distinct copies of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && std::strcmp(argv[2], "wait") == 0) {
    char byte = 0;
    if (read(0, &byte, 1) != 1) return 2;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 2;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return 0;
  return errno == EPERM ? 1 : 2;
}
