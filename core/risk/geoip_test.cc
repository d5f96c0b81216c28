/*
 * Runs the location-database functions against real MaxMind DB files that a Perl writer produces
 * at run time; where that writer is not installed, the tests skip. One directory shared by a suite
 * holds a city and an ASN database, and a second directory, fresh for each test, takes whatever
 * the test itself writes. The first tests open files, read build times and look addresses up. The
 * install tests reuse the same fixture: they gzip bytes into a download file, install it, then
 * check the destination's bytes, the error and the leftover ".partial" file. Expected values
 * repeat literals from the fixture specs, so the two must change together.
 */
#include "core/risk/geoip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/risk/geoip_test_util.h"
#include "core/store/test_temp_dir.h"

namespace velk::risk {
namespace {

using testing::gzip;
using testing::kAsnSpec;
using testing::kCitySpec;
using testing::kIpv4CitySpec;
using testing::read_file;
using testing::write_database;
using testing::write_file;

constexpr LocationDatabaseKind kCity = LocationDatabaseKind::kCity;
constexpr LocationDatabaseKind kAsn = LocationDatabaseKind::kAsn;

// The parse result is dereferenced without a check, so the text must be a well-formed address
// literal.
IpAddress ip(std::string_view text) { return *parse_ip_literal(text); }

// GoogleTest builds a new fixture object for each test, so `dir_` starts empty every time, while
// the static members outlive the single test. The install suite derives from this class and
// inherits the suite hooks, so they run once for each of the two suites.
class GeoIpTest : public ::testing::Test {
 protected:
  // The writer is slow to start, so the two fixtures are written once for all tests; the
  // tests only read them.
  static void SetUpTestSuite() {
    // Returning early leaves `shared_` null and `written_` false; SetUp skips before it looks at
    // either.
    if (!testing::fixture_writer_available()) return;
    shared_ = new velk::testing::TempDir();
    // A failed write is only recorded here. SetUp turns it into a failure of each test, with a
    // message.
    written_ = write_database(kCitySpec, shared_->file("city.mmdb")) &&
               write_database(kAsnSpec, shared_->file("asn.mmdb"));
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also holds when no directory was made. The reset keeps
    // the static pointer from dangling until the next suite's setup assigns it again.
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    // The skip returns from SetUp, and GoogleTest then leaves the test body out. It has to come
    // first, because without the writer `shared_` is null and the lines below dereference it.
    VELK_REQUIRE_MMDB_WRITER();
    ASSERT_TRUE(written_) << "the fixture databases could not be written";
    city_ = shared_->file("city.mmdb");
    asn_ = shared_->file("asn.mmdb");
  }

  LocationDatabases open_pair() {
    Result<LocationDatabases> pair = geoip_open_databases(city_, asn_);
    // ASSERT_ macros need a function returning void, so this helper uses EXPECT_. The streamed
    // error text is evaluated only when the expectation fails.
    EXPECT_TRUE(pair.ok()) << pair.error().text();
    // The databases are move-only, so the pair has to be moved out of the result.
    return std::move(pair).value();
  }

