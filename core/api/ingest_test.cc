// Observation ingest through the C boundary: observations are built with the generated
// message types, fed as bytes to velk_core_ingest_protobuf, and checked by its 1 / 0 / -1
// result, the error string, the ingest diagnostics, the in-memory tables and the stored rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api/detection_state.h"
#include "core/api/handle.h"
#include "core/api/test_seams.h"
#include "core/api/velk_core.h"
#include "core/base/uuid.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_temp_dir.h"
#include "velk/v1/observation.pb.h"

namespace velk::api {
namespace {

namespace pb = ::velk::v1;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using velk::testing::RawDb;

// The instant the test clock starts at. It must stay equal to kNow: 1,700,000,000 s plus
// 250,000,000 ns is 1,700,000,000,250 ms.
constexpr WallTime kNoon{1'700'000'000, 250'000'000};
constexpr int64_t kNow = 1'700'000'000'250;
// 24 hours in milliseconds. No test sets a retention, so this has to match the window a newly
// created core uses; otherwise the cutoff cases miss their boundary by the difference.
constexpr int64_t kRetention = 86'400'000;
// The full error text, code and message joined by ": ". The window test cuts it at that separator
// to get the key the refusal is counted under.
constexpr char kFuture[] =
    "core.future_timestamp: observation timestamp is more than five minutes in the future";
constexpr char kExpired[] =
    "core.expired_observation: observation is older than the retention window";

// Builds a distinct, well-formed id from a small number. Bytes 6 and 8 carry the version 4 and
// variant bits and the last byte carries n, so 9 gives 00000000-0000-4000-8000-000000000009.
std::string uuid_text(uint8_t n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[15] = n;
  return format_uuid(id);
}

// The shell shared by the builders below. Each envelope has the same observation id, so the tests
// count on repeats of it being applied; flows and file events are told apart by their own ids
// instead.
pb::ObservationEnvelope envelope(int64_t wall_time) {
  pb::ObservationEnvelope e;
  e.set_schema_version(1);
  e.set_observation_id(uuid_text(200));
  e.set_wall_time_unix_ms(wall_time);
  e.set_platform(pb::PLATFORM_MACOS);
  e.set_collector_version("1.4.0");
  return e;
}

// An opened outbound flow. The flow number is its identity: a second envelope with the same number
// updates the existing flow and its row, as the opened and closed pair in
// EachKindReachesOnlyItsOwnTables shows.
pb::ObservationEnvelope network(int64_t wall_time, uint8_t flow,
                                const std::string& ip = "203.0.113.5") {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::NetworkObservation* n = e.mutable_network();
  n->set_flow_id(uuid_text(flow));
  n->mutable_destination()->set_ip_address(ip);
  n->mutable_destination()->set_port(443);
  n->set_transport_protocol(pb::TRANSPORT_PROTOCOL_TCP);
  n->set_direction(pb::FLOW_DIRECTION_OUTBOUND);
  n->set_event_kind(pb::FLOW_EVENT_KIND_OPENED);
  n->set_bytes_sent(100);
  // Cumulative counters are running totals, so a later report of 5,000 bytes replaces the 100 set
  // above and does not add up to 5,100.
  n->set_counter_semantics(pb::COUNTER_SEMANTICS_CUMULATIVE);
  n->set_application_quality(pb::EVIDENCE_QUALITY_EXACT);
  n->set_hostname_quality(pb::EVIDENCE_QUALITY_EXACT);
  pb::ApplicationIdentity* app = n->mutable_application();
  // The bundle id decides the application's key in the tables, here "bundle:com.example.mail".
  app->set_bundle_id("com.example.mail");
  app->set_executable_path("/Applications/Mail.app/Contents/MacOS/Mail");
  return e;
}

// The event number becomes the id of the stored file activity and of the record in the correlator,
// which is how the tests recognise it.
pb::ObservationEnvelope file(int64_t wall_time, uint8_t event) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::FileObservation* f = e.mutable_file();
  f->set_event_id(uuid_text(event));
  f->set_process_instance_id("instance-1");
  f->set_process_id(4242);
  f->set_event_kind(pb::FILE_EVENT_KIND_OPENED_FOR_READ);
  f->set_path("/Users/a/Documents/report.pdf");
  f->set_process_quality(pb::EVIDENCE_QUALITY_EXACT);
  f->set_executable_path("/usr/bin/curl");
  return e;
}

pb::ObservationEnvelope process(int64_t wall_time) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::ProcessObservation* p = e.mutable_process();
  p->set_event_kind(pb::PROCESS_EVENT_KIND_STARTED);
  p->mutable_application()->set_bundle_id("com.example.editor");
  p->mutable_application()->set_display_name("Editor");
  return e;
}

pb::ObservationEnvelope dns(int64_t wall_time) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::DnsObservation* d = e.mutable_dns();
  d->set_query_name("example.com");
  d->add_addresses("93.184.216.34");
  d->set_process_quality(pb::EVIDENCE_QUALITY_EXACT);
  // Claimed here because this flag is the trace by which the tests see that a DNS observation was
  // applied.
  e.mutable_capabilities()->set_domain_attribution(true);
  return e;
}

