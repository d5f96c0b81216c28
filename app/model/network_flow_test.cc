/*
 * Checks the text forms, equality and hashing of the connection records. Small builders fill in
 * only the fields a case needs, and tables of cases run through one loop with a trace that names
 * the failing entry. The flow test starts from one fixed sample and changes a single thing at a
 * time, so a failure points at the field that was left out of the comparison.
 */
#include "app/model/network_flow.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velk::app {
namespace {

// Country code, AS number and geolocation stay absent, so tests that need a location set it
// afterwards.
Destination destination(std::optional<std::string> domain, std::string address, int64_t port) {
  Destination d;
  d.domain = std::move(domain);
  d.ipAddress = std::move(address);
  d.port = port;
  return d;
}

TEST(Destination, IdentityIsNameOrAddressAndPort) {
  struct Case {
    Destination destination;
    const char* expected;
  };
  const Case cases[] = {
      {destination(std::nullopt, "192.0.2.7", 443), "192.0.2.7:443"},
      {destination("example.com", "192.0.2.7", 443), "example.com:443"},
      {destination("", "192.0.2.7", 443), ":443"},  // present but empty still counts
      {destination(std::nullopt, "2001:db8::1", 443), "2001:db8::1:443"},
      {destination(std::nullopt, "192.0.2.7", 0), "192.0.2.7:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.destination.id(), c.expected);

  // The id is not a full identity: with a domain present the address is left out of it, so these
  // two share "example.com:443" yet compare unequal.
  const Destination a = destination("example.com", "192.0.2.7", 443);
  const Destination b = destination("example.com", "192.0.2.8", 443);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
}

// The arguments run country, region, city, AS number, organization, which is not the struct's
// member order. They share one type, so the compiler will not notice a swap. Passing {} leaves a
// field absent, while "" makes it present but empty.
IPGeolocation geo(std::optional<std::string> country, std::optional<std::string> region,
                  std::optional<std::string> city, std::optional<std::string> asn,
                  std::optional<std::string> org) {
  IPGeolocation g;
  g.ipAddress = "192.0.2.7";
  g.countryName = std::move(country);
  g.region = std::move(region);
  g.city = std::move(city);
  g.autonomousSystemNumber = std::move(asn);
  g.organization = std::move(org);
  g.source = "db-ip.com";
  return g;
}

TEST(Destination, LocationText) {
  struct Case {
    const char* name;
    std::optional<IPGeolocation> geolocation;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no geolocation", std::nullopt, std::nullopt},
      {"country equals region, no city", geo("Singapore", "Singapore", std::nullopt, {}, {}),
       "Singapore"},
      {"only organization", geo({}, {}, {}, {}, "Example Net"), "Example Net"},
      {"all empty or absent", geo("", {}, "", "", {}), std::nullopt},
      {"empty country, region, city, network", geo("", "Bavaria", "Munich", "AS64500", {}),
       "Bavaria · Munich · AS64500"},
      {"city repeating the country", geo("Monaco", "Monaco Region", "Monaco", {}, {}),
       "Monaco · Monaco Region"},
      {"network keeps repeats", geo({}, {}, {}, "X", "X"), "X · X"},
      {"everything", geo("Germany", "Bavaria", "Munich", "AS64500", "Example"),
       "Germany · Bavaria · Munich · AS64500 · Example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Destination d = destination(std::nullopt, "192.0.2.7", 443);
    d.geolocation = c.geolocation;
    // Compares optionals, so an absent text and an empty one count as different results.
    EXPECT_EQ(d.locationText(), c.expected);
  }
}

TEST(Device, OperatingSystemVersion) {
  // A zero patch is dropped, but a zero minor stays, as in 15.0.1.
  EXPECT_EQ(formatOperatingSystemVersion(14, 5, 0), "14.5");
  EXPECT_EQ(formatOperatingSystemVersion(15, 0, 1), "15.0.1");
  EXPECT_EQ(formatOperatingSystemVersion(6, 1, 0), "6.1");
}

// Everything here is fixed, including the id, so two calls give equal flows. The optional fields
// are filled so that a change can clear them.
NetworkFlow sampleFlow() {
  NetworkFlow f;
  f.id = *parseUuid("123e4567-e89b-12d3-a456-426614174000");
  f.timestamp = Date{1700000000.5};
  f.firstSeen = f.timestamp;
  f.application.name = "curl";
  f.destination = destination("example.com", "192.0.2.7", 443);
  f.bytesSent = 10;
  f.observationEventKind = 2;
  DestinationContext context;
  // Two different keys, so that swapping them gives a different list.
  context.caveatKeys = {"a", "b"};
  f.destinationContext = context;
  return f;
}

TEST(NetworkFlow, EveryFieldTakesPartInEqualityAndHash) {
  const NetworkFlow base = sampleFlow();
  const std::function<void(NetworkFlow&)> changes[] = {
      [](auto& f) { f.id = randomUuid(); },
      [](auto& f) { f.timestamp = Date{1}; },
      [](auto& f) { f.firstSeen = Date{1}; },
      [](auto& f) { f.application.name = "wget"; },
      [](auto& f) { f.destination.port = 80; },
      [](auto& f) { f.transportProtocol = NetworkTransportProtocol::kUdp; },
      [](auto& f) { f.direction = FlowDirection::kInbound; },
      [](auto& f) { f.bytesSent = 11; },
      [](auto& f) { f.bytesReceived = 1; },
      [](auto& f) { f.state = ConnectionState::kClosed; },
      [](auto& f) { f.observationEventKind.reset(); },
      [](auto& f) {
        // Same keys in reverse: their order is part of the value.
        f.destinationContext->caveatKeys = {"b", "a"};
      },
      [](auto& f) { f.destinationContext.reset(); },
  };
  // The set uses std::hash and equality together, as callers with hashed containers do.
  const std::unordered_set<NetworkFlow> set = {base};
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy each round keeps the changes from piling up.
    NetworkFlow changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base);
    EXPECT_FALSE(set.contains(changed));
  }
  // A separately built equal flow must be found, which needs both an equal hash and equality.
  EXPECT_TRUE(set.contains(sampleFlow()));
}

// Floating-point equality treats 0.0 and -0.0 as equal although their bits differ, so a hash over
// the raw bits would break the rule that equal values hash alike.
TEST(NetworkFlow, NegativeZeroHashesLikeZero) {
  IPGeolocation a = geo({}, {}, {}, {}, {});
  // Copied before the latitudes are set, so the sign of zero is the only difference.
  IPGeolocation b = a;
  a.latitude = 0.0;
  b.latitude = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<IPGeolocation>{}(a), std::hash<IPGeolocation>{}(b));
}

TEST(NetworkFlow, TransportRawValues) {
  EXPECT_EQ(rawValue(NetworkTransportProtocol::kTcp), "tcp");
  EXPECT_EQ(rawValue(NetworkTransportProtocol::kUdp), "udp");
}

}  // namespace
}  // namespace velk::app
