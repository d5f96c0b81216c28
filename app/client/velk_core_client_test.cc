#include "app/client/velk_core_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "app/client/velk_core_client_test_fixture.h"
#include "app/model/test_language.h"
#include "schema/message_util.h"

namespace velk::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeCore;

// --- Creation and ending ---

TEST_F(CoreClientTest, CreatesItsFolderAndOpensTheDatabaseInIt) {
  start();
  EXPECT_TRUE(std::filesystem::is_directory(home / "velk"));
  EXPECT_EQ(fake.createdPaths(),
            std::vector<std::string>{(home / "velk" / "velk-core.sqlite3").string()});
  // A folder we made holds private data: only its owner may enter it.
  EXPECT_EQ(std::filesystem::status(home / "velk").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(CoreClientTest, ReusesAnExistingFolder) {
  std::filesystem::create_directories(home / "velk");
  std::ofstream(home / "velk" / "keep") << "x";
  start();
  EXPECT_TRUE(std::filesystem::exists(home / "velk" / "keep"));
  EXPECT_EQ(fake.createdPaths().size(), 1u);
}

TEST_F(CoreClientTest, WithoutADataFolderNothingIsOpened) {
  VelkCoreClient::Options o = options();
  o.dataHome = [] { return std::optional<std::filesystem::path>(); };
  for (UILanguage lang : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage language(lang);
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(o);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(std::get<VelkCoreClientError>(made.error()),
              VelkCoreClientError::initialization(
                  {"app.no_application_support",
                   lang == UILanguage::kEnglish ? "Couldn't find the data folder (XDG_DATA_HOME)."
                                                : "找不到数据目录（XDG_DATA_HOME）。"}));
  }
  EXPECT_TRUE(fake.createdPaths().empty());
}

TEST_F(CoreClientTest, AFolderThatCannotBeMadeGivesThePlatformError) {
  std::ofstream(home / "file") << "x";
  VelkCoreClient::Options o = options();
  o.dataHome = [this] { return std::optional<std::filesystem::path>(home / "file"); };
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(o);
  ASSERT_FALSE(made.ok());
  const auto* error = std::get_if<PlatformError>(&made.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, ENOTDIR);
  EXPECT_EQ(coreErrorCode(made.error()), error->domain + "#" + std::to_string(ENOTDIR));
  EXPECT_TRUE(fake.createdPaths().empty());
}

TEST_F(CoreClientTest, TheCoresRefusalToOpenIsAnInitializationError) {
  struct Case {
    std::optional<std::string> text;
    CoreFailure expected;
  };
  const Case cases[] = {
      {"store.unsupported_version: schema 9 is newer",
       {"store.unsupported_version", "schema 9 is newer"}},
      {std::nullopt, {"core.no_error_detail", "未知初始化错误"}},
  };
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  for (const Case& c : cases) {
    fake.createFails = true;
    fake.createError = c.text;
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(std::get<VelkCoreClientError>(made.error()),
              VelkCoreClientError::initialization(c.expected));
  }
  EXPECT_EQ(fake.destroyed(), 0);
}

TEST_F(CoreClientTest, ReleasingTheClientDestroysTheHandleOnceAfterQueuedWork) {
  start();
  SnapshotReceived first, second;
  client->loadSnapshot(first.completion());
  client->setPaused(true, second.completion());
  client.reset();
  EXPECT_EQ(fake.destroyed(), 0);
  EXPECT_EQ(fake.count("snapshot"), 0);
  core.run_until_idle();
  EXPECT_EQ(fake.count("snapshot"), 2);
  EXPECT_EQ(fake.count("paused"), 1);
  EXPECT_EQ(fake.destroyed(), 1);
  pump();
  // The client is gone: its completions are released uncalled.
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(fake.destroyed(), 1);
}

TEST_F(CoreClientTest, OwnQueueStopsAfterTheWorkInHandAndThenDestroysTheHandle) {
  VelkCoreClient::Options o = options();
  o.coreQueue = nullptr;  // the client's own "org.velk.core" thread
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(o);
  ASSERT_TRUE(made.ok());
  client = std::move(made).value();
  // The first read holds the queue until the client is being released.
  std::promise<void> reading;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.onSnapshot = [&, first = true]() mutable {
    if (first) {
      first = false;
      reading.set_value();
      released.wait();
    }
    return testing::FakeCore::Reply{true, std::nullopt, fake.snapshot.SerializeAsString()};
  };
  SnapshotReceived received;
  for (int i = 0; i < 5; ++i) client->loadSnapshot(received.completion());
  reading.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    release.set_value();
  });
  client.reset();
  releaser.join();
  // Only the read in hand ran; the four waiting were dropped, and the handle went after it.
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(fake.destroyed(), 1);
  main.run_until_idle();
  EXPECT_EQ(received.calls, 0);
}

