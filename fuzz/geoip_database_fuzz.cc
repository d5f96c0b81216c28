// Feeds arbitrary bytes to the location-database reading path: written to a file and opened
// as a MaxMind DB of either kind, then looked up; or handed to the installer as a downloaded
// gzip file (unpacked under a small bound, checked, renamed into place). Nothing may crash,
// and a failed install must leave no partial file behind.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/risk/geoip.h"

namespace {

using velk::IpAddress;
using velk::LocationDatabaseKind;
using namespace velk::risk;

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/velk-geoip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    return pattern;
  }();
  return dir;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

const IpAddress kProbes[] = {
    *velk::parse_ip_literal("8.8.8.8"),
    *velk::parse_ip_literal("10.0.0.1"),
    *velk::parse_ip_literal("2001:db8::1"),
    *velk::parse_ip_literal("::ffff:1.2.3.4"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string file = scratch_dir() + "/input";
  write(file, data + 1, size - 1);
  if (data[0] & 1) {
    const std::string destination = scratch_dir() + "/installed.mmdb";
    const LocationDatabaseKind kind =
        (data[0] & 2) ? LocationDatabaseKind::kAsn : LocationDatabaseKind::kCity;
    velk::Result<uint64_t> installed = geoip_install_database(file, destination, kind, 1 << 20);
    if (access((destination + ".partial").c_str(), F_OK) == 0) __builtin_trap();
    if (installed.ok()) unlink(destination.c_str());
    return 0;
  }
  velk::Result<GeoIpDatabase> city = geoip_open_database(file, LocationDatabaseKind::kCity);
  velk::Result<GeoIpDatabase> asn = geoip_open_database(file, LocationDatabaseKind::kAsn);
  for (const IpAddress& probe : kProbes) {
    LocationRecord record;
    if (city.ok()) city->locate(probe, (data[0] & 2) != 0, record);
    if (asn.ok()) asn->locate(probe, false, record);
  }
  return 0;
}