  static inline velk::testing::TempDir* shared_ = nullptr;
  static inline bool written_ = false;
  velk::testing::TempDir dir_;
  std::string city_;
  std::string asn_;
};

// The two fixtures' build times differ by one second, so reading the wrong file would show up in
// the number.
TEST_F(GeoIpTest, OpensEachKindAndReadsItsBuildEpoch) {
  Result<uint64_t> city = geoip_read_build_epoch(city_, kCity);
  ASSERT_TRUE(city.ok()) << city.error().text();
  EXPECT_EQ(*city, 1767225600u);
  Result<uint64_t> asn = geoip_read_build_epoch(asn_, kAsn);
  ASSERT_TRUE(asn.ok()) << asn.error().text();
  EXPECT_EQ(*asn, 1767225601u);
}

TEST_F(GeoIpTest, WrongDatabaseType) {
  // The ASN fixture is a valid database, so opening gets as far as the type check. The message
  // must quote the whole type string from the metadata, including the part in brackets.
  Result<GeoIpDatabase> as_city = geoip_open_database(asn_, kCity);
  ASSERT_FALSE(as_city.ok());
  EXPECT_EQ(as_city.error().text(),
            "geoip.wrong_database_type: city database has type DBIP-ASN-Lite "
            "(compat=GeoLite2-ASN), expected one "
            "containing City");
  Result<uint64_t> as_asn = geoip_read_build_epoch(city_, kAsn);
  ASSERT_FALSE(as_asn.ok());
  EXPECT_EQ(as_asn.error().text(),
            "geoip.wrong_database_type: ASN database has type DBIP-City-Lite, expected one "
            "containing ASN");
  // The match is case-sensitive.
  const std::string lower = dir_.file("lower.mmdb");
  // "dbip-city-lite" contains "city" but not "City", so the file is a readable database that fails
  // on its type alone.
  ASSERT_TRUE(write_database(R"({"database_type": "dbip-city-lite", "networks": [
      {"network": "8.8.8.0/24", "data": {"country": {"iso_code": "US"}}}]})",
                             lower));
  EXPECT_EQ(geoip_open_database(lower, kCity).error().code, "geoip.wrong_database_type");
}

TEST_F(GeoIpTest, UnreadableFilesFailToOpen) {
  const std::string garbage = dir_.file("garbage.mmdb");
  write_file(garbage, std::string(4096, 'x'));
  const std::string truncated = dir_.file("truncated.mmdb");
  // A MaxMind DB keeps its metadata at the end of the file, so the first 100 bytes of a good
  // database lack it.
  write_file(truncated, read_file(city_).substr(0, 100));
  for (const std::string& path :
       {dir_.file("missing.mmdb"), garbage, truncated, dir_.path().string()}) {
    SCOPED_TRACE(path);
    Result<GeoIpDatabase> opened = geoip_open_database(path, kCity);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, "geoip.open_failed");
    // Only the start of the message is compared, since the rest is the reader library's own text.
    EXPECT_TRUE(opened.error().message.starts_with("failed to open city database: "))
        << opened.error().message;
  }
}

TEST_F(GeoIpTest, OpeningThePairStopsAtTheFirstFailure) {
  // A failing city file is reported even though the ASN file is missing too.
  Result<LocationDatabases> city_wrong = geoip_open_databases(asn_, dir_.file("missing.mmdb"));
  // The ASN file stands in the city position: it opens but has the wrong type. That code differs
  // from the geoip.open_failed a nonexistent file gives, which shows which of the two paths was
  // reported.
  ASSERT_FALSE(city_wrong.ok());
  EXPECT_EQ(city_wrong.error().code, "geoip.wrong_database_type");
  EXPECT_TRUE(city_wrong.error().message.starts_with("city database"))
      << city_wrong.error().message;
  Result<LocationDatabases> asn_missing = geoip_open_databases(city_, dir_.file("missing.mmdb"));
  ASSERT_FALSE(asn_missing.ok());
  EXPECT_TRUE(asn_missing.error().message.starts_with("failed to open ASN database: "));
}