// --- Snapshot reads ---

TEST_F(CoreClientTest, SnapshotReadAsksForTheLastDayAndProjects) {
  start();
  SnapshotReceived received;
  client->loadSnapshot(received.completion());
  EXPECT_EQ(received.calls, 0);
  core.run_until_idle();
  EXPECT_EQ(received.calls, 0);  // delivered on the main executor only
  main.run_until_idle();
  ASSERT_EQ(received.calls, 1);
  ASSERT_TRUE(received.result->ok());
  ASSERT_EQ(received.result->value().flows.size(), 1u);
  EXPECT_EQ(uuidString(received.result->value().flows[0].id), kFlowId);
  ASSERT_EQ(callsOf("snapshot").size(), 1u);
  EXPECT_EQ(callsOf("snapshot")[0].number, clock.wall_unix_ms() - 86'400'000);
}

TEST_F(CoreClientTest, SnapshotFailures) {
  start();
  struct Case {
    FakeCore::Reply reply;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {{false, "store.sqlite: database is locked", std::nullopt},
       "store.sqlite",
       "database is locked"},
      {{false, std::nullopt, std::nullopt}, "core.no_error_detail", "Couldn't read the snapshot"},
      // Success without a buffer counts as a failure without text.
      {{true, std::nullopt, std::nullopt}, "core.no_error_detail", "Couldn't read the snapshot"},
      // Bytes that do not decode: the buffer is still returned.
      {{true, std::nullopt, std::string("\xff\xff\xff", 3)},
       "app.invalid_snapshot",
       "Protocol Buffers could not decode velk.v1.SnapshotResponse"},
  };
  ScopedLanguage language(UILanguage::kEnglish);
  for (const Case& c : cases) {
    fake.onSnapshot = [&] { return c.reply; };
    SnapshotReceived received;
    client->loadSnapshot(received.completion());
    pump();
    ASSERT_EQ(received.calls, 1);
    EXPECT_EQ(received.code(), c.code);
    EXPECT_EQ(received.detail(), c.detail);
  }
  // An empty message (a non-null buffer of no bytes) is a valid, empty snapshot.
  fake.onSnapshot = [] { return FakeCore::Reply{true, std::nullopt, std::string()}; };
  SnapshotReceived empty;
  client->loadSnapshot(empty.completion());
  pump();
  ASSERT_TRUE(empty.result->ok());
  EXPECT_TRUE(empty.result->value().flows.empty());
}

TEST_F(CoreClientTest, ARelatedFlowIdThatIsNoUuidMakesTheSnapshotInvalid) {
  velk::v1::SecurityFinding* finding = fake.snapshot.add_findings();
  finding->add_related_flow_ids("abc");
  start();
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  SnapshotReceived received;
  client->loadSnapshot(received.completion());
  pump();
  ASSERT_EQ(received.calls, 1);
  ASSERT_FALSE(received.result->ok());
  EXPECT_EQ(std::get<VelkCoreClientError>(received.result->error()),
            VelkCoreClientError::invalidIdentifier("finding.related_flow_id", "abc"));
  EXPECT_EQ(received.detail(), "finding.related_flow_id 不是有效 UUID：abc");
  EXPECT_EQ(received.code(), "app.invalid_snapshot");
}

// --- The ingest gate ---

