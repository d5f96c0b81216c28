/*
 * Checks how a flow table merges network observations into one record per flow id, then enriches,
 * prunes, restores and sorts those records. Sighting builds an observation with usual values that
 * a test adjusts through chained setters, and upsert() feeds it to the table and hands back the
 * merged record. Observations go in one after another, and the expectations depend both on that
 * order and on the wall times they carry, which may disagree. Each test owns its table, so nothing
 * carries over between tests. Two tests compare the table with a reference model, a std::map and
 * std::stable_sort, instead of with fixed values.
 */
#include "core/risk/flow_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/records/flow_record.h"
#include "core/schema/observation.h"

namespace velk::risk {
namespace {

using Event = core::FlowEventKind;
using State = core::FlowState;

// Milliseconds since the Unix epoch. Tests write times as offsets from it, so +1'000 is one second
// later, and being far from 0 it stays distinct from the 0 that stands for "no time carried" in
// the merged-opening cases.
constexpr int64_t kT0 = 1'765'800'000'000;

// Sets just the first and last bytes, so ids differ by n alone and calling it again with the same
// n finds the same record. The stable-sort test reads n back from byte 15, so the number must stay
// there.
Uuid flow_id(uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  id.bytes[0] = 0xf0;
  return id;
}

// A network observation of flow 1 at time t with the given event, ready to be adjusted.
struct Sighting {
  // Holds a NetworkObservation payload from construction on; net() and the setters built on it
  // rely on that.
  NormalizedObservation observation;