// Each lookup is compared as a whole record, so a field that should have stayed unset fails the
// test just as a wrong value does.
TEST_F(GeoIpTest, Lookups) {
  const LocationDatabases pair = open_pair();
  LocationRecord google_en;
  google_en.country_code = "US";
  google_en.country_name = "United States";
  // The fixture lists two subdivisions, "California" and "Second"; only the first becomes the
  // region.
  google_en.region = "California";
  google_en.city = "Mountain View";
  google_en.latitude = 37.4056;
  google_en.longitude = -122.0775;
  google_en.autonomous_system_number = 15169;
  google_en.organization = "Google LLC";
  // Copying the English record keeps the country code, coordinates, number and organisation, which
  // do not depend on the language. Only the three place names are replaced.
  LocationRecord google_zh = google_en;
  google_zh.country_name = "美国";
  google_zh.region = "加利福尼亚州";
  google_zh.city = "芒廷维尤";
  LocationRecord sydney;
  sydney.country_code = "AU";
  sydney.country_name = "Australia";
  sydney.city = "Sydney";
  LocationRecord quad9;
  quad9.autonomous_system_number = 19281;
  quad9.organization = "Quad9";
  LocationRecord germany;
  germany.country_code = "DE";
  germany.country_name = "德国";

  struct Case {
    const char* address;
    bool chinese;
    std::optional<LocationRecord> expected;
  } cases[] = {
      {"8.8.8.8", false, google_en},
      {"8.8.8.8", true, google_zh},
      {"1.1.1.1", true, sydney},  // Chinese asked, only English names: English is used
      {"9.9.9.9", false, quad9},  // only in the ASN database
      {"2001:db8:1::5", true, germany},
      {"192.168.1.1", false, std::nullopt},  // in neither database
      {"2001:db8:2::1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The defaulted equality compares coordinates exactly, with no tolerance.
    EXPECT_EQ(geoip_lookup(pair, ip(c.address), c.chinese), c.expected);
  }
}

// In the shared city database this IPv6 address finds Germany. The IPv4-only tree cannot hold it
// and the ASN fixture has no network for it, so the lookup yields nothing at all. The second
// lookup shows that the same pair still answers for an IPv4 address, with the country from one
// file and the number from the other.
TEST_F(GeoIpTest, IPv6InAnIPv4DatabaseFindsNothingFromIt) {
  const std::string v4 = dir_.file("v4.mmdb");
  ASSERT_TRUE(write_database(kIpv4CitySpec, v4));
  Result<LocationDatabases> pair = geoip_open_databases(v4, asn_);
  ASSERT_TRUE(pair.ok()) << pair.error().text();
  EXPECT_EQ(geoip_lookup(*pair, ip("2001:db8:1::5"), false), std::nullopt);
  const std::optional<LocationRecord> v4_hit = geoip_lookup(*pair, ip("8.8.8.8"), false);
  ASSERT_TRUE(v4_hit.has_value());
  EXPECT_EQ(v4_hit->country_code, "US");
  EXPECT_EQ(v4_hit->autonomous_system_number, 15169u);
}

class GeoIpInstallTest : public GeoIpTest {
 protected:
  // The path is fixed, so each call overwrites the previous download and a test has one at a time.
  std::string download(const std::string& bytes) {
    const std::string path = dir_.file("download.mmdb.gz");
    write_file(path, bytes);
    return path;
  }
  bool partial_left() const { return std::filesystem::exists(destination_ + ".partial"); }

  // The base class part is constructed first, so `dir_` already exists when this initializer uses
  // it. `city_` and `asn_` are still empty at that point, as SetUp fills them later.
  std::string destination_ = dir_.file("dbip-city-lite-2026-12.mmdb");
};

TEST_F(GeoIpInstallTest, InstallsReadOnlyAndReturnsTheBuildEpoch) {
  const std::string bytes = read_file(city_);
  Result<uint64_t> epoch = geoip_install_database(download(gzip(bytes)), destination_, kCity);
  ASSERT_TRUE(epoch.ok()) << epoch.error().text();
  EXPECT_EQ(*epoch, 1767225600u);
  EXPECT_EQ(read_file(destination_), bytes);
  EXPECT_FALSE(partial_left());
  struct stat info {};
  ASSERT_EQ(::stat(destination_.c_str(), &info), 0);
  // The mask 0222 covers the write bits of owner, group and others: mode 0444 gives 0, while 0644
  // would leave 0200.
  EXPECT_EQ(info.st_mode & 0222, 0u);
}

// The gzip format allows several members in a row, whose contents join up. For an odd size such as
// 101 the halves are 50 and 51 bytes, so no byte is lost. An unpacker that stopped after the first
// member would deliver only half the database.
TEST_F(GeoIpInstallTest, SeveralGzipMembersUnpackInOrder) {
  const std::string bytes = read_file(city_);
  const size_t half = bytes.size() / 2;
  Result<uint64_t> epoch = geoip_install_database(
      download(gzip(bytes.substr(0, half)) + gzip(bytes.substr(half))), destination_, kCity);
  ASSERT_TRUE(epoch.ok()) << epoch.error().text();
  EXPECT_EQ(read_file(destination_), bytes);
}

// A rename swaps the directory entry, while the old file's contents live on as long as they are
// mapped. The new edition carries number 1 and another build time, so each check below tells which
// file answered.
TEST_F(GeoIpInstallTest, ReplacesAnOpenDatabaseWithoutDisturbingIt) {
  ASSERT_TRUE(geoip_install_database(download(gzip(read_file(asn_))), destination_, kAsn).ok());
  Result<GeoIpDatabase> open_before = geoip_open_database(destination_, kAsn);
  ASSERT_TRUE(open_before.ok());
  // A newer edition of a different content replaces the file in place.
  const std::string newer = dir_.file("newer.mmdb");
  ASSERT_TRUE(
      write_database(R"({"database_type": "DBIP-ASN-Lite", "build_epoch": 1800000000, "networks": [
      {"network": "8.8.8.0/24", "data": {"autonomous_system_number": 1, "autonomous_system_organization": "New"}}]})",
                     newer));
  Result<uint64_t> epoch =
      geoip_install_database(download(gzip(read_file(newer))), destination_, kAsn);
  ASSERT_TRUE(epoch.ok()) << epoch.error().text();
  EXPECT_EQ(*epoch, 1800000000u);
  // The database opened before still reads its own, unchanged, mapping.
  LocationRecord record;
  open_before->locate(ip("8.8.8.8"), false, record);
  EXPECT_EQ(record.autonomous_system_number, 15169u);
  EXPECT_EQ(geoip_read_build_epoch(destination_, kAsn).value(), 1800000000u);
}

