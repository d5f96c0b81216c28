// Destination enrichment at its targets: one location lookup in the city and ASN databases
// (at most 5 µs), the destination contexts of a 10,000-flow snapshot (at most 5 ms), and one
// lookalike test against the shipped catalogue (at most 100 µs). Each benchmark prints its
// figure beside its target.
//
// The location databases are written once, at start, by the Perl writer the tests use, with
// 20,000 networks each.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/domain_lookup.h"
#include "core/risk/destination_context.h"
#include "core/risk/geoip.h"
#include "core/risk/geoip_test_util.h"

namespace velk::risk {
namespace {

// Prepares fixed inputs for three destination checks and keeps that preparation outside the timed
// loops. The location benchmark gets its databases from databases(), which builds them in a
// temporary directory on the first call and keeps them until the process exits; a failed build
// leaves the pair empty and the benchmark is skipped. network_of and the address generator in
// BM_LocationLookup repeat the same spacing formula and must change together, or addresses meant
// to hit would miss. The random generators have fixed seeds, so repeated runs measure the same
// inputs.
constexpr size_t kNetworks = 20'000;

std::string network_of(size_t i) {
  // /24 networks spread over public space from 11.0.0.0 upwards.
  const uint32_t base = (11u << 24) + static_cast<uint32_t>(i) * 613u * 256u;
  return std::to_string(base >> 24) + "." + std::to_string((base >> 16) & 255) + "." +
         std::to_string((base >> 8) & 255) + ".0/24";
}

struct Databases {
  std::filesystem::path dir;
  std::optional<LocationDatabases> pair;
  // Runs at process exit for the static instance. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  ~Databases() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void write_databases(Databases& d) {
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    // mkdtemp has replaced the X's in pattern by now. Storing the path before any file is written
    // lets the destructor clean up after a later failure too.
    d.dir = pattern;
    std::string city = R"({"database_type": "DBIP-City-Lite", "networks": [)";
    std::string asn = R"({"database_type": "DBIP-ASN-Lite", "networks": [)";
    for (size_t i = 0; i < kNetworks; ++i) {
      // JSON allows no trailing comma, so the separator goes before each entry except the first.
      const std::string sep = i ? "," : "";
      city +=
          sep + R"({"network": ")" + network_of(i) +
          R"(", "data": {"country": {"iso_code": "DE", "names": {"en": "Germany", "zh-CN": "德国"}},)"
          R"("subdivisions": [{"names": {"en": "Hesse"}}], "city": {"names": {"en": "Frankfurt"}},)"
          R"("location": {"latitude": 50.11, "longitude": 8.68}}})";
      // Both databases list the same networks, so an address inside one is inside the other. The
      // numbers cycle through 64,512 to 65,511: i = 1,234 gives 64,746.
      asn += sep + R"({"network": ")" + network_of(i) +
             R"(", "data": {"autonomous_system_number": )" + std::to_string(64'512 + i % 1'000) +
             R"(, "autonomous_system_organization": "Example Networks"}})";
    }
    city += "]}";
    asn += "]}";
    const std::string city_path = (d.dir / "city.mmdb").string();
    const std::string asn_path = (d.dir / "asn.mmdb").string();
    if (!testing::write_database(city, city_path) || !testing::write_database(asn, asn_path))
      return;
    Result<LocationDatabases> pair = geoip_open_databases(city_path, asn_path);
    // Reached only when both files were written and opened; an empty pair is the sole sign of
    // failure that callers get.
    if (pair.ok()) d.pair.emplace(std::move(pair).value());
  }
}

Databases& databases() {
  static Databases made;
  // The static initializer runs the build once, however often the benchmark function is entered.
  // The comma expression yields true even after a failed build, so a failure is not retried.
  static const bool written = (write_databases(made), true);
  (void)written;
  return made;
}

