/*
 * Turns a socket listing into rows of listening sockets. parse() finds the header line, works out
 * from it how many columns follow the process field, then filters the rows by protocol and state
 * before it reads the process id and the address. local_endpoint() splits the address column and
 * puts a concrete address in place of the wildcard. Rows that do not listen are passed over, but a
 * listening row that cannot be read makes parse() give up the whole listing, so a caller gets no
 * partial result.
 */
#include "platform/inventory/netstat_listing.h"

#include "platform/inventory/listing_lines.h"
#include "platform/parsers/text_lines.h"
#include "platform/parsers/tool_output.h"

namespace velk::inventory {
namespace {

std::optional<uint32_t> decimal_u32(std::string_view text) {
  auto value = platform::parse_unsigned_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::string join_blank(const std::vector<std::string_view>& pieces, size_t first, size_t last) {
  std::string out;
  for (size_t i = first; i <= last; ++i) {
    if (i > first) out.push_back(' ');
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace

std::optional<NetstatListeningSocket::Endpoint> NetstatListeningSocket::local_endpoint(
    std::string_view column, std::string_view protocol_token) {
  const size_t dot = column.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view host = column.substr(0, dot);
  const std::string_view port_text = column.substr(dot + 1);
  Endpoint endpoint;
  if (host == "*") {
    // "tcp46" and "udp46" end in 6, so a dual-stack wildcard is reported as "::".
    endpoint.address = protocol_token.ends_with("4") ? "0.0.0.0" : "::";
  } else {
    auto normalized = platform::normalized_ip_address(host);
    if (!normalized) return std::nullopt;
    endpoint.address = *normalized;
  }
  if (port_text == "*") return endpoint;
  auto port = decimal_u32(port_text);
  if (port_text.empty() || !port || *port > 65535) return std::nullopt;
  // Port 0 leaves the port unset, as "*" does, and parse() then skips the row.
  if (*port != 0) endpoint.port = *port;
  return endpoint;
}

std::optional<std::vector<NetstatListeningSocket>> NetstatListeningSocket::parse(
    std::string_view output) {
  const std::vector<std::string_view> lines = listing_lines(output);
  if (lines.empty()) return std::nullopt;
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("Proto ")) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return std::nullopt;
  const std::vector<std::string_view> columns = split_fields(lines[header], ' ', false);
  size_t process_column = columns.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "process:pid") {
      process_column = i;
      break;
    }
  }
  if (process_column == columns.size()) return std::nullopt;
  // Columns after the process field, counted from each row's end.
  const size_t trailing = columns.size() - 1 - process_column;

  std::vector<NetstatListeningSocket> rows;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> pieces = split_fields(lines[i], ' ', false);
    if (pieces.empty()) continue;
    const std::string_view token = pieces[0];
    Transport transport;
    if (token == "tcp4" || token == "tcp6" || token == "tcp46") {
      transport = Transport::kTcp;
    } else if (token == "udp4" || token == "udp6" || token == "udp46") {
      transport = Transport::kUdp;
    } else {
      continue;
    }
    // One check covers pieces[3] to pieces[5] for both transports; rows of other protocols were
    // skipped above, however short.
    if (pieces.size() < 6) return std::nullopt;
    size_t process_first;  // index, from 0
    if (transport == Transport::kTcp) {
      if (pieces[5] != "LISTEN") continue;
      // A TCP row has a state piece that a UDP row lacks, so its process field starts one index
      // later.
      process_first = 10;
    } else {
      if (pieces[4] != "*.*") continue;
      process_first = 9;
    }
    // The field runs to piece P - T (counting from 1), index P - T - 1.
    if (pieces.size() < trailing + 1 || process_first > pieces.size() - trailing - 1) {
      // The first test keeps the unsigned subtraction from wrapping. The second finds an empty
      // field: with 8 trailing columns and 18 pieces the last index is 9, before a TCP row's 10.
      return std::nullopt;
    }
    const std::string field = join_blank(pieces, process_first, pieces.size() - trailing - 1);
    // The last colon counts, so a process name may hold colons of its own.
    const size_t colon = field.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view pid_text = std::string_view(field).substr(colon + 1);
    auto pid = decimal_u32(pid_text);
    if (pid_text.empty() || !pid) return std::nullopt;
    auto endpoint = local_endpoint(pieces[3], token);
    if (!endpoint) return std::nullopt;
    if (!endpoint->port) continue;
    rows.push_back({transport, endpoint->address, *endpoint->port, *pid});
  }
  return rows;
}

}  // namespace velk::inventory
