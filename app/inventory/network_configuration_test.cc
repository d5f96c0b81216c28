// The routing-table and resolv.conf readers.

#include "app/inventory/network_configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::inventory {
namespace {

// The heading row the kernel prints above the routes. Each case but the empty one starts with it,
// so the reader also has to get past a line that holds no route.
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Addresses here are little-endian words in hex, so the bytes read backwards: 0101A8C0 is
// C0.A8.01.01, which is 192.168.1.1. Flags 0003 join the up bit (1) and the gateway bit (2); 0001
// yields a route without router, and 0002 yields no route although a gateway is filled in. In the
// first case the 0000FEA9 line has the lower metric, 0 against 100, but loses because its
// destination is not the default one.
TEST(NetworkConfiguration, Ipv4DefaultRoutes) {
  struct Case {
    const char* name;
    std::string table;
    std::optional<DefaultRoute> expected;
  };
  const Case cases[] = {
      {"gateway",
       std::string(kRouteHeader) + "eth0\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                                   "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       DefaultRoute{"eth0", "192.168.1.1"}},
      {"lowest metric wins",
       std::string(kRouteHeader) + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                   "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       DefaultRoute{"eth0", "192.168.1.1"}},
      {"no gateway flag",
       std::string(kRouteHeader) + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
       DefaultRoute{"tun0", std::nullopt}},
      {"down",
       std::string(kRouteHeader) + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"garbage", std::string(kRouteHeader) + "eth0\tzz\t0101A8C0\t0003\t0\t0\t0\t0\n",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ipv4_default_route(c.table), c.expected) << c.name;
}

// Unlike the IPv4 table, addresses stand in network order and the metric is hex. The first line's
// metric 100 is below 400, but its prefix length 40 rules it out. The lo line has destination and
// prefix zero too, yet its flags 00200200 lack the up bit, so eth0 is left.
TEST(NetworkConfiguration, Ipv6DefaultRoute) {
  const std::string table =
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  EXPECT_EQ(ipv6_default_route(table), (DefaultRoute{"eth0", "fe80::1"}));
  EXPECT_EQ(ipv6_default_route("short line\n"), std::nullopt);
}

TEST(NetworkConfiguration, NameServers) {
  EXPECT_THAT(resolv_conf_servers("# comment\nsearch example.com\nnameserver  10.0.0.1 \n"
                                  "nameserver fe80::1%eth0\nnameserver 10.0.0.1\n"
                                  "nameserver resolver.example\nnameserver\n;x\n"),
              ::testing::ElementsAre("10.0.0.1", "fe80::1"));
}

}  // namespace
}  // namespace velk::inventory