// Wall time per iteration, printed in seconds with an SI prefix beside the target.
benchmark::Counter per_iteration() {
  // The rate is 1 x iterations / time, and kInvert turns it over: 1,000 iterations in 2 ms give
  // 500,000 per second, shown as 2 µs.
  return benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LocationLookup(benchmark::State& state) {
  Databases& d = databases();
  if (!d.pair) {
    state.SkipWithError(
        "the location databases could not be written (libmaxmind-db-writer-perl missing?)");
    return;
  }
  std::mt19937_64 random(17);
  std::vector<IpAddress> addresses;
  for (size_t i = 0; i < 4'096; ++i) {
    // Three in four inside a known network, the rest anywhere.
    const uint32_t known = (11u << 24) + static_cast<uint32_t>(random() % kNetworks) * 613u * 256u +
                           static_cast<uint32_t>(random() % 256);
    const uint32_t any = static_cast<uint32_t>(random());
    const uint32_t value = (i % 4 == 3) ? any : known;
    addresses.push_back(*parse_ip_literal(
        std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
        std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255)));
  }
  size_t i = 0;
  size_t found = 0;
  for (auto _ : state) {
    const size_t k = i++;
    std::optional<LocationRecord> record =
        geoip_lookup(*d.pair, addresses[k & 4'095], (k & 1) != 0);
    found += record.has_value();
    benchmark::DoNotOptimize(record);
  }
  // A total over all iterations, so it grows with the iteration count.
  state.counters["found"] = static_cast<double>(found);
  state.counters["seconds_per_lookup"] = per_iteration();
  state.counters["target_seconds"] = 5e-6;
}
BENCHMARK(BM_LocationLookup)->Unit(benchmark::kMicrosecond);

void BM_DestinationContexts10k(benchmark::State& state) {
  std::mt19937_64 random(23);
  const char* samples[] = {"8.8.8.8",          "10.1.2.3",        "100.64.1.2",   "127.0.0.1",
                           "198.18.0.5",       "224.0.0.251",     "2a00:1450::1", "fe80::1",
                           "64:ff9b::808:808", "::ffff:10.1.2.3", "2001:db8::1",  "4000::1"};
  const uint16_t ports[] = {443, 53, 22, 8080, 9999, 5223, 3389};
  struct Flow {
    IpAddress address;
    uint16_t port;
    core::TransportProtocol transport;
    core::FlowDirection direction;
  };
  std::vector<Flow> flows;
  for (size_t i = 0; i < 10'000; ++i) {
    // Braces evaluate their elements from left to right, which fixes the order of the four random
    // draws; a call in parentheses would leave it open.
    flows.push_back(
        {*parse_ip_literal(samples[random() % std::size(samples)]),
         ports[random() % std::size(ports)],
         random() % 3 == 0 ? core::TransportProtocol::kUdp : core::TransportProtocol::kTcp,
         random() % 5 == 0 ? core::FlowDirection::kInbound : core::FlowDirection::kOutbound});
  }
  // One iteration covers all 10,000 flows, so the 5 ms target allows 0.5 µs per context.
  for (auto _ : state) {
    for (const Flow& flow : flows) {
      DestinationContext context =
          destination_context(flow.address, flow.port, flow.transport, flow.direction);
      benchmark::DoNotOptimize(context);
    }
  }
  state.counters["seconds_per_10k_contexts"] = per_iteration();
  state.counters["target_seconds"] = 5e-3;
}
BENCHMARK(BM_DestinationContexts10k)->Unit(benchmark::kMillisecond);

void BM_LookalikeTest(benchmark::State& state) {
  const catalog::CatalogData* catalog = catalog::catalog_get();
  if (catalog == nullptr) {
    state.SkipWithError("the shipped catalogue does not build");
    return;
  }
  // Hits stop early; misses walk the whole public set, so both are measured.
  const char* hosts[] = {"login.gooogle.com", "www.example-unknown-site.com", "mail.yah00.com",
                         "shop.amazom.com",   "cdn.nothing-like-it.net",      "www.wikipedia.org"};
  size_t i = 0;
  size_t imitations = 0;
  for (auto _ : state) {
    // Cycles through the six hosts, so the reported time is an average over hits and misses rather
    // than the cost of either.
    imitations += catalog::catalog_imitates_public_domain(*catalog, hosts[i++ % std::size(hosts)]);
  }
  state.counters["imitations"] = static_cast<double>(imitations);
  state.counters["seconds_per_test"] = per_iteration();
  state.counters["target_seconds"] = 100e-6;
}
BENCHMARK(BM_LookalikeTest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk::risk