NetworkFlow sampleFlow() {
  NetworkFlow flow;
  flow.id = *parseUuid(kFlowId);
  flow.timestamp = Date{1'800'000'000.0};
  flow.firstSeen = flow.timestamp;
  flow.application.name = "curl";
  flow.destination.ipAddress = "192.0.2.1";
  flow.destination.port = 443;
  return flow;
}

TEST_F(CoreClientTest, ThreeIngestsWithinASecondGiveOneSnapshotForTheLast) {
  start();
  SnapshotReceived a, b, c;
  client->ingest(sampleFlow(), a.completion());
  pump();
  advance(milliseconds(300));
  client->ingestObservation("second", b.completion());
  pump();
  advance(milliseconds(300));
  client->ingestObservation("third", c.completion());
  pump();
  EXPECT_EQ(fake.count("ingest"), 3);
  // The envelope of the flow reached the core as one encoded observation.
  velk::v1::ObservationEnvelope envelope;
  ASSERT_TRUE(schema::decode(callsOf("ingest")[0].input, envelope));
  EXPECT_TRUE(envelope.has_network());
  EXPECT_EQ(callsOf("ingest")[1].input, "second");

  advance(milliseconds(399));
  EXPECT_EQ(fake.count("snapshot"), 0);
  advance(milliseconds(1));  // one second after the first ingest
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 0);
  ASSERT_EQ(c.calls, 1);
  EXPECT_TRUE(c.result->ok());

  // The gate is idle again: no further reads.
  advance(seconds(5));
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(c.calls, 1);
}

// The core's open group of ingest writes is settled by one cheap call on the core queue, the
// group's age after the first ingest since the last one, however many ingests came meanwhile;
// a later burst gets its own.
TEST_F(CoreClientTest, IngestsHaveTheCoreSettleItsWritesOnceAGroupsAgeAfterTheFirst) {
  start();
  const auto age = milliseconds(VELK_CORE_WRITE_GROUP_MAX_AGE_MS);
  const auto settles = [&] {
    int count = 0;
    for (const testing::FakeCore::Call& call : callsOf("locate")) count += call.input == "0.0.0.0";
    return count;
  };
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < 10; ++i) {
      client->ingestObservation("bytes", [](Result<CoreSnapshotProjection>) {});
      pump();
      advance(age / 20);
    }
    EXPECT_EQ(settles(), burst - 1);
    advance(age / 2 - milliseconds(1));
    EXPECT_EQ(settles(), burst - 1);
    advance(milliseconds(1));
    EXPECT_EQ(settles(), burst);
    advance(seconds(5));
    EXPECT_EQ(settles(), burst);
  }
  EXPECT_EQ(fake.count("locate"), 2);
}

TEST_F(CoreClientTest, ABatchOfFlowsIsOneTaskOneCompletionAndOneRead) {
  start();
  std::vector<NetworkFlow> flows(3, sampleFlow());
  for (int i = 0; i < 3; ++i) flows[i].destination.port = 1000 + i;
  SnapshotReceived received;
  int taken = 0;
  client->ingestFlows(flows, received.completion(), [&] { ++taken; });
  // One task on the core queue for the whole batch.
  EXPECT_EQ(core.run_until_idle(), 1u);
  ASSERT_EQ(fake.count("ingest"), 3);
  for (int i = 0; i < 3; ++i) {
    velk::v1::ObservationEnvelope envelope;
    ASSERT_TRUE(schema::decode(callsOf("ingest")[i].input, envelope));
    EXPECT_EQ(envelope.network().destination().port(), 1000u + i);
  }
  // Taken once the core queue is done with it, on the main executor; the answer comes later.
  EXPECT_EQ(taken, 0);
  main.run_until_idle();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(received.calls, 0);
  advance(seconds(1));
  EXPECT_EQ(fake.count("snapshot"), 1);
  ASSERT_EQ(received.calls, 1);
  EXPECT_TRUE(received.result->ok());
  advance(seconds(5));
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(taken, 1);
}

