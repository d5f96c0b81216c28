// The location databases through the C boundary and in the engine: opening a pair, locating
// an address in English or Chinese, the build time and installation calls without a handle,
// and what opening does to the in-memory flows, the capabilities and the rule statuses.
#include "core/api/location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/api/detection_state.h"
#include "core/api/findings_evaluation.h"
#include "core/api/handle.h"
#include "core/api/test_seams.h"
#include "core/api/velk_core.h"
#include "core/base/uuid.h"
#include "core/risk/geoip_test_util.h"
#include "core/store/test_temp_dir.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::api {
namespace {

namespace pb = ::velk::v1;
using risk::testing::gzip;
using risk::testing::read_file;
using risk::testing::write_database;
using risk::testing::write_file;

// Both constants are the same instant: 1'700'000'000 seconds plus 250'000'000 nanoseconds is
// 1'700'000'000'250 milliseconds. Observations are therefore stamped with exactly the time the
// engine's clock reports.
constexpr WallTime kNoon{1'700'000'000, 250'000'000};
constexpr int64_t kNow = 1'700'000'000'250;

// Bytes 6 and 8 carry the version 4 and variant bits of a well-formed UUID; n in the last byte
// makes each id distinct, so 200 ends in c8.
std::string uuid_text(uint8_t n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[15] = n;
  return format_uuid(id);
}

// Each envelope gets the same observation id and time, so the tests tell flows apart by flow id
// alone.
pb::ObservationEnvelope envelope() {
  pb::ObservationEnvelope e;
  e.set_schema_version(1);
  e.set_observation_id(uuid_text(200));
  e.set_wall_time_unix_ms(kNow);
  e.set_platform(pb::PLATFORM_MACOS);
  e.set_collector_version("1.4.0");
  return e;
}

// Country and number are set only when given, because an unset field and an empty or zero one are
// different inputs: unset means the collector sent no location.
pb::ObservationEnvelope network(uint8_t flow, const std::string& ip,
                                std::optional<std::string> country = {},
                                std::optional<uint64_t> asn = {}) {
  pb::ObservationEnvelope e = envelope();
  pb::NetworkObservation* n = e.mutable_network();
  n->set_flow_id(uuid_text(flow));
  n->mutable_destination()->set_ip_address(ip);
  n->mutable_destination()->set_port(443);
  if (country) n->mutable_destination()->set_country_code(*country);
  if (asn) n->mutable_destination()->set_autonomous_system_number(*asn);
  n->set_transport_protocol(pb::TRANSPORT_PROTOCOL_TCP);
  n->set_direction(pb::FLOW_DIRECTION_OUTBOUND);
  n->set_event_kind(pb::FLOW_EVENT_KIND_OPENED);
  n->set_bytes_sent(100);
  n->set_counter_semantics(pb::COUNTER_SEMANTICS_CUMULATIVE);
  n->set_application_quality(pb::EVIDENCE_QUALITY_EXACT);
  n->set_hostname_quality(pb::EVIDENCE_QUALITY_EXACT);
  pb::ApplicationIdentity* app = n->mutable_application();
  app->set_bundle_id("com.example.mail");
  app->set_executable_path("/Applications/Mail.app/Contents/MacOS/Mail");
  return e;
}

// Ingesting this creates the map entry for an address. Its source differs from kLocationProvider,
// as the values come from the collector and not from the databases.
pb::ObservationEnvelope enrichment(const std::string& ip, std::optional<std::string> country,
                                   std::optional<uint64_t> asn) {
  pb::ObservationEnvelope e = envelope();
  pb::DestinationEnrichment* d = e.mutable_destination_enrichment();
  d->set_ip_address(ip);
  if (country) d->set_country_code(*country);
  if (asn) d->set_autonomous_system_number(*asn);
  d->set_source("collector-lookup");
  return e;
}

// One lookup's outcome, copied out of the C buffers so that tests own nothing to free. ok with
// length 0 means the call succeeded but found nothing.
struct Located {
  bool ok = false;
  std::string error;
  size_t length = 0;
  pb::IpLocation location;
};

// The two databases are written once for the whole suite and only read by the tests, while each
// test creates its own engine over a fresh store in dir_ and runs on the fixed clock now_.
class LocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves shared_ null and written_ false, which SetUp and TearDownTestSuite
    // both have to cope with.
    if (!risk::testing::fixture_writer_available()) return;
    shared_ = new velk::testing::TempDir();
    // written_ becomes true only if both files were written; a failure on the city file skips the
    // ASN one.
    written_ = write_database(risk::testing::kCitySpec, shared_->file("city.mmdb")) &&
               write_database(risk::testing::kAsnSpec, shared_->file("asn.mmdb"));
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also holds after the early return above.
    delete shared_;
    shared_ = nullptr;
  }

