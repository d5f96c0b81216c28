// The sock_diag reply reader and the socket link reader on arbitrary bytes.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "inventory-helper/inet_diag.h"
#include "platform/netlink/inet_diag.h"

// Reads the input as a TCP dump reply, then as link text; more than 64 sockets from the reply
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::inventory;
  std::vector<DiagSocket> out;
  parse_inet_diag_reply(std::span<const uint8_t>(data, size), IPPROTO_TCP, out, 64);
  if (out.size() > 64) std::abort();
  // Formats each address under the family the parser stored with it; the text is dropped, so only
  // a fault counts.
  for (const DiagSocket& s : out) velk::platform::netlink::address_text(s.family, s.local_address);
  socket_inode_of_link(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
