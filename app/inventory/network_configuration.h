#pragma once

// Readers of the Linux network configuration: the default routes of /proc/net/route and
// /proc/net/ipv6_route (primary interface and router) and the name servers of resolv.conf.
// Pure functions over the files' text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::inventory {

struct DefaultRoute {
  std::string interface_name;
  std::optional<std::string> router;  // none for a default route without gateway
  bool operator==(const DefaultRoute&) const = default;
};

// The default route with the lowest metric (the first such line on a tie).
std::optional<DefaultRoute> ipv4_default_route(std::string_view proc_net_route);
std::optional<DefaultRoute> ipv6_default_route(std::string_view proc_net_ipv6_route);

// The "nameserver" addresses, normalised, without duplicates, in file order.
std::vector<std::string> resolv_conf_servers(std::string_view resolv_conf);

}  // namespace velk::inventory