// One way an install can fail. `limit` is passed on as the bound on unpacked bytes, and
// `message_start` is matched as a prefix only.
struct FailureCase {
  const char* name;
  std::function<std::string(GeoIpInstallTest&)> download;  // bytes of the downloaded file
  LocationDatabaseKind kind;
  uint64_t limit;
  std::string code;
  std::string message_start;
};

TEST_F(GeoIpInstallTest, FailuresLeaveTheDestinationAndNoPartialFile) {
  const std::string city = read_file(city_);
  // The cases follow the steps of an install: unpacking, the size bound, opening, then the type
  // check. The last two unpack completely, so they fail with a whole partial file on disk that
  // must still be removed.
  const FailureCase cases[] = {
      {"not gzip", [&](auto&) { return city; }, kCity, kMaxUnpackedDatabaseBytes,
       "geoip.invalid_archive", "failed to unpack the downloaded city database: "},
      {"empty file", [](auto&) { return std::string(); }, kCity, kMaxUnpackedDatabaseBytes,
       "geoip.invalid_archive", "failed to unpack the downloaded city database: "},
      {"truncated gzip",
       [&](auto&) {
         // A gzip member ends in an 8-byte trailer of checksum and length. Cutting 12 bytes
         // removes it and the last 4 bytes of compressed data.
         std::string z = gzip(city);
         return z.substr(0, z.size() - 12);
       },
       kCity, kMaxUnpackedDatabaseBytes, "geoip.invalid_archive",
       "failed to unpack the downloaded city database: "},
      {"garbage after the member", [&](auto&) { return gzip(city) + "junk"; }, kCity,
       kMaxUnpackedDatabaseBytes, "geoip.invalid_archive",
       "failed to unpack the downloaded city database: "},
      {"unpacks past the bound", [&](auto&) { return gzip(city); }, kCity, city.size() - 1,
       "geoip.too_large", "the downloaded city database unpacks to more than 1073741824 bytes"},
      {"gzip of no database", [](auto&) { return gzip(std::string(5000, 'z')); }, kAsn,
       kMaxUnpackedDatabaseBytes, "geoip.open_failed", "failed to open ASN database: "},
      {"database of the other kind", [&](auto&) { return gzip(city); }, kAsn,
       kMaxUnpackedDatabaseBytes, "geoip.wrong_database_type",
       "ASN database has type DBIP-City-Lite, expected one containing ASN"},
  };
  const std::string existing = "existing installed database";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, so every case starts from the same installed content.
    write_file(destination_, existing);
    Result<uint64_t> result =
        geoip_install_database(download(c.download(*this)), destination_, c.kind, c.limit);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    EXPECT_EQ(read_file(destination_), existing);
    EXPECT_FALSE(partial_left());
  }
  // A missing download fails before anything is created.
  Result<uint64_t> missing = geoip_install_database(dir_.file("nothing.gz"), destination_, kCity);
  ASSERT_FALSE(missing.ok());
  // A source that does not exist is reported under the same code as a damaged archive.
  EXPECT_EQ(missing.error().code, "geoip.invalid_archive");
  EXPECT_FALSE(partial_left());
}

