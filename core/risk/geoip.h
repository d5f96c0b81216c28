#pragma once

// The offline location databases: a city database (country, region, city, coordinates) and
// an ASN database (autonomous system number and organisation), both in the MaxMind DB format
// and read through libmaxminddb with the file memory-mapped. This is the core's side of
// them: checking that a file is a database of the expected kind, reporting its build time,
// installing a downloaded gzip file safely in place, opening the pair for a core handle, and
// looking an address up in both with place names in Simplified Chinese or English.
//
// Opening, reading the build time and installing return a geoip error; lookups never fail.
// Reading the build time and installing share no state with any handle and may run on any
// thread; an open database is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error_codes.h"
#include "core/base/ip_address.h"
#include "core/base/result.h"

namespace velk::risk {

// What a lookup found; every field is optional.
struct LocationRecord {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<uint32_t> autonomous_system_number;
  std::optional<std::string> country_code;
  std::optional<std::string> country_name;
  std::optional<std::string> region;
  std::optional<std::string> city;
  std::optional<std::string> organization;

  friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};

// One open database file. Move-only; closing unmaps the file.
class GeoIpDatabase {
 public:
  GeoIpDatabase(GeoIpDatabase&&) noexcept;
  GeoIpDatabase& operator=(GeoIpDatabase&&) noexcept;
  ~GeoIpDatabase();

  LocationDatabaseKind kind() const { return kind_; }
  uint64_t build_epoch() const;

  // Fills the fields this kind of database holds (city: country, region, city, coordinates;
  // ASN: number and organisation) from the record of the address. A miss or a reader error
  // leaves the record as it was.
  void locate(const IpAddress& address, bool chinese_names, LocationRecord& record) const;

  class Impl;

 private:
  friend Result<GeoIpDatabase> geoip_open_database(const std::string& path,
                                                   LocationDatabaseKind kind);
  GeoIpDatabase(std::unique_ptr<Impl> impl, LocationDatabaseKind kind);

  std::unique_ptr<Impl> impl_;
  LocationDatabaseKind kind_;
};

// The pair a core handle holds: both or neither.
struct LocationDatabases {
  GeoIpDatabase city;
  GeoIpDatabase asn;
};

// Opens the file as a MaxMind DB (any reader failure is geoip.open_failed with the reader's
// text) whose metadata database_type must contain "City" or "ASN" for the kind
// (geoip.wrong_database_type otherwise).
Result<GeoIpDatabase> geoip_open_database(const std::string& path, LocationDatabaseKind kind);

// The metadata build_epoch (seconds since the Unix epoch) of a file that opens as `kind`.
Result<uint64_t> geoip_read_build_epoch(const std::string& path, LocationDatabaseKind kind);

// The unpacked size a download may reach.
inline constexpr uint64_t kMaxUnpackedDatabaseBytes = errors::kMaxUnpackedLocationDatabaseBytes;

// Unpacks the gzip file at `source_path` into `destination_path` + ".partial" (created with
// mode 0666 before the umask), flushes it to disk, checks it opens as `kind`, clears every
// write permission bit and renames it over `destination_path`. The destination is touched
// only by that final rename, so a database another handle has open stays intact, and after
// any failure the partial file is removed. Unpacking past `max_unpacked_bytes` is
// geoip.too_large. Returns the installed database's build epoch.
Result<uint64_t> geoip_install_database(const std::string& source_path,
                                        const std::string& destination_path,
                                        LocationDatabaseKind kind,
                                        uint64_t max_unpacked_bytes = kMaxUnpackedDatabaseBytes);

// Opens the city database, then the ASN database; the first failure is the result (the ASN
// file is not tried when the city file fails).
Result<LocationDatabases> geoip_open_databases(const std::string& city_path,
                                               const std::string& asn_path);

// Looks the address up in both databases. Names (country, first subdivision, city) are the
// "zh-CN" ones when Chinese is wanted and the record has them, else the "en" ones. A miss or
// a reader error in one database contributes nothing; nothing when no field has a value.
std::optional<LocationRecord> geoip_lookup(const LocationDatabases& databases,
                                           const IpAddress& address, bool chinese_names);

}  // namespace velk::risk
