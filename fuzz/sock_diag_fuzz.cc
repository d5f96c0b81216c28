// The readers of kernel replies that the filter and the inventory share (sock_diag dump
// datagrams, /proc stat lines, socket links) and the filter's mountinfo reader. Each must
// stay inside its input whatever the bytes.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "network-filter/connect_guard.h"
#include "platform/netlink/inet_diag.h"
#include "platform/netlink/socket_record.h"
#include "platform/process/proc_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace netlink = velk::platform::netlink;
  std::span<const std::uint8_t> bytes(data, size);
  std::vector<netlink::SocketRecord> out;
  netlink::parse_socket_dump(bytes, IPPROTO_TCP, out, 64);
  if (out.size() > 64) std::abort();
  for (const netlink::SocketRecord& record : out) {
    netlink::address_text(record.family, record.local_address);
    netlink::address_text(record.family, record.remote_address);
    netlink::socket_destroy_request(record, 1);
  }
  out.clear();
  netlink::parse_socket_dump(bytes, IPPROTO_UDP, out, 64);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::platform::parse_proc_stat(text);
  velk::platform::parse_socket_link(text);
  velk::network_filter::FindCgroup2Mount(text);
  return 0;
}