// The bound is inclusive: a database of N bytes passes with a limit of N, and the failure table
// above shows that N - 1 is refused.
TEST_F(GeoIpInstallTest, UnpackingExactlyToTheBoundIsAccepted) {
  const std::string city = read_file(city_);
  Result<uint64_t> epoch =
      geoip_install_database(download(gzip(city)), destination_, kCity, city.size());
  ASSERT_TRUE(epoch.ok()) << epoch.error().text();
  EXPECT_EQ(read_file(destination_), city);
}

// Any stale bytes that survived into the new file would break the byte comparison with the city
// fixture.
TEST_F(GeoIpInstallTest, StalePartialFileIsReplaced) {
  write_file(destination_ + ".partial", std::string(100'000, 'p'));
  ASSERT_TRUE(geoip_install_database(download(gzip(read_file(city_))), destination_, kCity).ok());
  EXPECT_EQ(read_file(destination_), read_file(city_));
  EXPECT_FALSE(partial_left());
}

TEST_F(GeoIpInstallTest, NeverWritesThroughALinkOrOverTheDownload) {
  const std::string city = read_file(city_);
  // A link planted at the temporary path: the file it points to stays as it was.
  const std::string victim = dir_.file("victim.txt");
  write_file(victim, "keep me");
  std::filesystem::create_symlink(victim, destination_ + ".partial");
  Result<uint64_t> linked = geoip_install_database(download(gzip(city)), destination_, kCity);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().code, "geoip.invalid_archive");
  EXPECT_EQ(read_file(victim), "keep me");
  // This looks at the link itself, not its target, so it proves that the failed install removed
  // the link.
  EXPECT_FALSE(std::filesystem::is_symlink(destination_ + ".partial"));
  // A download stored at the temporary path itself is refused, not truncated.
  const std::string at_partial = destination_ + ".partial";
  write_file(at_partial, gzip(city));
  Result<uint64_t> itself = geoip_install_database(at_partial, destination_, kCity);
  ASSERT_FALSE(itself.ok());
  EXPECT_EQ(itself.error().code, "geoip.invalid_archive");
  // Here the file at the temporary path is the source, so unlike after other failures it has to
  // remain. Compressing the same bytes again gives the same archive, which makes the comparison
  // valid.
  EXPECT_EQ(read_file(at_partial), gzip(city));
}

// The partial file is created beside the destination, so an install needs an existing directory
// and does not make one. The error code is the archive one although the archive itself is good.
TEST_F(GeoIpInstallTest, DestinationDirectoryMissing) {
  const std::string nowhere = dir_.file("no-such-dir/city.mmdb");
  Result<uint64_t> result =
      geoip_install_database(download(gzip(read_file(city_))), nowhere, kCity);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "geoip.invalid_archive");
}

}  // namespace
}  // namespace velk::risk