  // Fills in one address, port and host name, so two sightings of a flow agree on these unless a
  // test changes them. Country, AS number, application and byte counts are left unset here.
  Sighting(int64_t t, Event event, uint8_t flow = 1) {
    core::NetworkObservation network;
    network.flow_id = flow_id(flow);
    network.destination.ip_address = IpAddress::v4(192, 0, 2, 10);
    network.destination.port = 443;
    network.destination.hostname = "example.com";
    network.event_kind = event;
    // The payload receives a copy of the local value, so later changes have to go through net().
    observation.payload = network;
    observation.schema_version = 1;
    observation.collector_version = "macos-ne/0.1.0";
    observation.wall_time_unix_ms = t;
    observation.platform = core::Platform::kMacos;
  }
  // std::get throws std::bad_variant_access if a test has put another kind of payload in place.
  core::NetworkObservation& net() {
    return std::get<core::NetworkObservation>(observation.payload);
  }
  // The setters return the object itself so that calls chain, on a temporary as well as on a named
  // sighting.
  Sighting& sent(uint64_t bytes,
                 core::CounterSemantics semantics = core::CounterSemantics::kCumulative) {
    net().bytes_sent = bytes;
    // An observation has one semantics field, and it is set here and not in received(), so a delta
    // report needs a sent() call even when the received count is of interest.
    net().counter_semantics = semantics;
    return *this;
  }
  Sighting& received(uint64_t bytes) {
    net().bytes_received = bytes;
    return *this;
  }
  Sighting& address(IpAddress a) {
    net().destination.ip_address = a;
    return *this;
  }
  Sighting& country(std::optional<std::string> code) {
    net().destination.country_code = std::move(code);
    return *this;
  }
  Sighting& asn(std::optional<uint64_t> number) {
    net().destination.autonomous_system_number = number;
    return *this;
  }
  // Takes an optional because the constructor already sets a name: passing nullopt is the way to
  // get an observation without one.
  Sighting& host(std::optional<std::string> name) {
    net().destination.hostname = std::move(name);
    return *this;
  }
  // Replaces the whole identity with a fresh one that has just the key set.
  Sighting& app(std::string key) {
    core::ApplicationIdentity identity;
    identity.stable_id = std::move(key);
    net().application = identity;
    return *this;
  }
};

// Takes the sighting by value, because chained setters return a reference to a temporary that
// lives only until the end of the calling expression. A missing result is recorded as a failure
// and replaced by an empty FlowUpsert, so the test goes on without reading an empty optional.
FlowUpsert upsert(FlowTable& table, Sighting s) {
  std::optional<FlowUpsert> result = flow_table_upsert(table, s.observation);
  EXPECT_TRUE(result.has_value());
  return result.value_or(FlowUpsert{});
}

// A country or AS number passed as nullopt means the enrichment has no value for it, which differs
// from asking to erase the flow's value.
core::DestinationEnrichment enrichment(IpAddress address, std::optional<std::string> country,
                                       std::optional<uint64_t> asn) {
  core::DestinationEnrichment e;
  e.ip_address = address;
  e.country_code = std::move(country);
  e.autonomous_system_number = asn;
  e.source = "provider";
  return e;
}

// Cumulative counts are running totals, so the record keeps the highest one seen and a lower
// report changes neither the count nor its change time.
TEST(FlowTableUpsert, CumulativeCountersNeverDecrease) {
  FlowTable table;
  EXPECT_FALSE(upsert(table, Sighting(kT0, Event::kOpened)).ended);
  upsert(table, Sighting(kT0 + 1'000, Event::kStatistics).sent(1'000).received(50));
  // 800 after 1'000 and 40 after 50 are lower totals: they leave the counts alone but still count
  // as a sighting.
  upsert(table, Sighting(kT0 + 2'000, Event::kStatistics).sent(800).received(40));
  // The closing observation carries no counts, and the recorded ones must survive it.
  const FlowUpsert last = upsert(table, Sighting(kT0 + 3'000, Event::kClosed));
  EXPECT_TRUE(last.ended);
  EXPECT_EQ(last.flow.state, State::kClosed);
  EXPECT_EQ(last.flow.bytes_sent, 1'000u);
  EXPECT_EQ(last.flow.bytes_received, 50u);
  EXPECT_EQ(last.flow.bytes_sent_changed_unix_ms, kT0 + 1'000);
  // The last sighting before the growth: the bytes went out somewhere between kT0 and kT0 + 1'000.
  EXPECT_EQ(last.flow.bytes_sent_increased_after_unix_ms, kT0);
  EXPECT_EQ(last.flow.first_seen_unix_ms, kT0);
  EXPECT_EQ(last.flow.last_seen_unix_ms, kT0 + 3'000);
  // The returned flow must equal the stored one, which lets the other tests check the result
  // without a lookup.
  EXPECT_EQ(*table.find(flow_id(1)), last.flow);
}

TEST(FlowTableUpsert, DeltaCountersAddAndSaturate) {
  using core::CounterSemantics;
  FlowTable table;
  // Delta counts are amounts since the previous report, so 500 and then 500 again make 1'000; as
  // cumulative counts they would stay at 500.
  upsert(table, Sighting(kT0, Event::kStatistics).sent(500, CounterSemantics::kDelta));
  EXPECT_EQ(upsert(table, Sighting(kT0 + 1, Event::kStatistics).sent(500, CounterSemantics::kDelta))
                .flow.bytes_sent,
            1'000u);

  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Flow 2 starts one below the limit. Adding 5 in plain unsigned arithmetic would wrap round to
  // 3, so the sum has to stop at max.
  upsert(table, Sighting(kT0 + 2, Event::kStatistics, 2).sent(max - 1, CounterSemantics::kDelta));
  const FlowUpsert saturated = upsert(
      table,
      Sighting(kT0 + 3, Event::kStatistics, 2).sent(5, CounterSemantics::kDelta).received(max));
  EXPECT_EQ(saturated.flow.bytes_sent, max);
  // The count still grew by one, from max - 1 to max, so this report moves the change time.
  EXPECT_EQ(saturated.flow.bytes_sent_changed_unix_ms, kT0 + 3);
  const FlowUpsert still = upsert(
      table,
      Sighting(kT0 + 4, Event::kStatistics, 2).sent(5, CounterSemantics::kDelta).received(max));
  EXPECT_EQ(still.flow.bytes_sent, max);
  EXPECT_EQ(still.flow.bytes_received, max);
  // No growth at the limit, so the change time stays.
  EXPECT_EQ(still.flow.bytes_sent_changed_unix_ms, kT0 + 3);
}

TEST(FlowTableUpsert, FirstReportCountsBytesButHasNoEarlierSighting) {
  FlowTable table;
  const FlowUpsert first = upsert(table, Sighting(kT0, Event::kOpened).sent(10));
  EXPECT_EQ(first.flow.bytes_sent, 10u);
  EXPECT_EQ(first.flow.bytes_sent_changed_unix_ms, kT0);
  // There was no sighting before kT0, so no lower bound exists for when the 10 bytes were sent,
  // and the field stays empty instead of repeating kT0.
  EXPECT_EQ(first.flow.bytes_sent_increased_after_unix_ms, std::nullopt);
  // Received bytes alone set neither time.
  const FlowUpsert second =
      upsert(table, Sighting(kT0 + 5, Event::kStatistics).sent(10).received(99));
  EXPECT_EQ(second.flow.bytes_sent_changed_unix_ms, kT0);
  EXPECT_EQ(second.flow.bytes_sent_increased_after_unix_ms, std::nullopt);
}

// Each case plays its events into a fresh table and checks the outcome of the last one. Closed and
// failed are final towards opened and statistics, yet a failure still overrides a close. A flow
// that begins as attempted stays unconfirmed until an opened event arrives before its end;
// statistics do not confirm it, and a close leaves the mark in place.
TEST(FlowTableUpsert, StateTransitions) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    State state;
    bool unconfirmed;
    bool ended;
  };
  const Case cases[] = {
      {"opened", {Event::kOpened}, State::kEstablished, false, false},
      {"statistics first", {Event::kStatistics}, State::kEstablished, false, false},
      {"attempted", {Event::kAttempted}, State::kAttempted, true, false},
      {"attempted then opened",
       {Event::kAttempted, Event::kOpened},
       State::kEstablished,
       false,
       false},
      {"attempted then statistics",
       {Event::kAttempted, Event::kStatistics},
       State::kAttempted,
       true,
       false},
      {"attempted then closed", {Event::kAttempted, Event::kClosed}, State::kClosed, true, true},
      {"attempted, closed, opened",
       {Event::kAttempted, Event::kClosed, Event::kOpened},
       State::kClosed,
       true,
       true},
      {"closed stays closed",
       {Event::kOpened, Event::kClosed, Event::kOpened},
       State::kClosed,
       false,
       true},
      {"failed stays failed",
       {Event::kOpened, Event::kFailed, Event::kOpened},
       State::kFailed,
       false,
       true},
      {"failed after closed", {Event::kClosed, Event::kFailed}, State::kFailed, false, true},
      {"attempted on existing flow",
       {Event::kOpened, Event::kAttempted},
       State::kEstablished,
       false,
       false},
      {"statistics after closed",
       {Event::kClosed, Event::kStatistics},
       State::kClosed,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowTable table;
    FlowUpsert last;
    int64_t t = kT0;
    // Times rise by one millisecond per event, so none is treated as a late report and the event
    // order alone decides the state.
    for (Event e : c.events) last = upsert(table, Sighting(t++, e));
    EXPECT_EQ(last.flow.state, c.state);
    EXPECT_EQ(last.flow.establishment_unconfirmed, c.unconfirmed);
    EXPECT_EQ(last.ended, c.ended);
  }
}

// A report ten seconds older than the last sighting still contributes its bytes, its close and an
// earlier first sight. What describes the flow, such as application, host name, address, port,
// country and qualities, stays with the newer observation.
TEST(FlowTableUpsert, LateObservationChangesCountersAndStateButNoAttribute) {
  FlowTable table;
  upsert(table,
         Sighting(kT0 + 10'000, Event::kOpened).app("bundle:a").host("new.example").country("DE"));
  Sighting late(kT0, Event::kClosed);
  // Every value differs from what the flow holds, so any attribute taken over by mistake shows up
  // below.
  late.app("bundle:late").host("old.example").address(IpAddress::v4(198, 51, 100, 1)).country("US");
  late.net().destination.port = 8080;
  late.net().application_quality = core::EvidenceQuality::kInferred;
  late.net().hostname_quality = core::EvidenceQuality::kInferred;
  late.observation.capabilities.file_events = true;
  late.sent(300);
  const FlowUpsert out = upsert(table, late);

  // The first sight moves back to the late report's time, while the last sight does not follow it.
  EXPECT_EQ(out.flow.first_seen_unix_ms, kT0);
  EXPECT_EQ(out.flow.last_seen_unix_ms, kT0 + 10'000);
  EXPECT_EQ(out.flow.bytes_sent, 300u);
  EXPECT_EQ(out.flow.state, State::kClosed);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.flow.application->stable_id, "bundle:a");
  EXPECT_EQ(out.flow.destination.hostname, "new.example");
  EXPECT_EQ(format_ip(out.flow.destination.ip_address), "192.0.2.10");
  EXPECT_EQ(out.flow.destination.port, 443);
  EXPECT_EQ(out.flow.destination.country_code, "DE");
  EXPECT_EQ(out.flow.application_quality, core::EvidenceQuality::kExact);
  EXPECT_FALSE(out.flow.capabilities.file_events);
  // Bytes grew on a late report: the change time is the report's own (nothing later was
  // recorded), and no "increased after" time is set because the report predates the
  // flow's last sighting.
  EXPECT_EQ(out.flow.bytes_sent_changed_unix_ms, kT0);
  EXPECT_EQ(out.flow.bytes_sent_increased_after_unix_ms, std::nullopt);
}

// A collector that merged a flow's opening into its close says when the flow began: only an
// earlier time than the observation's own counts, on a new flow and a known one alike.
TEST(FlowTableUpsert, AMergedOpeningKeepsTheFirstSight) {
  struct Case {
    const char* name;
    int64_t first_seen;  // carried by the closing observation at kT0 + 30'000
    bool known;          // the flow was seen at kT0 + 10'000 before
    int64_t expected;
  };
  // The first sight is the earliest known time, with 0 counting as none. In the last case the
  // carried kT0 + 20'000 is earlier than the close at kT0 + 30'000, but loses to the sighting
  // recorded at kT0 + 10'000.
  const Case cases[] = {
      {"new flow, merged opening", kT0, false, kT0},
      {"new flow, nothing merged", 0, false, kT0 + 30'000},
      {"a later time is no first sight", kT0 + 40'000, false, kT0 + 30'000},
      {"known flow, earlier opening", kT0, true, kT0},
      {"known flow, the earlier sighting stays", kT0 + 20'000, true, kT0 + 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowTable table;
    if (c.known) upsert(table, Sighting(kT0 + 10'000, Event::kOpened));
    Sighting closing(kT0 + 30'000, Event::kClosed);
    // Set directly on the payload, since Sighting has no setter for it.
    closing.net().first_seen_unix_ms = c.first_seen;
    const FlowUpsert out = upsert(table, closing);
    EXPECT_EQ(out.flow.first_seen_unix_ms, c.expected);
    EXPECT_EQ(out.flow.last_seen_unix_ms, kT0 + 30'000);
    EXPECT_EQ(out.flow.state, State::kClosed);
  }
}

// A late report may raise the count without touching the times: 20 bytes reported for kT0 + 1'000
// replace 10, but the change recorded at kT0 + 5'000 is newer and stands, along with its lower
// bound kT0.
TEST(FlowTableUpsert, ChangeTimesNeverMoveBack) {
  FlowTable table;
  upsert(table, Sighting(kT0, Event::kOpened));
  upsert(table, Sighting(kT0 + 5'000, Event::kStatistics).sent(10));
  const FlowUpsert late = upsert(table, Sighting(kT0 + 1'000, Event::kStatistics).sent(20));
  EXPECT_EQ(late.flow.bytes_sent, 20u);
  EXPECT_EQ(late.flow.bytes_sent_changed_unix_ms, kT0 + 5'000);
  EXPECT_EQ(late.flow.bytes_sent_increased_after_unix_ms, kT0);
  const FlowUpsert next = upsert(table, Sighting(kT0 + 9'000, Event::kStatistics).sent(30));
  EXPECT_EQ(next.flow.bytes_sent_changed_unix_ms, kT0 + 9'000);
  // The lower bound is the latest sighting before this growth, kT0 + 5'000; the late report at kT0
  // + 1'000 arrived afterwards but did not move the last sighting.
  EXPECT_EQ(next.flow.bytes_sent_increased_after_unix_ms, kT0 + 5'000);
}

// The steps share one table and build on each other: each adds a newer sighting of the same flow,
// so inserting or reordering a step changes what the later ones start from.
TEST(FlowTableUpsert, AttributesOfCurrentObservations) {
  FlowTable table;
  Sighting first(kT0, Event::kOpened);
  first.app("bundle:a").country("DE").asn(64500);
  first.observation.capabilities.destination_enrichment = true;
  first.observation.capabilities.network_metadata = true;
  first.observation.platform = core::Platform::kMacos;
  upsert(table, first);

  // Same address, no location data, no host name, no application: location data and the
  // application stay, the host name goes; capability flags only accumulate.
  Sighting same(kT0 + 1, Event::kStatistics);
  // Clears the default name; without this the sighting would bring "example.com" again.
  same.host(std::nullopt);
  same.observation.capabilities.file_events = true;
  // Platform, collector version, protocol and direction are given other values here to show that
  // an update does not take them over.
  same.observation.platform = core::Platform::kLinux;
  same.observation.collector_version = "other/9";
  same.net().transport_protocol = core::TransportProtocol::kUdp;
  same.net().direction = core::FlowDirection::kInbound;
  same.net().hostname_quality = core::EvidenceQuality::kUnavailable;
  FlowUpsert out = upsert(table, same);
  EXPECT_EQ(out.flow.destination.country_code, "DE");
  EXPECT_EQ(out.flow.destination.autonomous_system_number, 64500u);
  EXPECT_EQ(out.flow.destination.hostname, std::nullopt);
  EXPECT_EQ(out.flow.application->stable_id, "bundle:a");
  EXPECT_TRUE(out.flow.capabilities.destination_enrichment);
  EXPECT_TRUE(out.flow.capabilities.network_metadata);
  EXPECT_TRUE(out.flow.capabilities.file_events);
  EXPECT_EQ(out.flow.hostname_quality, core::EvidenceQuality::kUnavailable);
  // Fixed at creation.
  EXPECT_EQ(out.flow.platform, core::Platform::kMacos);
  EXPECT_EQ(out.flow.collector_version, "macos-ne/0.1.0");
  EXPECT_EQ(out.flow.transport_protocol, core::TransportProtocol::kTcp);
  EXPECT_EQ(out.flow.direction, core::FlowDirection::kOutbound);

  // A present value on the same address replaces the old one.
  out = upsert(table, Sighting(kT0 + 2, Event::kStatistics).asn(64501));
  EXPECT_EQ(out.flow.destination.autonomous_system_number, 64501u);
  EXPECT_EQ(out.flow.destination.country_code, "DE");

  // A new address takes the observation's location data, present or not, and loses the
  // enrichment flag unless the observation claims it.
  out = upsert(table,
               Sighting(kT0 + 3, Event::kStatistics).address(IpAddress::v4(203, 0, 113, 5)).asn(7));
  EXPECT_EQ(format_ip(out.flow.destination.ip_address), "203.0.113.5");
  // "DE" belonged to the old address, so it must not be carried over to the new one even though
  // the observation names no country.
  EXPECT_EQ(out.flow.destination.country_code, std::nullopt);
  EXPECT_EQ(out.flow.destination.autonomous_system_number, 7u);
  EXPECT_FALSE(out.flow.capabilities.destination_enrichment);

  // Moves to yet another address. The flag was cleared by the previous step, so finding it set
  // afterwards shows that it came from this observation.
  Sighting claimed(kT0 + 4, Event::kStatistics);
  claimed.address(IpAddress::v4(203, 0, 113, 6));
  claimed.observation.capabilities.destination_enrichment = true;
  out = upsert(table, claimed);
  EXPECT_TRUE(out.flow.capabilities.destination_enrichment);

  // A later application replaces the earlier one.
  out = upsert(table, Sighting(kT0 + 5, Event::kStatistics).app("bundle:b"));
  EXPECT_EQ(out.flow.application->stable_id, "bundle:b");
}

TEST(FlowTableUpsert, OtherKindsChangeNothing) {
  FlowTable table;
  NormalizedObservation dns;
  dns.payload = core::DnsObservation{};
  dns.wall_time_unix_ms = kT0;
  // Calls the table function directly, because the upsert() helper would report the empty result
  // as a failure.
  EXPECT_EQ(flow_table_upsert(table, dns), std::nullopt);
  EXPECT_TRUE(table.empty());
}

// The return value tells whether anything in the flow changed, and the flag counts too: with equal
// values "DE" and 64500 but a clear flag, setting the flag alone makes it true.
TEST(FlowDestinationEnrichment, ChangeReporting) {
  const IpAddress address = IpAddress::v4(192, 0, 2, 10);
  struct Case {
    const char* name;
    std::optional<std::string> country_before;
    std::optional<uint64_t> asn_before;
    bool flag_before;
    core::DestinationEnrichment enrichment;
    std::optional<std::string> country_after;
    std::optional<uint64_t> asn_after;
    bool changed;
  };
  const Case cases[] = {
      {"equal values, flag set", "DE", 64500, true, enrichment(address, "DE", 64500), "DE", 64500,
       false},
      {"equal values, flag clear", "DE", 64500, false, enrichment(address, "DE", 64500), "DE",
       64500, true},
      {"new country", "DE", 64500, true, enrichment(address, "FR", std::nullopt), "FR", 64500,
       true},
      {"absent values leave the flow's", "DE", 64500, true,
       enrichment(address, std::nullopt, std::nullopt), "DE", 64500, false},
      {"asn appears", std::nullopt, std::nullopt, true, enrichment(address, std::nullopt, 1),
       std::nullopt, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::NetworkFlow flow;
    flow.destination.ip_address = address;
    flow.destination.country_code = c.country_before;
    flow.destination.autonomous_system_number = c.asn_before;
    flow.capabilities.destination_enrichment = c.flag_before;
    EXPECT_EQ(flow_apply_destination_enrichment(flow, c.enrichment), c.changed);
    EXPECT_EQ(flow.destination.country_code, c.country_after);
    EXPECT_EQ(flow.destination.autonomous_system_number, c.asn_after);
    // Holds for every case, including those reported as unchanged, where the flag was set
    // beforehand.
    EXPECT_TRUE(flow.capabilities.destination_enrichment);
  }
}

TEST(FlowDestinationEnrichment, TableAppliesToSameAddressOnly) {
  FlowTable table;
  upsert(table, Sighting(kT0, Event::kOpened, 1));
  upsert(table, Sighting(kT0, Event::kOpened, 2));
  // The IPv4-mapped IPv6 form of the same address. It counts as a different address here, so flow
  // 3 gets no country.
  upsert(table, Sighting(kT0, Event::kOpened, 3).address(*parse_ip_literal("::ffff:192.0.2.10")));
  upsert(table, Sighting(kT0, Event::kOpened, 4).address(IpAddress::v4(192, 0, 2, 11)));
  const auto e = enrichment(IpAddress::v4(192, 0, 2, 10), "SE", std::nullopt);
  // Flows 1 and 2 match; flow 3 has the mapped form and flow 4 ends in 11.
  EXPECT_EQ(flow_table_apply_destination_enrichment(table, e), 2u);
  EXPECT_EQ(table.find(flow_id(1))->destination.country_code, "SE");
  EXPECT_EQ(table.find(flow_id(3))->destination.country_code, std::nullopt);
  // The count is of flows changed, not flows matched: both still match but already hold "SE" and
  // the flag.
  EXPECT_EQ(flow_table_apply_destination_enrichment(table, e), 0u);
}

TEST(FlowDestinationEnrichment, ClearingRemovesOnlyLocationData) {
  FlowTable table;
  Sighting s(kT0, Event::kOpened);
  s.country("DE").asn(64500);
  s.observation.capabilities.destination_enrichment = true;
  // A second flag, so that clearing the whole capability set instead of the one flag would be
  // noticed.
  s.observation.capabilities.enforcement = true;
  core::NetworkFlow flow = upsert(table, s).flow;
  const core::NetworkFlow before = flow;
  flow_clear_destination_enrichment(flow);
  EXPECT_EQ(flow.destination.country_code, std::nullopt);
  EXPECT_EQ(flow.destination.autonomous_system_number, std::nullopt);
  EXPECT_FALSE(flow.capabilities.destination_enrichment);
  // Puts back the three cleared fields and compares the whole record, which shows that clearing
  // touched nothing else without listing every field.
  flow.destination.country_code = before.destination.country_code;
  flow.destination.autonomous_system_number = before.destination.autonomous_system_number;
  flow.capabilities.destination_enrichment = true;
  EXPECT_EQ(flow, before);
  // The table's own record keeps its location data.
  EXPECT_EQ(table.find(flow_id(1))->destination.country_code, "DE");
}

TEST(FlowTableMaintenance, PruneRemoveRestoreClear) {
  FlowTable table;
  upsert(table, Sighting(kT0 - 1, Event::kOpened, 1));
  upsert(table, Sighting(kT0, Event::kOpened, 2));
  upsert(table, Sighting(kT0 + 1, Event::kOpened, 3));
  EXPECT_EQ(flow_table_prune_before(table, kT0), 1u);
  EXPECT_EQ(table.find(flow_id(1)), nullptr);
  ASSERT_NE(table.find(flow_id(2)), nullptr);  // exactly at the cutoff stays

  // Id 9 is unknown and id 2 appears twice, yet the result is 1: it counts records removed, not
  // ids passed.
  EXPECT_EQ(flow_table_remove(table, {flow_id(2), flow_id(9), flow_id(2)}), 1u);
  EXPECT_EQ(table.size(), 1u);

  // A copy, since the pointer from find() leads to the table's own record, which the insert below
  // replaces.
  core::NetworkFlow restored = *table.find(flow_id(3));
  restored.bytes_sent = 77;
  restored.state = State::kFailed;
  flow_table_insert_restored(table, restored);
  // Restoring overwrites the record as a whole. No merge rules apply, so the failed state and the
  // 77 bytes are stored as given and the size stays 1.
  EXPECT_EQ(*table.find(flow_id(3)), restored);
  EXPECT_EQ(table.size(), 1u);

  flow_table_clear(table);
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(flow_table_sorted(table).empty());
}

// The table against a plain map of its records, over random puts, upserts, removals and
// prunes: every record stays findable under its own id, whatever was removed around it.
TEST(FlowTableMaintenance, AgreesWithAPlainMapOverRandomChanges) {
  // The fixed seed gives the same sequence on every run, so a failing step number can be
  // reproduced.
  std::mt19937_64 random(11);
  FlowTable table;
  std::map<uint8_t, core::NetworkFlow> model;
  for (int step = 0; step < 3'000; ++step) {
    // Just 40 ids over 3'000 steps, so puts often hit existing records and removals often hit
    // present ones, while absent ids are tried as well.
    const auto n = static_cast<uint8_t>(1 + random() % 40);
    switch (random() % 5) {
      case 0:
      case 1: {
        core::NetworkFlow flow;
        flow.id = flow_id(n);
        flow.last_seen_unix_ms = kT0 + static_cast<int64_t>(random() % 100);
        flow.bytes_sent = random();
        flow_table_insert_restored(table, flow);
        model[n] = flow;
        break;
      }
      case 2: {
        // The model takes over the record the upsert returned, so this checks storage and lookup,
        // not the merge rules. The time may be older than the one stored, which makes some of
        // these late reports.
        model[n] = upsert(table, Sighting(kT0 + static_cast<int64_t>(random() % 100),
                                          Event::kStatistics, n))
                       .flow;
        break;
      }
      case 3: {
        const uint64_t removed = flow_table_remove(table, {flow_id(n)});
        // Both sides give 1 for a present id and 0 for an absent one.
        EXPECT_EQ(removed, model.erase(n));
        break;
      }
      default: {
        // Cutoffs reach at most kT0 + 29 while times spread up to kT0 + 99, so a prune removes
        // some of the records and seldom empties the table.
        const int64_t cutoff = kT0 + static_cast<int64_t>(random() % 30);
        const uint64_t pruned = flow_table_prune_before(table, cutoff);
        EXPECT_EQ(pruned, std::erase_if(model, [&](const auto& entry) {
                    return entry.second.last_seen_unix_ms < cutoff;
                  }));
      }
    }
    ASSERT_EQ(table.size(), model.size()) << "step " << step;
    // Looks up all 40 ids after every step, absent ones too, so a record lost or left behind by a
    // removal is caught at the step that caused it.
    for (uint8_t id = 1; id <= 40; ++id) {
      const core::NetworkFlow* found = table.find(flow_id(id));
      const auto expected = model.find(id);
      if (expected == model.end()) {
        ASSERT_EQ(found, nullptr) << "step " << step << " id " << int(id);
      } else {
        ASSERT_NE(found, nullptr) << "step " << step << " id " << int(id);
        ASSERT_EQ(*found, expected->second) << "step " << step << " id " << int(id);
      }
    }
    ASSERT_EQ(flow_table_sorted_refs(table).size(), model.size());
  }
}

TEST(FlowTableSorted, MostRecentFirst) {
  FlowTable table;
  const int64_t times[] = {kT0 + 5, kT0 + 1, kT0 + 9, kT0 + 3, kT0 + 7};
  // Flow i + 1 gets times[i], in mixed order, so neither insertion order nor id order gives the
  // expected result. The newest, kT0 + 9, is at index 2 and so belongs to flow 3.
  for (uint8_t i = 0; i < 5; ++i) upsert(table, Sighting(times[i], Event::kOpened, i + 1));
  const std::vector<core::NetworkFlow> sorted = flow_table_sorted(table);
  std::vector<int64_t> seen;
  for (const auto& flow : sorted) seen.push_back(flow.last_seen_unix_ms);
  EXPECT_EQ(seen, (std::vector<int64_t>{kT0 + 9, kT0 + 7, kT0 + 5, kT0 + 3, kT0 + 1}));
  EXPECT_EQ(sorted.front().id, flow_id(3));
  // The pointers lead to the table's own records, so they are compared before anything else
  // changes the table.
  const std::vector<const core::NetworkFlow*> refs = flow_table_sorted_refs(table);
  ASSERT_EQ(refs.size(), sorted.size());
  for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(*refs[i], sorted[i]);
}

// Any time the signed 64-bit range allows, with many equal times: the order is newest
// first and equal times keep the table's own order, as a stable sort gives it.
TEST(FlowTableSorted, MatchesStableSortOverTheWholeTimeRange) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The times cover equal values, differences in low or high bits alone, negative values and both
  // ends of the range, where subtracting one time from another would overflow.
  const std::vector<int64_t> cases[] = {
      {kT0, kT0, kT0},
      {kT0 + 65'536, kT0 + 1, kT0 + 65'535, kT0 + 1, kT0 + (int64_t{1} << 40), kT0},
      {kMin, kMax, -1, 0, 1, kMin, kMax, -65'536, 65'536, -(int64_t{1} << 48), kT0, -kT0},
  };
  for (const std::vector<int64_t>& times : cases) {
    SCOPED_TRACE(::testing::PrintToString(times));
    FlowTable table;
    // The flows keep their default last-seen time, which makes all of them equal for the first
    // sort.
    std::vector<core::NetworkFlow> flows(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      flows[i].id = flow_id(static_cast<uint8_t>(i + 1));
      flow_table_insert_restored(table, flows[i]);
    }
    // With one time everywhere the result is the table's own order; replacing records
    // under the same ids keeps that order.
    std::vector<Uuid> table_order;
    for (const core::NetworkFlow* flow : flow_table_sorted_refs(table)) {
      table_order.push_back(flow->id);
    }
    std::vector<std::pair<int64_t, Uuid>> expected;
    for (const Uuid& id : table_order) {
      core::NetworkFlow flow;
      flow.id = id;
      // Byte 15 holds the position plus one, so flow 3 gets times[2] whatever place it has in the
      // table's order.
      flow.last_seen_unix_ms = times[id.bytes[15] - 1];
      flow_table_insert_restored(table, flow);
      expected.emplace_back(flow.last_seen_unix_ms, id);
    }
    // Compares times alone and not ids, so equal ones stay in table order. In the second case
    // flows 2 and 4 share kT0 + 1 and must come out in the order table_order has them.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<int64_t, Uuid>> seen;
    for (const core::NetworkFlow* flow : flow_table_sorted_refs(table)) {
      seen.emplace_back(flow->last_seen_unix_ms, flow->id);
    }
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace velk::risk
