#pragma once

// The reader of the verbose socket listing ("netstat -anvl -p tcp|udp"): the sockets that
// listen for connections or datagrams, with the process that owns each. The process column
// is found by its header and the later columns are counted from the end of each row, so a
// process name with blanks comes out whole. On Linux the same rows come from sock_diag; the
// reader stays for listings taken on the machines the records were first defined on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::inventory {

struct NetstatListeningSocket {
  enum class Transport { kTcp, kUdp };

  Transport transport = Transport::kTcp;
  std::string local_address;  // numeric, no zone; "0.0.0.0" or "::" for the wildcard
  uint32_t local_port = 0;    // 1 to 65535
  uint32_t process_id = 0;

  bool operator==(const NetstatListeningSocket&) const = default;

  // The rows of a whole listing; an empty list when the header ends it; nothing when the
  // listing is not in the expected form.
  static std::optional<std::vector<NetstatListeningSocket>> parse(std::string_view output);

  struct Endpoint {
    std::string address;
    std::optional<uint32_t> port;  // none for "*" and 0
    bool operator==(const Endpoint&) const = default;
  };
  // The local-address column ("host.port"); nothing when it is not in the expected form.
  static std::optional<Endpoint> local_endpoint(std::string_view column,
                                                std::string_view protocol_token);
};

}  // namespace velk::inventory