  LocationTest() : clock_([this] { return now_; }) {}
  ~LocationTest() override {
    // The handle is still null when SetUp stopped before creating it. This body runs before any
    // member is destroyed, so the engine shuts down with the test clock still in place.
    if (handle_ != nullptr) velk_core_destroy(handle_);
  }

  void SetUp() override {
    // This guard has to precede the assertion: without a writer written_ is false, and the test
    // would count as failed. Both come before the first use of shared_, which may be null.
    VELK_REQUIRE_MMDB_WRITER();
    ASSERT_TRUE(written_);
    city_ = shared_->file("city.mmdb");
    asn_ = shared_->file("asn.mmdb");
    char* error = nullptr;
    handle_ = velk_core_create(dir_.file("core.sqlite").c_str(), &error);
    ASSERT_NE(handle_, nullptr) << (error ? error : "");
    velk_core_string_free(error);
  }

  // Returns the error text, or an empty string on success, so a test can compare a single value
  // for both outcomes.
  std::string open(const std::string& city, const std::string& asn) {
    char* error = nullptr;
    const bool ok = velk_core_open_geoip(handle_, city.c_str(), asn.c_str(), &error);
    // The text is copied before the C string is freed.
    std::string text = error ? error : "";
    velk_core_string_free(error);
    // The returned flag and the error must agree: success with a message, or failure without one,
    // fails the test here.
    EXPECT_EQ(ok, text.empty());
    return text;
  }

  Located locate(const char* address, const char* language) {
    Located out;
    uint8_t* data = nullptr;
    char* error = nullptr;
    out.ok = velk_core_locate_protobuf(handle_, address, language, &data, &out.length, &error);
    if (error != nullptr) out.error = error;
    velk_core_string_free(error);
    // An empty result is left unparsed, so location keeps its defaults and length alone tells that
    // nothing was found.
    if (out.ok && out.length > 0) {
      EXPECT_TRUE(out.location.ParseFromArray(data, static_cast<int>(out.length)));
    }
    // The buffer is released with the length the call reported, so out.length must not be changed
    // before this.
    velk_core_bytes_free(data, out.length);
    return out;
  }

  void ingest(const pb::ObservationEnvelope& e) {
    const std::string bytes = e.SerializeAsString();
    char* error = nullptr;
    // A return value of 1 is the accepted case; anything else fails the test and shows the
    // engine's error.
    EXPECT_EQ(velk_core_ingest_protobuf(handle_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), &error),
              1)
        << (error ? error : "");
    velk_core_string_free(error);
  }

  // Flow n must have been ingested before. The reference leads into the engine's live table, so
  // tests fetch it anew after each ingest or open instead of holding on to it.
  const core::NetworkFlow& flow(uint8_t n) {
    return *handle_->state.detection->flows.find(*parse_uuid(uuid_text(n)));
  }

  // The first entry with this id decides. False covers two cases, a rule that is not skipped at
  // all and one skipped for other capabilities, so a test should see true first for a later false
  // to mean anything.
  bool rule_misses_location(std::string_view rule_id) {
    for (const risk::SkippedRule& skipped : handle_->state.detection->skipped_rules) {
      if (skipped.rule_id != rule_id) continue;
      return std::find(skipped.missing_capabilities.begin(), skipped.missing_capabilities.end(),
                       core::Capability::kDestinationEnrichment) !=
             skipped.missing_capabilities.end();
    }
    return false;
  }

  static inline velk::testing::TempDir* shared_ = nullptr;
  static inline bool written_ = false;
  velk::testing::TempDir dir_;
  std::string city_;
  std::string asn_;
  CoreHandle handle_ = nullptr;
  WallTime now_ = kNoon;

 private:
  // The clock's function reads now_, so clock_ is declared after it: members are destroyed in
  // reverse order, and the clock goes before the value it reads.
  testing::ScopedClock clock_;
};