// An empty optional leaves its protobuf field unset, which is different from sending an empty
// country or the number 0: the tests depend on the engine seeing the value as absent.
pb::ObservationEnvelope enrichment(int64_t wall_time, const std::string& ip,
                                   std::optional<std::string> country,
                                   std::optional<uint64_t> asn) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::DestinationEnrichment* d = e.mutable_destination_enrichment();
  d->set_ip_address(ip);
  if (country) d->set_country_code(*country);
  if (asn) d->set_autonomous_system_number(*asn);
  d->set_source("collector-lookup");
  return e;
}

// A launch-item inventory; items of unspecified kind are dropped by the decoder and counted.
pb::ObservationEnvelope launch_items(int64_t wall_time, pb::InventoryStatus status, int usable,
                                     int dropped) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::HostInventory* h = e.mutable_host_inventory();
  h->set_status(status);
  // Asking for the mutable message marks the launch-item section as present even when the loop
  // adds nothing, so a status with no items still says which section it is about.
  pb::LaunchItemInventory* items = h->mutable_launch_items();
  // The usable items come first. With 1 usable and 3 dropped, agent0 is a daemon and agent1 to
  // agent3 have the unspecified kind.
  for (int i = 0; i < usable + dropped; ++i) {
    pb::LaunchItem* item = items->add_items();
    item->set_kind(i < usable ? pb::LAUNCH_ITEM_KIND_DAEMON : pb::LAUNCH_ITEM_KIND_UNSPECIFIED);
    item->set_identifier("com.example.agent" + std::to_string(i));
    item->mutable_program()->set_path("/Library/Example/agent" + std::to_string(i));
  }
  return e;
}

pb::ObservationEnvelope processes(int64_t wall_time) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::HostInventory* h = e.mutable_host_inventory();
  h->set_status(pb::INVENTORY_STATUS_COMPLETE);
  pb::ProcessRecord* p = h->mutable_processes()->add_processes();
  p->set_process_id(77);
  p->set_name("agent");
  p->mutable_executable()->set_path("/usr/local/bin/agent");
  return e;
}

// The envelope's bytes followed by one unknown length-delimited field (number 99) that
// brings the whole to exactly `size` bytes. Unknown fields are skipped by the decoder.
std::string padded_to(const pb::ObservationEnvelope& e, size_t size) {
  std::string bytes = e.SerializeAsString();
  const size_t header = 2 + 3;  // tag 99/length-delimited, and a three-byte length (< 2^21)
  // The size must be at least five bytes more than the serialized message, since this unsigned
  // subtraction would wrap below that. A 200-byte message padded to 1,048,576 needs 1,048,371
  // bytes of filler.
  const size_t padding = size - bytes.size() - header;
  // The tag is 99 * 8 + 2 = 794. As a varint that is the low seven bits 0x1a with the continue
  // bit, 0x9a, and then 794 >> 7 = 6.
  bytes += "\x9a\x06";
  // The length goes out as three groups of seven bits, lowest first, with the continue bit on the
  // first two. For 1,048,371 the groups are 51, 126 and 63, so the bytes are 0xb3, 0xfe and 0x3f.
  bytes.push_back(static_cast<char>(0x80 | (padding & 0x7f)));
  bytes.push_back(static_cast<char>(0x80 | ((padding >> 7) & 0x7f)));
  bytes.push_back(static_cast<char>(padding >> 14));
  bytes.append(padding, 'p');
  return bytes;
}

// One call's result with the error copied into a std::string, so a test can keep it after the C
// string has been freed.
struct Ingested {
  int32_t result;
  std::string error;  // "" when none
};

// Owns the cores a test creates, their database files and the clock they read. Tests act through
// the C functions but inspect the engine's memory through state() and its file through a RawDb on
// path_.
class IngestTest : public ::testing::Test {
 protected:
  // The callback reads now_ on each call, so assigning now_ moves the engine's time from the next
  // call on. now_ is declared before clock_ and therefore outlives it.
  IngestTest() : clock_([this] { return now_; }) {}
  // The body runs before any member is destroyed, so the cores are closed while the clock override
  // and the temporary directory still exist.
  ~IngestTest() override {
    for (CoreHandle handle : handles_) velk_core_destroy(handle);
  }

  CoreHandle create() {
    // The number of earlier handles makes the file name unique: core-0.sqlite, then core-1.sqlite.
    // path_ names only the newest core's file, so a RawDb opened on it must follow the create() it
    // belongs to.
    path_ = dir_.file("core-" + std::to_string(handles_.size()) + ".sqlite");
    char* error = nullptr;
    CoreHandle handle = velk_core_create(path_.c_str(), &error);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns a handle. The message reads the error, so the string is freed only
    // afterwards.
    EXPECT_NE(handle, nullptr) << (error ? error : "");
    velk_core_string_free(error);
    // These tests read the file beside the handle after each ingest, so each write is
    // committed at once rather than grouped with the next ones.
    if (handle != nullptr) handle->state.store->set_write_grouping(false);
    // Added last, since the size of this list has already been used to name the file.
    handles_.push_back(handle);
    return handle;
  }