TEST_F(CoreClientTest, AFailedCallEndsTheBatchAndAnswersAtOnce) {
  start();
  int seen = 0;
  fake.onIngest = [&](const std::string&) {
    ++seen;
    return seen == 2 ? testing::FakeCore::IngestReply{-1, "ffi.poisoned: handle poisoned"}
                     : testing::FakeCore::IngestReply{};
  };
  SnapshotReceived received;
  int taken = 0;
  client->ingestFlows(std::vector<NetworkFlow>(4, sampleFlow()), received.completion(),
                      [&] { ++taken; });
  pump();
  EXPECT_EQ(fake.count("ingest"), 2);  // the flows after the failure were not offered
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.code(), "ffi.poisoned");
  EXPECT_EQ(taken, 1);
  // The flow taken before the failure is still answered by a gated read.
  advance(seconds(1));
  EXPECT_EQ(fake.count("snapshot"), 1);
}

TEST_F(CoreClientTest, NothingIsCalledBackOnceTheClientIsGone) {
  start();
  SnapshotReceived received;
  int taken = 0;
  client->ingestFlows({sampleFlow()}, received.completion(), [&] { ++taken; });
  core.run_until_idle();  // taken, and its notice waits on the main executor
  client->loadSnapshot(received.completion());
  core.run_until_idle();  // read, its answer waits on the main executor
  client.reset();
  advance(seconds(2));  // the gated read still runs on the given queue
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(received.calls, 0);
}

// Quit waits for the work in hand on the core's queue: a snapshot the core was still reading
// when the client ended is neither decoded nor projected (nothing would take it).
TEST_F(CoreClientTest, ASnapshotReadWhenTheClientEndsIsLeftUnprojected) {
  start();
  fake.snapshot.mutable_storage()->set_flow_count(10);
  fake.snapshot.mutable_storage()->set_evicted_flows(5);  // projecting it logs a line
  fake.onSnapshot = [this] {
    client.reset();  // the window quits while the core reads
    testing::FakeCore::Reply reply;
    reply.output = fake.snapshot.SerializeAsString();
    return reply;
  };
  SnapshotReceived received;
  client->loadSnapshot(received.completion());
  const size_t before = logLines().size();
  pump();
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(received.calls, 0);
  EXPECT_EQ(logLines().size(), before);
  EXPECT_EQ(fake.destroyed(), 1);
}

TEST_F(CoreClientTest, AnIngestDuringDeliveryGetsAnotherReadOneSecondLater) {
  start();
  SnapshotReceived first, during;
  client->ingestObservation("one", first.completion());
  pump();
  core.advance(seconds(1));  // the reload runs; its delivery waits on the main executor
  EXPECT_EQ(fake.count("snapshot"), 1);
  client->ingestObservation("two", during.completion());
  core.run_until_idle();  // accepted while delivering
  main.run_until_idle();  // the first completion, then the settling step is submitted
  EXPECT_EQ(first.calls, 1);
  core.run_until_idle();
  advance(milliseconds(999));
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(during.calls, 0);
  advance(milliseconds(1));
  EXPECT_EQ(fake.count("snapshot"), 2);
  EXPECT_EQ(during.calls, 1);
  advance(seconds(3));
  EXPECT_EQ(fake.count("snapshot"), 2);
}