TEST_F(LocationTest, LocatesInEnglishOrChinese) {
  // Without databases: success with nothing handed out.
  Located none = locate("8.8.8.8", "en");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.length, 0u);

  ASSERT_EQ(open(city_, asn_), "");
  // One lookup joins both databases: the AS number and organisation come from the ASN file, the
  // place from the city file.
  Located zh = locate("8.8.8.8", "zh-CN");
  ASSERT_TRUE(zh.ok) << zh.error;
  EXPECT_EQ(zh.location.country_code(), "US");
  EXPECT_EQ(zh.location.country_name(), "美国");
  EXPECT_EQ(zh.location.region(), "加利福尼亚州");
  EXPECT_EQ(zh.location.city(), "芒廷维尤");
  // The comparison allows only a few units in the last place of a double, so coordinates narrowed
  // to float on the way would fail.
  EXPECT_DOUBLE_EQ(zh.location.latitude(), 37.4056);
  EXPECT_DOUBLE_EQ(zh.location.longitude(), -122.0775);
  EXPECT_EQ(zh.location.autonomous_system_number(), 15169u);
  EXPECT_EQ(zh.location.organization(), "Google LLC");
  // Only the exact text asks for Chinese.
  Located lower = locate("8.8.8.8", "zh-cn");
  ASSERT_TRUE(lower.ok);
  // An unknown language is no error; the lookup falls back to English names.
  EXPECT_EQ(lower.location.country_name(), "United States");
  EXPECT_EQ(lower.location.city(), "Mountain View");
  // Only in the ASN database: the AS number and organisation alone.
  Located asn_only = locate("9.9.9.9", "en");
  ASSERT_TRUE(asn_only.ok);
  // Presence is checked, not value: a latitude of 0 is a real place, so an absent one must stay
  // absent in the message.
  EXPECT_FALSE(asn_only.location.has_country_code());
  EXPECT_FALSE(asn_only.location.has_latitude());
  EXPECT_EQ(asn_only.location.autonomous_system_number(), 19281u);
  // In neither: success with nothing.
  Located private_address = locate("192.168.1.1", "en");
  EXPECT_TRUE(private_address.ok);
  EXPECT_EQ(private_address.length, 0u);
  // The text is taken as it is.
  Located padded = locate(" 8.8.8.8", "en");
  EXPECT_FALSE(padded.ok);
  // The two spaces after the colon are the separator and the address's own leading space, which
  // shows that the text was not trimmed.
  EXPECT_EQ(padded.error, "schema.invalid_ip:  8.8.8.8: invalid IP address syntax");
}

TEST_F(LocationTest, OpeningFailuresKeepThePreviousPair) {
  // Passing the ASN file as the city database shows that the type recorded in the file is checked,
  // not just whether it opens.
  EXPECT_EQ(open(asn_, asn_),
            "geoip.wrong_database_type: city database has type DBIP-ASN-Lite "
            "(compat=GeoLite2-ASN), expected one containing City");
  // A failed first opening must leave no trace: no pair is stored and the capability stays off.
  EXPECT_FALSE(handle_->state.detection->location_databases.has_value());
  EXPECT_FALSE(handle_->state.detection->capabilities.destination_enrichment);
  ASSERT_EQ(open(city_, asn_), "");
  const std::string missing = dir_.file("missing.mmdb");
  // Here the city file is good and only the second path fails, so a half-opened pair must not
  // replace the one in use.
  EXPECT_TRUE(open(city_, missing).starts_with("geoip.open_failed: failed to open ASN database: "));
  EXPECT_EQ(locate("8.8.8.8", "en").location.country_code(), "US");
}

