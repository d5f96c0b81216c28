/*
 * Checks how flows are tied to file activities by building small logs and flows around one
 * reference time and comparing what the correlation functions return. Small helpers turn a number
 * into a record or a flow, so an expectation can name the ids it wants in order. Hand-written
 * cases fix the window edges, the choice between instance id and process id, the eligibility of
 * flows and the behaviour at the ends of the clock. A seeded random test then takes the one-flow
 * scan as the reference for the indexed evaluation. The last test covers the upkeep of the log:
 * adding from observations, pruning, removal by id and clearing.
 */
#include "core/risk/correlation.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/records/flow_record.h"
#include "core/schema/observation.h"

namespace velk::risk {
namespace {

using Kind = core::FileEventKind;

// Records and flows are placed at offsets from this time in milliseconds; the cases depend on the
// distances, not on the moment itself.
constexpr int64_t kLastSeen = 1'765'800'600'000;

// The tag keeps ids of different kinds apart: activity 1 uses 0xa0 and flow 1 uses 0xf0, so a
// mix-up of the two fails a comparison. The number goes into the last four bytes, high byte first,
// so 258 ends in 00 00 01 02.
Uuid id_of(uint32_t n, uint8_t tag) {
  Uuid id;
  id.bytes[0] = tag;
  id.bytes[12] = static_cast<uint8_t>(n >> 24);
  id.bytes[13] = static_cast<uint8_t>(n >> 16);
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  return id;
}

// The path carries the number too, so the expected paths show which records were picked. The
// default kind is a read, which matters wherever earliest_read_unix_ms is checked.
core::FileActivityRecord activity(uint32_t n, int64_t t, std::string instance,
                                  std::optional<uint32_t> pid, Kind kind = Kind::kOpenedForRead) {
  core::FileActivityRecord r;
  r.id = id_of(n, 0xa0);
  r.timestamp_unix_ms = t;
  r.process_instance_id = std::move(instance);
  r.process_id = pid;
  r.event_kind = kind;
  r.path = "/Users/u/file-" + std::to_string(n);
  r.executable_path = "/Applications/Tool.app/Contents/MacOS/Tool";
  return r;
}

// Leaves the state at its default; the eligibility test sets it. An application is attached even
// when both ids are absent, so a flow without one has to reset it afterwards.
core::NetworkFlow flow(uint32_t n, int64_t last_seen, std::optional<std::string> instance,
                       std::optional<uint32_t> pid) {
  core::NetworkFlow f;
  f.id = id_of(n, 0xf0);
  f.first_seen_unix_ms = last_seen;
  f.last_seen_unix_ms = last_seen;
  core::ApplicationIdentity app;
  app.stable_id = "bundle:com.example.tool";
  app.process_instance_id = std::move(instance);
  app.process_id = pid;
  f.application = app;
  return f;
}

// The order of the list becomes the log order, whatever the timestamps say. The vector is taken by
// value so that its records can be moved out.
FileActivityLog log_of(std::vector<core::FileActivityRecord> records) {
  FileActivityLog log;
  for (auto& r : records) file_activity_log_push(log, std::move(r));
  return log;
}

// Both ends of the window are inclusive: offsets 0 and 600'000 match, while 600'001 is too old. An
// offset of -1 puts the record 1 ms after the last sighting, which is too late.
TEST(CorrelationMatchFlow, WindowEdges) {
  struct Case {
    const char* name;
    int64_t offset_before_last_seen;
    bool matches;
  };
  const Case cases[] = {
      {"9 min 59 s before", 599'000, true},          {"exactly the window", 600'000, true},
      {"one ms beyond the window", 600'001, false},  {"at the last sighting", 0, true},
      {"one ms after the last sighting", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Instance and process id are equal on both sides, so the time alone decides the outcome.
    const FileActivityLog log =
        log_of({activity(1, kLastSeen - c.offset_before_last_seen, "inst", 7)});
    const auto f = flow(1, kLastSeen, "inst", 7);
    EXPECT_EQ(correlation_match_flow(log, f).has_value(), c.matches);
    EXPECT_EQ(correlation_evaluate_flows(log, {f}).size(), c.matches ? 1u : 0u);
  }
}

// Record 2 shares process id 812 but not the instance, so it stays out. Records 3 and 4 belong
// although their process id differs or is absent, because the instance id alone decides here.
TEST(CorrelationMatchFlow, InstanceMatch) {
  const FileActivityLog log = log_of({
      activity(1, kLastSeen - 10'000, "inst-A", 812, Kind::kWrote),
      activity(2, kLastSeen - 3'000, "inst-B", 812),
      activity(3, kLastSeen - 5'000, "inst-A", 999, Kind::kOpenedForRead),
      activity(4, kLastSeen - 8'000, "inst-A", std::nullopt, Kind::kOpenedForRead),
  });
  const auto correlation = correlation_match_flow(log, flow(1, kLastSeen, "inst-A", 812));
  ASSERT_TRUE(correlation.has_value());
  EXPECT_EQ(correlation->flow_id, id_of(1, 0xf0));
  // Log order, not time order.
  EXPECT_EQ(correlation->file_event_ids,
            (std::vector<Uuid>{id_of(1, 0xa0), id_of(3, 0xa0), id_of(4, 0xa0)}));
  EXPECT_EQ(correlation->file_event_kinds,
            (std::vector<Kind>{Kind::kWrote, Kind::kOpenedForRead, Kind::kOpenedForRead}));
  EXPECT_EQ(correlation->paths,
            (std::vector<std::string>{"/Users/u/file-1", "/Users/u/file-3", "/Users/u/file-4"}));
  EXPECT_EQ(correlation->process_instance_id, "inst-A");
  EXPECT_EQ(correlation->quality, core::EvidenceQuality::kCorrelated);
  EXPECT_FLOAT_EQ(correlation->confidence, 0.85f);
  EXPECT_EQ(correlation->explanation_key, "correlation.file_activity_near_network_flow");
  // Record 1 is older, at 10 s before, but it is a write. Of the two reads, record 4 at 8 s before
  // is earlier than record 3 at 5 s.
  EXPECT_EQ(correlation->earliest_read_unix_ms, kLastSeen - 8'000);
}

// The record has the flow's process id and lies 1 ms before the sighting, so any fallback would
// show up as a match. Systems reuse process ids, so an equal number does not prove the same
// process.
TEST(CorrelationMatchFlow, InstanceIdWithoutRecordsDoesNotFallBackToProcessId) {
  const FileActivityLog log = log_of({activity(1, kLastSeen - 1, "other", 812)});
  EXPECT_FALSE(correlation_match_flow(log, flow(1, kLastSeen, "inst-A", 812)).has_value());
}

// With no instance id in the flow, process id 812 decides. Record 1 matches although it names
// instance "x", and the correlation still reports no instance id, since none was compared. The
// record without a process id does not match.
TEST(CorrelationMatchFlow, ProcessIdMatchIsInferred) {
  const FileActivityLog log = log_of({
      activity(1, kLastSeen - 1'000, "x", 812, Kind::kCreated),
      activity(2, kLastSeen - 1'000, "y", 813),
      activity(3, kLastSeen - 2'000, "z", std::nullopt),
  });
  const auto correlation = correlation_match_flow(log, flow(1, kLastSeen, std::nullopt, 812));
  ASSERT_TRUE(correlation.has_value());
  EXPECT_EQ(correlation->file_event_ids, (std::vector<Uuid>{id_of(1, 0xa0)}));
  EXPECT_EQ(correlation->process_instance_id, std::nullopt);
  EXPECT_EQ(correlation->quality, core::EvidenceQuality::kInferred);
  EXPECT_FLOAT_EQ(correlation->confidence, 0.55f);
  EXPECT_EQ(correlation->earliest_read_unix_ms, std::nullopt);  // no read among them
}

// The write comes first in time and the later read comes first in the log, so neither the oldest
// candidate nor the first read added is the right answer; the reads must be compared by timestamp.
TEST(CorrelationMatchFlow, EarliestReadAmongCandidates) {
  const int64_t ten_oclock = kLastSeen - 60'000;
  const FileActivityLog log = log_of({
      activity(1, ten_oclock, "inst", 1, Kind::kWrote),
      activity(2, ten_oclock + 5'000, "inst", 1, Kind::kOpenedForRead),
      activity(3, ten_oclock + 2'000, "inst", 1, Kind::kOpenedForRead),
  });
  const auto correlation = correlation_match_flow(log, flow(1, kLastSeen, "inst", 1));
  ASSERT_TRUE(correlation.has_value());
  EXPECT_EQ(correlation->earliest_read_unix_ms, ten_oclock + 2'000);
}

// The record would match the ids that most of these flows are built with, so a rejected flow is
// rejected for its own reason: its state, the unconfirmed flag, a missing application or an
// application with neither id.
TEST(CorrelationEvaluateFlows, IneligibleFlowsAreNeverCorrelated) {
  const FileActivityLog log = log_of({activity(1, kLastSeen - 1, "inst", 5)});
  auto attempted = flow(1, kLastSeen, "inst", 5);
  attempted.state = core::FlowState::kAttempted;
  auto unconfirmed = flow(2, kLastSeen, "inst", 5);
  unconfirmed.state = core::FlowState::kClosed;
  unconfirmed.establishment_unconfirmed = true;
  auto no_application = flow(3, kLastSeen, "inst", 5);
  no_application.application.reset();
  auto no_process = flow(4, kLastSeen, std::nullopt, std::nullopt);
  auto eligible = flow(5, kLastSeen, "inst", 5);
  // Closed like the unconfirmed flow above, which shows that being closed does not exclude a flow;
  // the flag does.
  eligible.state = core::FlowState::kClosed;

  const auto correlations = correlation_evaluate_flows(
      log, {attempted, unconfirmed, no_application, no_process, eligible});
  ASSERT_EQ(correlations.size(), 1u);
  EXPECT_EQ(correlations[0].flow_id, eligible.id);
  EXPECT_FALSE(correlation_match_flow(log, no_application).has_value());
}

// Signed overflow is undefined in C++, so neither the window's start nor a record's age may be
// computed by plain subtraction here. For a flow at min + 20, going back 600'000 ms would pass the
// lowest value; for one at max, the distance to a record at min does not fit in int64_t.
TEST(CorrelationEvaluateFlows, ExtremeTimesSaturateInsteadOfWrapping) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const FileActivityLog log = log_of({
      activity(1, min, "inst", 1),
      activity(2, max, "inst", 1),
      activity(3, min + 10, "inst", 1),
  });
  // A flow at the bottom of the clock sees records down to the bottom, none from the top.
  const auto low = correlation_match_flow(log, flow(1, min + 20, "inst", 1));
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->file_event_ids, (std::vector<Uuid>{id_of(1, 0xa0), id_of(3, 0xa0)}));
  const auto high = correlation_evaluate_flows(log, {flow(2, max, "inst", 1)});
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(high[0].file_event_ids, (std::vector<Uuid>{id_of(2, 0xa0)}));
}

// The index must give exactly what a scan of the log gives, flow by flow.
TEST(CorrelationEvaluateFlows, AgreesWithScanningTheLog) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 random(12345);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FileActivityLog log;
    for (uint32_t i = 0; i < 300; ++i) {
      // Gives times from 1'399'999 ms before the reference to 100'000 ms after it. The flows below
      // are last seen up to 899'999 ms before it, so records fall before, inside and after their
      // windows.
      const int64_t t = kLastSeen - pick(1'500'000) + 100'000;
      file_activity_log_push(
          log, activity(i, t, "inst-" + std::to_string(pick(6)),
                        pick(4) == 0 ? std::nullopt : std::optional<uint32_t>(pick(6)),
                        static_cast<Kind>(pick(7))));
    }
    std::vector<core::NetworkFlow> flows;
    for (uint32_t i = 0; i < 80; ++i) {
      // Half the flows get an instance id on average, and some get neither id. Flow ids run to 7
      // while record ids stop at 5, so some flows name a process that the log does not hold.
      const bool with_instance = pick(2) == 0;
      auto f = flow(i, kLastSeen - pick(900'000),
                    with_instance ? std::optional<std::string>("inst-" + std::to_string(pick(8)))
                                  : std::nullopt,
                    pick(3) == 0 ? std::nullopt : std::optional<uint32_t>(pick(8)));
      flows.push_back(f);
    }
    std::vector<core::FileFlowCorrelation> expected;
    for (const auto& f : flows) {
      if (auto c = correlation_match_flow(log, f)) expected.push_back(*c);
    }
    // Without this, two empty results would agree and the round would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(correlation_evaluate_flows(log, flows), expected);
    std::vector<const core::NetworkFlow*> refs;
    // The pointers refer to elements of `flows`, which must not grow or be destroyed before the
    // call below.
    for (const auto& f : flows) refs.push_back(&f);
    EXPECT_EQ(correlation_evaluate_flows(log, refs), expected);
  }
}

TEST(FileActivityLog, RecordsFromObservationsPruningAndRemoval) {
  FileActivityLog log;
  EXPECT_EQ(log.window_ms(), 600'000);

  NormalizedObservation observation;
  core::FileObservation file;
  file.event_id = id_of(7, 0xa0);
  file.process_instance_id = "inst";
  file.process_id = 42;
  file.event_kind = Kind::kRenamed;
  file.path = "/a";
  file.destination_path = "/b";
  file.file_size = 12;
  file.process_quality = core::EvidenceQuality::kCorrelated;
  file.executable_path = "/bin/mv";
  file.team_identifier = "T";
  file.is_platform_binary = true;
  file.path_was_truncated = true;
  observation.payload = file;
  observation.wall_time_unix_ms = kLastSeen;
  const auto record = file_activity_record_from_observation(log, observation);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, file.event_id);
  EXPECT_EQ(record->timestamp_unix_ms, kLastSeen);
  EXPECT_EQ(record->destination_path, "/b");
  EXPECT_EQ(record->file_size, 12u);
  EXPECT_EQ(record->process_quality, core::EvidenceQuality::kCorrelated);
  EXPECT_EQ(record->team_identifier, "T");
  EXPECT_TRUE(record->is_platform_binary);
  EXPECT_TRUE(record->path_was_truncated);
  EXPECT_EQ(log.records().back(), *record);

  NormalizedObservation dns;
  dns.payload = core::DnsObservation{};
  // An observation of another kind must also leave the log untouched, hence the size check that
  // follows.
  EXPECT_EQ(file_activity_record_from_observation(log, dns), std::nullopt);
  EXPECT_EQ(log.size(), 1u);

  // Pruning removes old records wherever they stand and keeps the order of the rest.
  file_activity_log_push(log, activity(1, kLastSeen - 10, "i", 1));
  file_activity_log_push(log, activity(2, kLastSeen + 10, "i", 1));
  file_activity_log_push(log, activity(3, kLastSeen - 1, "i", 1));
  file_activity_log_push(log, activity(4, kLastSeen, "i", 1));
  // The cutoff is exclusive: records 1 and 3, stamped 10 ms and 1 ms before it, go. Record 4 and
  // the one from the observation are stamped exactly at the cutoff and stay.
  EXPECT_EQ(file_activity_log_prune_before(log, kLastSeen), 2u);
  std::vector<Uuid> left;
  for (const auto& r : log.records()) left.push_back(r.id);
  EXPECT_EQ(left, (std::vector<Uuid>{id_of(7, 0xa0), id_of(2, 0xa0), id_of(4, 0xa0)}));

  // Id 99 is not in the log; it is passed over and not counted.
  EXPECT_EQ(file_activity_log_remove(log, {id_of(2, 0xa0), id_of(99, 0xa0)}), 1u);
  EXPECT_EQ(log.size(), 2u);
  file_activity_log_clear(log);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace velk::risk
