// The filter's readers of kernel replies: sock_diag dump datagrams, /proc stat lines and
// mountinfo text. Each must stay inside its input whatever the bytes.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "network-filter/connect_guard.h"
#include "network-filter/proc_fs.h"
#include "network-filter/sock_diag_message.h"
#include "platform/netlink/inet_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk::network_filter;
  std::span<const std::uint8_t> bytes(data, size);
  std::vector<SocketRecord> out;
  ParseInetDiagReply(bytes, IPPROTO_TCP, out, 64);
  for (const SocketRecord& record : out) {
    velk::platform::netlink::address_text(record.family, record.remote_address);
    BuildDestroyRequest(record, 1);
  }
  out.clear();
  ParseInetDiagReply(bytes, IPPROTO_UDP, out, 64);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseStatStartTime(text);
  ParseSocketLink(text);
  FindCgroup2Mount(text);
  return 0;
}