// Under sustained ingest (an ingest arrives while a snapshot is handled) a costly snapshot is
// spaced out so that reading and handling it take at most a twentieth of the time, up to a
// longest pause; a cheap one keeps the one-second pause, and so does an ingest that finds the
// gate idle, whatever the last snapshot cost.
TEST_F(CoreClientTest, SustainedIngestSpacesCostlySnapshotsByTheirCost) {
  struct Case {
    milliseconds readTakes;
    milliseconds handlingTakes;  // the completion's own time on the main thread
    milliseconds nextReadAfter;  // from the end of the handling
  };
  for (const Case& c : {Case{milliseconds(0), milliseconds(0), milliseconds(1000)},
                        Case{milliseconds(50), milliseconds(0), milliseconds(1000)},
                        Case{milliseconds(60), milliseconds(40), milliseconds(1900)},
                        Case{milliseconds(0), milliseconds(150), milliseconds(2850)},
                        Case{milliseconds(2000), milliseconds(0), milliseconds(4000)}}) {
    SCOPED_TRACE(c.readTakes.count() + c.handlingTakes.count());
    fake.onSnapshot = [&] {
      clock.advance(c.readTakes);
      return testing::FakeCore::Reply{true, std::nullopt, fake.snapshot.SerializeAsString()};
    };
    const auto handled = [&](SnapshotReceived& received) {
      return [&, inner = received.completion()](Result<CoreSnapshotProjection> result) {
        clock.advance(c.handlingTakes);
        inner(std::move(result));
      };
    };
    if (!client) start();
    SnapshotReceived first, second, third;
    client->ingestObservation("one", handled(first));
    pump();
    const int before = fake.count("snapshot");
    core.advance(seconds(1));  // the read runs; its handling waits on the main thread
    ASSERT_EQ(fake.count("snapshot"), before + 1);
    client->ingestObservation("two", handled(second));  // ingest goes on meanwhile
    core.run_until_idle();
    main.run_until_idle();  // the handling
    ASSERT_EQ(first.calls, 1);
    core.run_until_idle();  // the settling schedules the next read
    advance(c.nextReadAfter - milliseconds(1));
    EXPECT_EQ(fake.count("snapshot"), before + 1);
    advance(milliseconds(1));
    EXPECT_EQ(fake.count("snapshot"), before + 2);
    EXPECT_EQ(second.calls, 1);
    // Nothing came in meanwhile: the gate is idle, and the next ingest is read a second later.
    client->ingestObservation("three", third.completion());
    pump();
    advance(milliseconds(999));
    EXPECT_EQ(fake.count("snapshot"), before + 2);
    advance(milliseconds(1));
    EXPECT_EQ(fake.count("snapshot"), before + 3);
    EXPECT_EQ(third.calls, 1);
  }
}

TEST_F(CoreClientTest, AFailedIngestAnswersAtOnceAndLeavesTheScheduledReload) {
  start();
  SnapshotReceived accepted, poisoned;
  client->ingestObservation("ok", accepted.completion());
  pump();
  fake.onIngest = [](const std::string&) {
    return FakeCore::IngestReply{
        -1, "ffi.poisoned: Velk Core panicked earlier; destroy this handle and create a new one"};
  };
  client->ingestObservation("again", poisoned.completion());
  pump();
  ASSERT_EQ(poisoned.calls, 1);
  EXPECT_EQ(poisoned.code(), "ffi.poisoned");
  EXPECT_EQ(poisoned.detail(),
            "Velk Core panicked earlier; destroy this handle and create a new one");
  EXPECT_EQ(fake.count("snapshot"), 0);
  advance(seconds(1));
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(accepted.calls, 1);
  EXPECT_EQ(poisoned.calls, 1);
}

TEST_F(CoreClientTest, AFailedIngestWithoutTextUsesTheIngestFallback) {
  start();
  fake.onIngest = [](const std::string&) { return FakeCore::IngestReply{-1, std::nullopt}; };
  ScopedLanguage language(UILanguage::kEnglish);
  SnapshotReceived received;
  client->ingestObservation("x", received.completion());
  pump();
  EXPECT_EQ(received.code(), "core.no_error_detail");
  EXPECT_EQ(received.detail(), "Couldn't write the observation");
}

TEST_F(CoreClientTest, RejectionsAreLoggedAtMostOncePerMinutePerCode) {
  start();
  std::string next_error;
  fake.onIngest = [&](const std::string&) { return FakeCore::IngestReply{0, next_error}; };
  int snapshots_delivered = 0;
  auto ingestAt = [&](const std::string& error) {
    next_error = error;
    SnapshotReceived received;
    client->ingestObservation("bad", received.completion());
    pump();
    advance(seconds(1));
    // A rejection is no failure for the caller: the completion gets a snapshot.
    EXPECT_EQ(received.calls, 1);
    if (received.result && received.result->ok()) ++snapshots_delivered;
  };
  ingestAt("schema.decode_failed: bad envelope");  // t = 0: logged
  advance(seconds(29));
  ingestAt("schema.decode_failed: bad envelope");                          // t = 30: not logged
  ingestAt("schema.too_large: observation exceeds the 1 MiB size limit");  // t = 31: logged
  advance(seconds(29));
  ingestAt("schema.decode_failed: again");  // t = 61: logged again
  EXPECT_EQ(snapshots_delivered, 4);

  const std::vector<platform::LogRecord> lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const platform::LogRecord& line : lines) {
    EXPECT_EQ(line.subsystem, "org.velk");
    EXPECT_EQ(line.category, "Core");
    EXPECT_EQ(line.level, platform::LogLevel::kError);
    EXPECT_EQ(line.format, "Core dropped a malformed observation: %{public}s %{private}s");
  }
  EXPECT_EQ(lines[0].message.full,
            "Core dropped a malformed observation: schema.decode_failed bad envelope");
  EXPECT_EQ(lines[0].message.redacted,
            "Core dropped a malformed observation: schema.decode_failed <private>");
  EXPECT_EQ(lines[1].message.full,
            "Core dropped a malformed observation: schema.too_large observation exceeds the 1 "
            "MiB size limit");
  EXPECT_EQ(lines[2].message.full,
            "Core dropped a malformed observation: schema.decode_failed again");
}