TEST_F(LocationTest, BuildEpochAndInstallWithoutAHandle) {
  // The 7 is a marker that no database here has as its epoch; it shows below that failed calls
  // leave the output alone.
  uint64_t epoch = 7;
  char* error = nullptr;
  // The calls below accept 0 for city and 1 for ASN, so 2 and -1 test the values just outside that
  // range on both sides.
  EXPECT_FALSE(velk_core_geoip_build_epoch(city_.c_str(), 2, &epoch, &error));
  EXPECT_STREQ(error, "ffi.invalid_argument: unknown database kind 2");
  velk_core_string_free(error);
  error = nullptr;
  EXPECT_FALSE(velk_core_geoip_build_epoch(city_.c_str(), -1, &epoch, &error));
  EXPECT_STREQ(error, "ffi.invalid_argument: unknown database kind -1");
  velk_core_string_free(error);
  EXPECT_EQ(epoch, 7u);

  error = nullptr;
  ASSERT_TRUE(velk_core_geoip_build_epoch(asn_.c_str(), 1, &epoch, &error)) << error;
  // The ASN fixture's epoch is one more than the city's 1767225600, so mixing up the two files
  // would show.
  EXPECT_EQ(epoch, 1767225601u);

  const std::string download = dir_.file("dbip-city-lite-2026-12.mmdb.gz");
  const std::string destination = dir_.file("dbip-city-lite-2026-12.mmdb");
  write_file(download, "not gzip at all");
  // A file already at the destination lets the test see that a failed installation does not
  // overwrite or remove it.
  write_file(destination, "installed before");
  error = nullptr;
  EXPECT_FALSE(
      velk_core_geoip_install_gzip(download.c_str(), destination.c_str(), 0, &epoch, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(std::string_view(error).starts_with(
      "geoip.invalid_archive: failed to unpack the downloaded city database: "))
      << error;
  velk_core_string_free(error);
  EXPECT_EQ(read_file(destination), "installed before");

  write_file(download, gzip(read_file(city_)));
  error = nullptr;
  ASSERT_TRUE(
      velk_core_geoip_install_gzip(download.c_str(), destination.c_str(), 0, &epoch, &error))
      << error;
  EXPECT_EQ(epoch, 1767225600u);
  // Installing replaces the earlier file, and the result must match the unpacked database byte for
  // byte.
  EXPECT_EQ(read_file(destination), read_file(city_));
}

TEST_F(LocationTest, OpeningBeforeTheFirstEvaluationOnlyRefreshesTheRuleStatuses) {
  // Creation already evaluates once, so the engine is taken back to its first moments: a
  // state whose first pass has not run yet, with a skip list that a refresh must replace.
  CoreState& state = handle_->state;
  // engine_open_location_databases chooses its branch by this flag; false leads to the one that
  // only refreshes the list.
  state.bookkeeping.ready = false;
  state.bookkeeping.last_findings_evaluation_unix_ms.reset();
  state.bookkeeping.findings_pending = true;
  // With the list emptied, whatever it holds afterwards must come from the opening.
  state.detection->skipped_rules.clear();
  ASSERT_EQ(open(city_, asn_), "");
  EXPECT_TRUE(state.detection->capabilities.destination_enrichment);
  // The flow rules' part of the list, which the host rules' part follows.
  const std::vector<risk::SkippedRule> flow_part = skipped_without_data(
      state.detection->risk, risk::RuleEvaluation{}, state.detection->capabilities);
  // This must stop the test on failure, because the range built below would otherwise run past the
  // end of the list.
  ASSERT_GE(state.detection->skipped_rules.size(), flow_part.size());
  EXPECT_EQ(
      std::vector<risk::SkippedRule>(state.detection->skipped_rules.begin(),
                                     state.detection->skipped_rules.begin() + flow_part.size()),
      flow_part);
  // Without this, two empty lists would satisfy the comparison above and prove nothing.
  EXPECT_FALSE(flow_part.empty());
  // No pass ran.
  EXPECT_FALSE(state.bookkeeping.ready);
  // A pass would have cleared the pending flag and recorded its time, so both still show the state
  // set up above.
  EXPECT_TRUE(state.bookkeeping.findings_pending);
  EXPECT_FALSE(state.bookkeeping.last_findings_evaluation_unix_ms.has_value());
}

TEST_F(LocationTest, OpeningAfterAnEvaluationEvaluatesAtOnce) {
  // The flow carries no location of its own, so the capability seen later can only come from the
  // databases.
  ingest(network(1, "8.8.8.8"));
  ASSERT_TRUE(handle_->state.bookkeeping.ready);
  // Seeing the rule skipped first gives the false result after opening its meaning.
  EXPECT_TRUE(rule_misses_location("NET-COUNTRY-001"));
  // An owed pass is settled by the evaluation that opening runs, whatever the throttle says.
  handle_->state.bookkeeping.findings_pending = true;
  ASSERT_EQ(open(city_, asn_), "");
  EXPECT_FALSE(handle_->state.bookkeeping.findings_pending);
  // The pass saw the flow's new location data.
  EXPECT_TRUE(flow(1).capabilities.destination_enrichment);
  EXPECT_FALSE(rule_misses_location("NET-COUNTRY-001"));
}

TEST_F(LocationTest, FlowsTakeTheirMapEntryOrElseTheDatabases) {
  // Flow 1: 8.8.8.8 has a map entry without country; flow 2: 9.9.9.9 has none; flow 3:
  // 192.168.1.1 is in neither and keeps what the collector sent.
  ingest(network(1, "8.8.8.8", "FR", 1));
  ingest(network(2, "9.9.9.9"));
  ingest(network(3, "192.168.1.1", "NL", 64512));
  ingest(enrichment("8.8.8.8", std::nullopt, 3320));
  // An enrichment without a country leaves the stored flow's FR alone, while its number replaces
  // the collector's 1 with 3320.
  ASSERT_EQ(flow(1).destination.country_code, "FR");
  ASSERT_EQ(flow(1).destination.autonomous_system_number, 3320u);

  ASSERT_EQ(open(city_, asn_), "");
  // The map entry again, never the databases' US / 15169.
  EXPECT_EQ(flow(1).destination.country_code, "FR");
  EXPECT_EQ(flow(1).destination.autonomous_system_number, 3320u);
  EXPECT_FALSE(flow(2).destination.country_code.has_value());
  EXPECT_EQ(flow(2).destination.autonomous_system_number, 19281u);
  EXPECT_TRUE(flow(2).capabilities.destination_enrichment);
  // database_enrichment returns nothing for this address, so the flow is passed over and keeps
  // both values.
  EXPECT_EQ(flow(3).destination.country_code, "NL");
  EXPECT_EQ(flow(3).destination.autonomous_system_number, 64512u);

  // New observations: the databases for an address without an entry (both values replaced,
  // the absent country included), the collector's values for an address in neither.
  ingest(network(4, "1.1.1.1", "ZZ", 5));
  EXPECT_EQ(flow(4).destination.country_code, "AU");
  EXPECT_FALSE(flow(4).destination.autonomous_system_number.has_value());
  ingest(network(5, "192.168.1.2", "NL", 64513));
  EXPECT_EQ(flow(5).destination.country_code, "NL");
  EXPECT_EQ(flow(5).destination.autonomous_system_number, 64513u);
  // The map still wins over the databases for new flows.
  ingest(network(6, "8.8.8.8", "US", 15169));
  // Flow 1 kept its FR, but a new observation takes the entry as a whole: its own US is cleared
  // because the entry has no country.
  EXPECT_FALSE(flow(6).destination.country_code.has_value());
  EXPECT_EQ(flow(6).destination.autonomous_system_number, 3320u);
}

TEST_F(LocationTest, DatabaseEnrichmentKeepsOnlyCountryAndNumber) {
  // The pair is opened directly, without passing through the engine, so the function is tested
  // apart from any flow or map entry.
  Result<risk::LocationDatabases> pair = risk::geoip_open_databases(city_, asn_);
  ASSERT_TRUE(pair.ok());
  const std::optional<core::DestinationEnrichment> google =
      database_enrichment(*pair, *parse_ip_literal("8.8.8.8"));
  ASSERT_TRUE(google.has_value());
  // Comparing the whole struct also checks that the address is carried over and the provider is
  // named as the source.
  EXPECT_EQ(*google,
            (core::DestinationEnrichment{*parse_ip_literal("8.8.8.8"), "US", 15169, "db-ip.com"}));
  // An address without a country or number gives no enrichment at all, not an empty one that could
  // be applied to a flow.
  EXPECT_FALSE(database_enrichment(*pair, *parse_ip_literal("10.1.1.1")).has_value());
}

}  // namespace
}  // namespace velk::api