  // Passes the bytes with an explicit length, so zero bytes inside a message do not end it early.
  static Ingested ingest_bytes(CoreHandle handle, const std::string& bytes) {
    char* error = nullptr;
    const int32_t result = velk_core_ingest_protobuf(
        handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
    // The copy has to be made before the next line frees the C string.
    Ingested out{result, error ? error : ""};
    velk_core_string_free(error);
    return out;
  }
  static Ingested ingest(CoreHandle handle, const pb::ObservationEnvelope& e) {
    return ingest_bytes(handle, e.SerializeAsString());
  }
  // Checks for result 1, which also covers an observation dropped while paused. A failure is not
  // fatal, so the test goes on and shows later mismatches too.
  static void expect_accepted(CoreHandle handle, const pb::ObservationEnvelope& e) {
    const Ingested got = ingest(handle, e);
    EXPECT_EQ(got.result, 1) << got.error;
  }

  // A live reference into the handle, not a snapshot: tests that keep it see the effect of each
  // later ingest.
  static CoreState& state(CoreHandle handle) { return handle->state; }

  velk::testing::TempDir dir_;
  std::string path_;
  // Cores are created at this time unless a test changes it first, which puts the creation refresh
  // at kNow.
  WallTime now_ = kNoon;

 private:
  testing::ScopedClock clock_;
  std::vector<CoreHandle> handles_;
};

TEST_F(IngestTest, TheTimeWindowAcceptsUpToFiveMinutesAheadAndTheRetentionWindowBack) {
  struct Case {
    const char* name;
    pb::ObservationEnvelope observation;
    int32_t result;
    std::string error;
  };
  const int64_t cutoff = kNow - kRetention;  // the creation refresh put the high-water mark at now
  const Case cases[] = {
      {"299 s ahead", network(kNow + 299'000, 1), 1, ""},
      {"exactly 300 s ahead", network(kNow + 300'000, 1), 1, ""},
      {"one ms more than 300 s ahead", network(kNow + 300'001, 1), 0, kFuture},
      {"301 s ahead", network(kNow + 301'000, 1), 0, kFuture},
      {"301 s ahead, even an enrichment",
       enrichment(kNow + 301'000, "198.51.100.1", "DE", std::nullopt), 0, kFuture},
      {"exactly at the retention cutoff", network(cutoff, 1), 1, ""},
      {"one ms before the cutoff", network(cutoff - 1, 1), 0, kExpired},
      {"a host inventory before the cutoff",
       launch_items(cutoff - 1, pb::INVENTORY_STATUS_COMPLETE, 1, 0), 0, kExpired},
      {"an enrichment before the cutoff",
       enrichment(cutoff - 1, "198.51.100.1", "DE", std::nullopt), 1, ""},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh core. The flow 300 s ahead would lift the clock's high-water mark to
    // kNow + 300,000 and move the cutoff forward as much, so the later flow exactly at the old
    // cutoff would be refused. The counters also start from zero this way.
    SCOPED_TRACE(c.name);
    CoreHandle handle = create();
    const Ingested got = ingest(handle, c.observation);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.error, c.error);
    const IngestDiagnosticsState& diagnostics = state(handle).bookkeeping.diagnostics;
    if (c.result == 0) {
      EXPECT_EQ(diagnostics.rejected_observations, 1u);
      // The key is the part before ": ", such as core.future_timestamp. Searching for the colon
      // with its space matters for codes that contain a bare colon, such as
      // schema.missing_field:network.destination.
      EXPECT_EQ(diagnostics.rejections.at(c.error.substr(0, c.error.find(": "))), 1u);
      // A refused observation is stamped with the call's clock and not with its own wall time,
      // which in these cases lies far from it.
      EXPECT_EQ(diagnostics.last_rejected_unix_ms, kNow);
    } else {
      EXPECT_EQ(diagnostics.rejected_observations, 0u);
    }
  }
}

TEST_F(IngestTest, ObservationsUpTo1MiBReachTheDecoderAndLargerOnesAreRefusedAndCounted) {
  CoreHandle handle = create();
  const pb::ObservationEnvelope observation = network(kNow, 1);

  const Ingested exact = ingest_bytes(handle, padded_to(observation, 1'048'576));
  EXPECT_EQ(exact.result, 1) << exact.error;
  // The flow in memory proves that the message was decoded and applied and not merely let past the
  // size check.
  EXPECT_EQ(state(handle).detection->flows.size(), 1u);

  const Ingested over = ingest_bytes(handle, padded_to(observation, 1'048'577));
  EXPECT_EQ(over.result, 0);
  EXPECT_EQ(over.error, "schema.too_large: observation exceeds the 1 MiB size limit");
  EXPECT_EQ(state(handle).bookkeeping.diagnostics.rejected_observations, 1u);
  EXPECT_EQ(state(handle).bookkeeping.diagnostics.rejections.at("schema.too_large"), 1u);

  // Bytes the decoder refuses are a rejection of their own.
  const Ingested garbage = ingest_bytes(handle, std::string(16, '\x0a'));
  // The byte 0x0a reads as the tag of field 1 and then as a length of 10. The first field uses 12
  // of the 16 bytes; the second asks for 10 more when only 2 are left, so parsing fails.
  EXPECT_EQ(garbage.result, 0);
  EXPECT_THAT(garbage.error, StartsWith("schema.decode_failed: protobuf decoding failed: "));
  EXPECT_EQ(state(handle).bookkeeping.diagnostics.rejected_observations, 2u);
}

TEST_F(IngestTest, AStoreFailureFailsTheCallAndCountsNothing) {
  struct Case {
    const char* name;
    const char* table;
    pb::ObservationEnvelope observation;
  };
  // One case for each table an observation can be written to, since each kind takes its own path
  // to the store.
  const Case cases[] = {
      {"flow write", "network_flows", network(kNow, 1)},
      {"file activity write", "file_activities", file(kNow, 9)},
      {"host state write", "host_state", launch_items(kNow, pb::INVENTORY_STATUS_COMPLETE, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHandle handle = create();
    {
      // A second connection that closes before the ingest. The core must exist already, because
      // triggers need the tables; they live in the database itself, so they also act on the core's
      // own connection.
      RawDb db(path_);
      // Both statements are blocked, so the case holds whether the store inserts a new row or
      // updates one that is there.
      for (const char* when : {"INSERT", "UPDATE"}) {
        db.exec(std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when + " ON " +
                c.table + " BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
      }
    }
    const Ingested got = ingest(handle, c.observation);
    // -1 separates a store failure from the 0 of a refusal. The trigger's own text follows the
    // engine's prefix in the error.
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, "store.sqlite: SQLite operation failed: disk refused the write");
    const IngestDiagnosticsState& diagnostics = state(handle).bookkeeping.diagnostics;
    EXPECT_EQ(diagnostics.rejected_observations, 0u);
    EXPECT_THAT(diagnostics.rejections, IsEmpty());
    // Unset, not zero: no refusal or dropped item has been recorded since the core was created.
    EXPECT_FALSE(diagnostics.last_rejected_unix_ms.has_value());
  }
}

TEST_F(IngestTest, AFailedFlowWriteLeavesTheChangeInMemoryAndAFailedFileWriteKeepsItOutOfTheLog) {
  CoreHandle handle = create();
  {
    RawDb db(path_);
    db.exec(
        "CREATE TRIGGER refuse_flow BEFORE INSERT ON network_flows BEGIN SELECT RAISE(ABORT, "
        "'no'); END");
    db.exec(
        "CREATE TRIGGER refuse_file BEFORE INSERT ON file_activities BEGIN SELECT RAISE(ABORT, "
        "'no'); END");
  }
  EXPECT_EQ(ingest(handle, network(kNow, 1)).result, -1);
  // A flow enters the table in memory before it is written, so it stays there although the call
  // reported a failure.
  EXPECT_EQ(state(handle).detection->flows.size(), 1u);
  EXPECT_EQ(ingest(handle, file(kNow, 9)).result, -1);
  // A file activity goes the other way round: it is written first and reaches the correlator only
  // once the row is stored.
  EXPECT_TRUE(state(handle).detection->correlator.empty());
}

TEST_F(IngestTest, FlowsAreStoredWithoutLocationDataWhateverMemoryHolds) {
  CoreHandle handle = create();
  // The enrichments come before the flows, so the map already has entries when the first two flows
  // are looked up.
  expect_accepted(handle, enrichment(kNow, "203.0.113.5", "DE", 64500));
  expect_accepted(handle, enrichment(kNow, "203.0.113.6", std::nullopt, 64501));
  EXPECT_TRUE(state(handle).detection->capabilities.destination_enrichment);

  pb::ObservationEnvelope first = network(kNow, 1, "203.0.113.5");
  // Values that differ from the map's, to show which side wins: memory must end up with DE and
  // 64500, not US and 1.
  first.mutable_network()->mutable_destination()->set_country_code("US");
  first.mutable_network()->mutable_destination()->set_autonomous_system_number(1);
  expect_accepted(handle, first);
  // The map's entry without a country code takes away the one the collector sent.
  pb::ObservationEnvelope second = network(kNow, 2, "203.0.113.6");
  second.mutable_network()->mutable_destination()->set_country_code("US");
  expect_accepted(handle, second);
  // An address the map does not know keeps what the collector sent.
  pb::ObservationEnvelope third = network(kNow, 3, "2001:0db8:0:0:0:0:0:0001");
  third.mutable_network()->mutable_destination()->set_country_code("FR");
  expect_accepted(handle, third);

  struct Expected {
    uint8_t flow;
    std::optional<std::string> country;
    std::optional<uint64_t> asn;
    bool enriched;
    std::string stored_ip;
  };
  const Expected expected[] = {
      {1, "DE", 64500, true, "203.0.113.5"},
      {2, std::nullopt, 64501, true, "203.0.113.6"},
      {3, "FR", std::nullopt, false, "2001:db8::1"},
  };
  RawDb db(path_);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.stored_ip);
    const core::NetworkFlow* in_memory =
        state(handle).detection->flows.find(*parse_uuid(uuid_text(e.flow)));
    ASSERT_NE(in_memory, nullptr);
    EXPECT_EQ(in_memory->destination.country_code, e.country);
    EXPECT_EQ(in_memory->destination.autonomous_system_number, e.asn);
    // The flag on the flow itself says whether the map had an entry for its address, so the third
    // flow stays false although the core as a whole has the capability.
    EXPECT_EQ(in_memory->capabilities.destination_enrichment, e.enriched);

    const auto rows = db.rows(
        "SELECT destination_ip, application_id, record_json FROM network_flows WHERE id = '" +
        uuid_text(e.flow) + "'");
    ASSERT_EQ(rows.size(), 1u);
    // The third address was sent in its long form and is stored in the short one, 2001:db8::1, so
    // queries by address must use the short form.
    EXPECT_EQ(rows[0][0], e.stored_ip);
    EXPECT_EQ(rows[0][1], "bundle:com.example.mail");
    auto stored = core::NetworkFlow::from_json(rows[0][2]);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_FALSE(stored->destination.country_code.has_value());
    EXPECT_FALSE(stored->destination.autonomous_system_number.has_value());
    EXPECT_FALSE(stored->capabilities.destination_enrichment);
    // The expected record is the one in memory with exactly three fields cleared. Comparing whole
    // records also catches any other field that the write loses or changes.
    core::NetworkFlow without_location = *in_memory;
    without_location.destination.country_code.reset();
    without_location.destination.autonomous_system_number.reset();
    without_location.capabilities.destination_enrichment = false;
    EXPECT_EQ(*stored, without_location) << "every other field is stored as memory holds it";
  }
}

TEST_F(IngestTest, TheEnrichmentMapIsBoundedAndItsEntriesReachTheFlowsInMemoryOnly) {
  CoreHandle handle = create();
  expect_accepted(handle, network(kNow, 1, "10.0.0.1"));
  expect_accepted(handle, network(kNow, 2, "10.0.16.1"));
  RawDb db(path_);
  // Kept as raw text, so the later comparison shows that the row was not rewritten with any
  // difference at all.
  const std::string stored_before =
      db.scalar("SELECT record_json FROM network_flows WHERE destination_ip = '10.0.0.1'");

  for (int i = 0; i < 4'096; ++i) {
    const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    const Ingested got = ingest(handle, enrichment(kNow, ip, "NL", std::nullopt));
    ASSERT_EQ(got.result, 1) << got.error;
  }
  EXPECT_EQ(state(handle).detection->destination_enrichment.size(), 4'096u);
  // Looks the flow up again on each use, so no pointer into the table is held across an ingest
  // that may change it.
  auto flow_of = [&](uint8_t n) {
    return state(handle).detection->flows.find(*parse_uuid(uuid_text(n)));
  };
  // The flow arrived before its enrichment, so an accepted enrichment also updates flows already
  // in memory, not only those that come later.
  EXPECT_EQ(flow_of(1)->destination.country_code, "NL");
  EXPECT_EQ(db.scalar("SELECT record_json FROM network_flows WHERE destination_ip = '10.0.0.1'"),
            stored_before);

  // Full: a new address is ignored entirely, an address already present is updated.
  expect_accepted(handle, enrichment(kNow, "10.0.16.1", "SE", std::nullopt));
  EXPECT_EQ(state(handle).detection->destination_enrichment.size(), 4'096u);
  // Being ignored covers the flows too: the second flow has this very address and still gets no
  // country.
  EXPECT_FALSE(flow_of(2)->destination.country_code.has_value());
  expect_accepted(handle, enrichment(kNow, "10.0.0.1", std::nullopt, 1'234));
  EXPECT_EQ(flow_of(1)->destination.country_code, "NL") << "a value the enrichment lacks stays";
  EXPECT_EQ(flow_of(1)->destination.autonomous_system_number, 1'234u);
  const auto& entry =
      state(handle).detection->destination_enrichment.at(*parse_ip_literal("10.0.0.1"));
  // The flow above merged the two enrichments, but the map entry was replaced. A flow arriving now
  // for this address would therefore get no country, like the second flow in the test before.
  EXPECT_FALSE(entry.country_code.has_value()) << "the map keeps the newest enrichment whole";
  // The IPv4-mapped form is another key.
  EXPECT_FALSE(state(handle).detection->destination_enrichment.contains(
      *parse_ip_literal("::ffff:10.0.0.1")));
}

TEST_F(IngestTest, WhilePausedValidObservationsAreDroppedAndRefusalsStillCounted) {
  CoreHandle handle = create();
  ASSERT_TRUE(velk_core_set_paused(handle, true, nullptr));
  pb::ObservationEnvelope observation = network(kNow, 1);
  // Set so that the capability check below has something to catch: a dropped observation must not
  // add its capabilities either.
  observation.mutable_capabilities()->set_exact_byte_counters(true);
  expect_accepted(handle, observation);
  expect_accepted(handle, file(kNow, 9));
  expect_accepted(handle, enrichment(kNow, "203.0.113.5", "DE", std::nullopt));

  const CoreState& s = state(handle);
  EXPECT_TRUE(s.detection->flows.empty());
  EXPECT_TRUE(s.detection->correlator.empty());
  EXPECT_TRUE(s.detection->destination_enrichment.empty());
  // Equal to a default value, so neither the network capability above nor the enrichment flag was
  // merged.
  EXPECT_EQ(s.detection->capabilities, core::CollectorCapabilities{});
  EXPECT_FALSE(s.bookkeeping.findings_pending);
  RawDb db(path_);
  EXPECT_EQ(
      db.scalar(
          "SELECT (SELECT COUNT(*) FROM network_flows) + (SELECT COUNT(*) FROM file_activities)"),
      "0");

  // The time check comes before the pause is looked at, so an observation too far ahead is still
  // refused and counted.
  EXPECT_EQ(ingest(handle, network(kNow + 300'001, 1)).result, 0);
  EXPECT_EQ(s.bookkeeping.diagnostics.rejected_observations, 1u);
}

TEST_F(IngestTest, RefusalsAreCountedUnderTheirFullCode) {
  CoreHandle handle = create();
  pb::ObservationEnvelope no_destination = network(kNow, 1);
  no_destination.mutable_network()->clear_destination();
  pb::ObservationEnvelope no_application = process(kNow);
  no_application.mutable_process()->clear_application();
  pb::ObservationEnvelope version_two = network(kNow, 1);
  // The decoder lets the unknown version through and the normalizer refuses it, which is why its
  // code starts with normalize and not schema.
  version_two.set_schema_version(2);
  pb::ObservationEnvelope empty_path = file(kNow, 9);
  // Two spaces and not an empty string: a path made only of blanks counts as empty.
  empty_path.mutable_file()->set_path("  ");

  struct Case {
    const pb::ObservationEnvelope* observation;
    std::string error;
  };
  // The missing destination is sent twice on purpose, so that one counter must reach 2 while the
  // total becomes 2 + 1 + 1 + 1 = 5.
  const Case cases[] = {
      {&no_destination,
       "schema.missing_field:network.destination: required field is missing: network.destination"},
      {&no_destination,
       "schema.missing_field:network.destination: required field is missing: network.destination"},
      {&no_application,
       "schema.missing_field:process.application: required field is missing: process.application"},
      {&version_two,
       "normalize.unsupported_schema_version: unsupported schema version 2; expected 1"},
      {&empty_path, "normalize.empty_field:file.path: file.path must not be empty"},
  };
  for (const Case& c : cases) {
    const Ingested got = ingest(handle, *c.observation);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.error, c.error);
  }
  const IngestDiagnosticsState& d = state(handle).bookkeeping.diagnostics;
  EXPECT_EQ(d.rejected_observations, 5u);
  // Copied out in the map's own order. The match below is ordered, so it also relies on the
  // rejections being iterated sorted by key.
  std::vector<std::pair<std::string, uint64_t>> counts(d.rejections.begin(), d.rejections.end());
  EXPECT_THAT(
      counts,
      ElementsAre(std::pair<std::string, uint64_t>{"normalize.empty_field:file.path", 1},
                  std::pair<std::string, uint64_t>{"normalize.unsupported_schema_version", 1},
                  std::pair<std::string, uint64_t>{"schema.missing_field:network.destination", 2},
                  std::pair<std::string, uint64_t>{"schema.missing_field:process.application", 1}));
  EXPECT_TRUE(state(handle).detection->flows.empty());
}

TEST_F(IngestTest, EachKindReachesOnlyItsOwnTables) {
  CoreHandle handle = create();
  const CoreState& s = state(handle);
  RawDb db(path_);

  expect_accepted(handle, process(kNow));
  EXPECT_EQ(s.detection->identities.size(), 1u);
  EXPECT_NE(s.detection->identities.find("bundle:com.example.editor"), nullptr);
  EXPECT_TRUE(s.detection->flows.empty());

  expect_accepted(handle, dns(kNow));
  EXPECT_TRUE(s.detection->capabilities.domain_attribution);
  // Still the one identity from the process observation: a DNS observation adds none.
  EXPECT_EQ(s.detection->identities.size(), 1u);

  // Five milliseconds before the call's clock, so the checks can tell that the record keeps the
  // observation's time and not the time of the call.
  expect_accepted(handle, file(kNow - 5, 9));
  ASSERT_EQ(s.detection->correlator.size(), 1u);
  EXPECT_EQ(format_uuid(s.detection->correlator.records().front().id), uuid_text(9));
  EXPECT_EQ(s.detection->correlator.records().front().timestamp_unix_ms, kNow - 5);
  EXPECT_THAT(
      db.rows("SELECT id, timestamp_unix_ms, process_instance_id, process_id FROM file_activities"),
      ElementsAre(ElementsAre(uuid_text(9), std::to_string(kNow - 5), "instance-1", "4242")));

  pb::ObservationEnvelope opened = network(kNow, 1);
  opened.mutable_capabilities()->set_destination_enrichment(true);  // not the collector's to claim
  expect_accepted(handle, opened);
  // The same flow id one second later, so this must update the first row. The query below expects
  // a single row whose first-seen time is unchanged and whose last-seen time has moved.
  pb::ObservationEnvelope closed = network(kNow + 1'000, 1);
  closed.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_CLOSED);
  closed.mutable_network()->set_bytes_sent(5'000);
  expect_accepted(handle, closed);
  EXPECT_FALSE(s.detection->capabilities.destination_enrichment);
  // The editor from the process observation and the mail application from the flow. The file
  // activity's executable added none.
  EXPECT_EQ(s.detection->identities.size(), 2u);
  EXPECT_THAT(db.rows("SELECT first_seen_unix_ms, last_seen_unix_ms FROM network_flows"),
              ElementsAre(ElementsAre(std::to_string(kNow), std::to_string(kNow + 1'000))));
  auto stored = core::NetworkFlow::from_json(db.scalar("SELECT record_json FROM network_flows"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->bytes_sent, 5'000u);
  EXPECT_EQ(stored->state, core::FlowState::kClosed);
}

TEST_F(IngestTest, HostInventoriesUpdateTheHostStateItsRowAndTheInventoryFlags) {
  CoreHandle handle = create();
  const CoreState& s = state(handle);
  RawDb db(path_);
  // Reads the row afresh on each call. A parse failure is recorded and an empty state returned,
  // because the lambda has to give a value and the error result holds none.
  auto stored_state = [&] {
    auto read =
        core::HostState::from_json(db.scalar("SELECT record_json FROM host_state WHERE id = 1"));
    EXPECT_TRUE(read.ok()) << read.error().message;
    return read.ok() ? *read : core::HostState{};
  };

  // Three items the decoder dropped: counted at the observation's time, not as a rejection.
  pb::ObservationEnvelope partial =
      launch_items(kNow - 60'000, pb::INVENTORY_STATUS_COMPLETE, 1, 3);
  // An ordinary capability beside the inventory, to show that the envelope's flags are merged for
  // this kind too.
  partial.mutable_capabilities()->set_exact_byte_counters(true);
  expect_accepted(handle, partial);
  EXPECT_EQ(s.bookkeeping.diagnostics.rejected_inventory_items, 3u);
  // Dropped items are stamped with the observation's time, here a minute before the call, unlike
  // refused observations, which take the call's clock.
  EXPECT_EQ(s.bookkeeping.diagnostics.last_rejected_unix_ms, kNow - 60'000);
  EXPECT_EQ(s.bookkeeping.diagnostics.rejected_observations, 0u);
  EXPECT_TRUE(s.detection->capabilities.exact_byte_counters)
      << "merged before the inventory is applied";
  EXPECT_TRUE(s.detection->capabilities.launch_item_inventory);
  core::HostState row = stored_state();
  const core::StoredInventory& launch = row.inventories.at(core::InventorySection::kLaunchItems);
  EXPECT_EQ(launch.observed_at_unix_ms, kNow - 60'000);
  // Sent as complete, but three of its four items were dropped, so it is stored as partial.
  EXPECT_EQ(launch.inventory.status, core::InventoryStatus::kPartial);
  // The count of three went to the diagnostics above; the stored inventory carries zero.
  EXPECT_EQ(launch.inventory.rejected_items, 0u);

  // Process inventories count in memory but are never stored.
  expect_accepted(handle, processes(kNow));
  EXPECT_TRUE(s.detection->capabilities.process_inventory);
  // Checked in memory first, so that its absence from the row below means it was left out of the
  // write and not that it was never applied.
  EXPECT_TRUE(
      s.detection->host_rules.state().inventories.contains(core::InventorySection::kProcesses));
  EXPECT_FALSE(stored_state().inventories.contains(core::InventorySection::kProcesses));

  // An unavailable section clears its flag and keeps the inventory stored before.
  pb::ObservationEnvelope unavailable =
      launch_items(kNow, pb::INVENTORY_STATUS_PERMISSION_DENIED, 0, 0);
  unavailable.mutable_host_inventory()->set_status_detail("Full Disk Access needed");
  expect_accepted(handle, unavailable);
  EXPECT_FALSE(s.detection->capabilities.launch_item_inventory);
  row = stored_state();
  // The extra parentheses around the expected value keep the commas inside its braces from being
  // read as further macro arguments.
  EXPECT_EQ(row.unavailable.at(core::InventorySection::kLaunchItems),
            (core::UnavailableSection{core::InventoryStatus::kPermissionDenied,
                                      "Full Disk Access needed"}));
  EXPECT_TRUE(row.inventories.contains(core::InventorySection::kLaunchItems));

  expect_accepted(handle, launch_items(kNow, pb::INVENTORY_STATUS_COMPLETE, 2, 0));
  // A later usable inventory undoes both effects: the flag returns and the unavailable entry
  // leaves the row.
  EXPECT_TRUE(s.detection->capabilities.launch_item_inventory);
  EXPECT_FALSE(stored_state().unavailable.contains(core::InventorySection::kLaunchItems));
}

TEST_F(IngestTest, AcceptedObservationsEvaluateFindingsThroughTheThrottle) {
  // The start-up restore ends with a pass; made a second earlier, it holds nothing back.
  now_ = {kNoon.seconds - 1, kNoon.nanoseconds};
  CoreHandle handle = create();
  now_ = kNoon;
  const CoreState& s = state(handle);
  RawDb db(path_);
  // An unsigned application seen on one flow, with the attribution and signature capabilities
  // claimed beside it. Each bundle name leads to its own finding.
  auto unsigned_flow = [](uint8_t flow, const std::string& bundle) {
    pb::ObservationEnvelope e = network(kNow, flow);
    e.mutable_network()->mutable_application()->set_bundle_id(bundle);
    e.mutable_network()->mutable_application()->set_signing_status(pb::SIGNING_STATUS_UNSIGNED);
    e.mutable_capabilities()->set_application_attribution(true);
    e.mutable_capabilities()->set_application_signature(true);
    return e;
  };
  // Sorted by id, so the expected lists have a fixed order, with com.example.one before
  // com.example.two.
  const std::string stored = "SELECT id FROM security_findings ORDER BY id";

  expect_accepted(handle, unsigned_flow(1, "com.example.one"));
  EXPECT_TRUE(s.bookkeeping.ready);
  EXPECT_FALSE(s.bookkeeping.findings_pending);
  // A finding's id joins the rule and the application key with a bar, so the same rule gives a
  // separate row for each application.
  EXPECT_THAT(db.rows(stored), ElementsAre(ElementsAre("APP-SIGN-001|bundle:com.example.one")));

  // Within the findings interval the pass is only owed.
  expect_accepted(handle, unsigned_flow(2, "com.example.two"));
  // The clock has not moved since the previous pass, so this one is put off: the flag records the
  // debt and the table still has one row.
  EXPECT_TRUE(s.bookkeeping.findings_pending);
  EXPECT_EQ(db.rows(stored).size(), 1u);

  // A host inventory evaluates at once, settling what was owed.
  expect_accepted(handle, launch_items(kNow, pb::INVENTORY_STATUS_COMPLETE, 1, 0));
  EXPECT_FALSE(s.bookkeeping.findings_pending);
  // The inventory itself adds no finding here; the new row belongs to the second flow, whose pass
  // was still owed.
  EXPECT_THAT(db.rows(stored), ElementsAre(ElementsAre("APP-SIGN-001|bundle:com.example.one"),
                                           ElementsAre("APP-SIGN-001|bundle:com.example.two")));
}

TEST_F(IngestTest, TheEngineClockFollowsTheCallsAndTheObservations) {
  CoreHandle handle = create();
  const CoreState& s = state(handle);
  ASSERT_EQ(s.bookkeeping.last_refresh_unix_ms, kNow);

  // Within the refresh interval: no refresh, but the high-water mark follows the
  // observation's time, and the retention cutoff with it.
  now_ = {1'700'000'029, 250'000'000};
  // The wall time is 171 s ahead of the call's clock at kNow + 29,000, so it is inside the
  // five-minute limit and can raise the high-water mark.
  expect_accepted(handle, network(kNow + 200'000, 1));
  EXPECT_EQ(s.bookkeeping.now_unix_ms, kNow + 29'000);
  EXPECT_EQ(s.bookkeeping.last_refresh_unix_ms, kNow);
  EXPECT_EQ(s.bookkeeping.clock_high_water_unix_ms, kNow + 200'000);
  // One millisecond before the cutoff that counts from the high-water mark. Counted from the
  // call's clock at kNow + 29,000, the same observation would still lie inside the window.
  EXPECT_EQ(ingest(handle, network(kNow + 200'000 - kRetention - 1, 2)).error, kExpired);

  // 30 s after the last refresh the next call refreshes before it decodes anything.
  now_ = {1'700'000'030, 250'000'000};
  // A lone 0xff is an unfinished varint and cannot be decoded. That the refresh time still moves
  // shows that the refresh does not depend on the message being valid.
  EXPECT_EQ(ingest_bytes(handle, "\xff").result, 0);
  // Exactly 30,000 ms after the last refresh is already due, while the 29,000 ms of the step
  // before was not.
  EXPECT_EQ(s.bookkeeping.last_refresh_unix_ms, kNow + 30'000);
  EXPECT_EQ(s.bookkeeping.clock_high_water_unix_ms, kNow + 200'000) << "never decreases";
}

}  // namespace
}  // namespace velk::api