// Flows leave the store unasked only through the storage limit, and each time they do it is
// logged with how many went, so a count that falls short is accounted for.
TEST_F(CoreClientTest, FlowsTheStorageLimitRemovedAreLoggedOncePerRemoval) {
  start();
  struct Step {
    uint64_t evicted;
    const char* logged;  // nothing when no line is expected
  };
  const std::vector<Step> steps = {
      {0, nullptr},
      {40'000,
       "The storage limit removed 40000 older flows (79626 stored, 40000 removed since "
       "start)"},
      {40'000, nullptr},
      {100'000,
       "The storage limit removed 60000 older flows (79626 stored, 100000 removed "
       "since start)"},
      {10, "The storage limit removed 10 older flows (79626 stored, 10 removed since start)"},
      {11, "The storage limit removed 1 older flow (79626 stored, 11 removed since start)"},
  };
  fake.snapshot.mutable_storage()->set_flow_count(79'626);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.evicted);
    fake.snapshot.mutable_storage()->set_evicted_flows(step.evicted);
    const size_t before = logLines().size();
    SnapshotReceived received;
    client->loadSnapshot(received.completion());
    pump();
    ASSERT_EQ(received.calls, 1);
    const std::vector<platform::LogRecord> lines = logLines();
    if (step.logged == nullptr) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().category, "Core");
    EXPECT_EQ(lines.back().message.full, step.logged);
  }
}

TEST_F(CoreClientTest, ARejectionWithoutTextIsLoggedUntranslated) {
  start();
  fake.onIngest = [](const std::string&) { return FakeCore::IngestReply{0, std::nullopt}; };
  ScopedLanguage language(UILanguage::kEnglish);
  SnapshotReceived received;
  client->ingestObservation("", received.completion());
  advance(seconds(1));
  EXPECT_EQ(received.calls, 1);
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_EQ(logLines()[0].message.full,
            "Core dropped a malformed observation: core.no_error_detail observation rejected");
}

TEST_F(CoreClientTest, LoadSnapshotDuringAScheduledReloadReadsAtOnceAndLeavesTheGate) {
  start();
  SnapshotReceived ingested, loaded;
  client->ingestObservation("x", ingested.completion());
  pump();
  advance(milliseconds(500));
  client->loadSnapshot(loaded.completion());
  pump();
  EXPECT_EQ(loaded.calls, 1);
  EXPECT_EQ(fake.count("snapshot"), 1);
  EXPECT_EQ(ingested.calls, 0);
  advance(milliseconds(500));
  EXPECT_EQ(fake.count("snapshot"), 2);
  EXPECT_EQ(ingested.calls, 1);
}

TEST_F(CoreClientTest, ASnapshotErrorReachesTheWaitingIngestAndTheCycleGoesOn) {
  start();
  fake.onSnapshot = [] { return FakeCore::Reply{false, "store.sqlite: busy", std::nullopt}; };
  SnapshotReceived first, second;
  client->ingestObservation("x", first.completion());
  advance(seconds(1));
  EXPECT_EQ(first.code(), "store.sqlite");
  fake.onSnapshot = nullptr;
  client->ingestObservation("y", second.completion());
  advance(seconds(1));
  ASSERT_EQ(second.calls, 1);
  EXPECT_TRUE(second.result->ok());
}

}  // namespace
}  // namespace velk::app
