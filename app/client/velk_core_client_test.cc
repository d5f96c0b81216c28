#include "app/client/velk_core_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/client/testing/fake_core.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "schema/message_util.h"

namespace velk::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeCore;

constexpr const char* kFlowId = "11111111-1111-4111-8111-111111111111";

// What a completion received, and how often.
template <class T>
struct Received {
  int calls = 0;
  std::optional<Result<T>> result;

  std::function<void(Result<T>)> completion() {
    return [this](Result<T> r) {
      ++calls;
      result.emplace(std::move(r));
    };
  }
  std::string code() const { return result && !result->ok() ? coreErrorCode(result->error()) : ""; }
  std::string detail() const {
    return result && !result->ok() ? coreErrorDetail(result->error()) : "";
  }
};

using SnapshotReceived = Received<CoreSnapshotProjection>;

std::filesystem::path makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velk-client-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

class CoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_log_sink(log);
    home = makeTempFolder();
    ASSERT_FALSE(home.empty());
    velk::v1::NetworkFlow* flow = fake.snapshot.add_flows();
    flow->set_id(kFlowId);
    flow->mutable_destination()->set_ip_address("192.0.2.1");
  }
  void TearDown() override {
    client.reset();
    // Reloads still scheduled run now, while the fake core is still there to answer them.
    advance(seconds(10));
    // Every buffer and error text handed out came back exactly once.
    EXPECT_EQ(fake.outstanding(), 0);
    EXPECT_EQ(fake.badFrees(), 0);
    platform::set_log_sink(nullptr);
    std::filesystem::remove_all(home);
  }

  VelkCoreClient::Options options() {
    VelkCoreClient::Options o;
    o.mainExecutor = &main;
    o.coreQueue = &core;
    o.functions = &fake.functions();
    o.dataHome = [this] { return std::optional<std::filesystem::path>(home); };
    return o;
  }
  void start() {
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options());
    ASSERT_TRUE(made.ok()) << coreErrorDetail(made.error());
    client = std::move(made).value();
  }
  // Runs both queues until neither has work that is due now.
  void pump() {
    while (core.run_until_idle() + main.run_until_idle() > 0) {
    }
  }
  // Moves time on (running the core queue's work as it falls due), then pumps.
  void advance(platform::Nanos step) {
    core.advance(step);
    pump();
  }
  std::vector<FakeCore::Call> callsOf(const std::string& function) {
    std::vector<FakeCore::Call> out;
    for (const FakeCore::Call& call : fake.calls()) {
      if (call.function == function) out.push_back(call);
    }
    return out;
  }
  std::vector<platform::LogRecord> logLines() { return log->records(); }

  platform::FakeClock clock{1'800'000'000'000};
  platform::ManualExecutor main{clock};
  platform::ManualExecutor core{clock};
  FakeCore fake;
  std::shared_ptr<platform::CapturingLogSink> log = std::make_shared<platform::CapturingLogSink>();
  std::filesystem::path home;
  std::unique_ptr<VelkCoreClient> client;
};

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
                   lang == UILanguage::kEnglish ? "Couldn't find the Application Support folder."
                                                : "找不到 Application Support 目录。"}));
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
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(fake.destroyed(), 1);
}

TEST_F(CoreClientTest, OwnQueueRunsWaitingWorkBeforeTheHandleIsDestroyed) {
  VelkCoreClient::Options o = options();
  o.coreQueue = nullptr;  // the client's own "org.velk.core" thread
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(o);
  ASSERT_TRUE(made.ok());
  client = std::move(made).value();
  SnapshotReceived received;
  for (int i = 0; i < 5; ++i) client->loadSnapshot(received.completion());
  client.reset();
  EXPECT_EQ(fake.count("snapshot"), 5);
  EXPECT_EQ(fake.destroyed(), 1);
  main.run_until_idle();
  EXPECT_EQ(received.calls, 5);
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
            VelkCoreClientError::invalidSnapshot("finding.related_flow_id 不是有效 UUID：abc"));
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

// --- Updates and settings ---

TEST_F(CoreClientTest, RuleSettingMessages) {
  start();
  SnapshotReceived plain, high;
  client->updateRuleSetting("NET-BEACON-001", true, std::nullopt, false, plain.completion());
  client->updateRuleSetting("NET-PORT-001", false, RiskLevel::kHigh, true, high.completion());
  pump();
  const std::vector<FakeCore::Call> calls = callsOf("rule");
  ASSERT_EQ(calls.size(), 2u);
  velk::v1::RuleSettingUpdate update;
  ASSERT_TRUE(schema::decode(calls[0].input, update));
  EXPECT_EQ(update.rule_id(), "NET-BEACON-001");
  EXPECT_TRUE(update.enabled());
  EXPECT_FALSE(update.auto_block());
  EXPECT_FALSE(update.has_severity_override());
  ASSERT_TRUE(schema::decode(calls[1].input, update));
  EXPECT_FALSE(update.enabled());
  EXPECT_TRUE(update.auto_block());
  ASSERT_TRUE(update.has_severity_override());
  EXPECT_EQ(update.severity_override(), velk::v1::SEVERITY_HIGH);
  EXPECT_EQ(static_cast<int>(update.severity_override()), 3);
  // Each accepted change reads the snapshot that shows it.
  EXPECT_EQ(fake.count("snapshot"), 2);
  EXPECT_TRUE(plain.result->ok());
  EXPECT_TRUE(high.result->ok());
}

TEST_F(CoreClientTest, SeverityOverridesMapOntoTheSchema) {
  start();
  const std::pair<RiskLevel, velk::v1::Severity> cases[] = {
      {RiskLevel::kLow, velk::v1::SEVERITY_LOW},
      {RiskLevel::kMedium, velk::v1::SEVERITY_MEDIUM},
      {RiskLevel::kHigh, velk::v1::SEVERITY_HIGH},
      {RiskLevel::kCritical, velk::v1::SEVERITY_CRITICAL}};
  for (const auto& [level, severity] : cases) {
    client->updateRuleSetting("R", true, level, false, nullptr);
  }
  pump();
  const std::vector<FakeCore::Call> calls = callsOf("rule");
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    velk::v1::RuleSettingUpdate update;
    ASSERT_TRUE(schema::decode(calls[i].input, update));
    EXPECT_EQ(update.severity_override(), cases[i].second);
  }
}

TEST_F(CoreClientTest, BlockAndTrustMessages) {
  start();
  client->updateBlockList("/usr/bin/nc", false, std::nullopt, nullptr);
  client->updateBlockList("/opt/x", true, std::string("NET-PORT-001"), nullptr);
  client->updateTrustList("APP-SIGN-001", TrustSubject{"/opt/x", ""}, true, nullptr);
  client->updateTrustList("APP-SIGN-001", TrustSubject{"/opt/x", "ad_hoc"}, false, nullptr);
  pump();
  velk::v1::BlockUpdate block;
  ASSERT_TRUE(schema::decode(callsOf("block")[0].input, block));
  EXPECT_EQ(block.executable_path(), "/usr/bin/nc");
  EXPECT_FALSE(block.blocked());
  EXPECT_FALSE(block.has_rule_id());
  ASSERT_TRUE(schema::decode(callsOf("block")[1].input, block));
  EXPECT_TRUE(block.blocked());
  EXPECT_EQ(block.rule_id(), "NET-PORT-001");
  velk::v1::TrustUpdate trust;
  ASSERT_TRUE(schema::decode(callsOf("trust")[0].input, trust));
  EXPECT_EQ(trust.rule_id(), "APP-SIGN-001");
  EXPECT_TRUE(trust.trusted());
  ASSERT_TRUE(trust.has_subject());  // also with an empty signer
  EXPECT_EQ(trust.subject().executable_path(), "/opt/x");
  EXPECT_EQ(trust.subject().signer(), "");
  ASSERT_TRUE(schema::decode(callsOf("trust")[1].input, trust));
  EXPECT_FALSE(trust.trusted());
  EXPECT_EQ(trust.subject().signer(), "ad_hoc");
}

TEST_F(CoreClientTest, RefusedChangesReadNoSnapshot) {
  start();
  struct Case {
    std::function<void(VelkCoreClient&, VelkCoreClient::SnapshotCompletion)> call;
    std::optional<std::string> error;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {[](VelkCoreClient& c, auto done) { c.setDatabaseLimit(5'242'880, done); },
       "core.invalid_storage_limit: limit must be 10485760 to 2147483648 bytes",
       "core.invalid_storage_limit", "limit must be 10485760 to 2147483648 bytes"},
      {[](VelkCoreClient& c, auto done) { c.updateBlockList("/sbin/init", true, {}, done); },
       "core.not_blockable: this program cannot be blocked", "core.not_blockable",
       "this program cannot be blocked"},
      {[](VelkCoreClient& c, auto done) { c.clearLocalData(done); }, std::nullopt,
       "core.no_error_detail", "Unknown Core error"},
      {[](VelkCoreClient& c, auto done) { c.setPaused(true, done); }, std::nullopt,
       "core.no_error_detail", "Unknown Core error"},
      {[](VelkCoreClient& c, auto done) { c.updateRuleSetting("R", true, {}, false, done); },
       std::nullopt, "core.no_error_detail", "Couldn't update rule settings"},
      {[](VelkCoreClient& c, auto done) { c.updateBlockList("/x", true, {}, done); }, std::nullopt,
       "core.no_error_detail", "Couldn't update the block list"},
      {[](VelkCoreClient& c, auto done) {
         c.updateTrustList("R", {"/x", "s"}, true, done);
       },
       std::nullopt, "core.no_error_detail", "Couldn't update the trust list"},
      {[](VelkCoreClient& c, auto done) { c.updateRuleSetting("NOPE", true, {}, false, done); },
       "core.unknown_rule: unknown rule NOPE", "core.unknown_rule", "unknown rule NOPE"},
  };
  ScopedLanguage language(UILanguage::kEnglish);
  for (const Case& c : cases) {
    fake.onCall = [&](const FakeCore::Call&) { return FakeCore::Reply{false, c.error, {}}; };
    SnapshotReceived received;
    c.call(*client, received.completion());
    pump();
    ASSERT_EQ(received.calls, 1) << c.code;
    ASSERT_FALSE(received.result->ok());
    EXPECT_TRUE(std::holds_alternative<VelkCoreClientError>(received.result->error()));
    EXPECT_EQ(received.code(), c.code);
    EXPECT_EQ(received.detail(), c.detail);
  }
  EXPECT_EQ(fake.count("snapshot"), 0);
}

TEST_F(CoreClientTest, PlainArgumentsPassUnchanged) {
  start();
  SnapshotReceived paused, limited, cleared;
  client->setPaused(true, paused.completion());
  client->setDatabaseLimit(5'242'880, limited.completion());
  client->clearLocalData(cleared.completion());
  pump();
  ASSERT_EQ(callsOf("paused").size(), 1u);
  EXPECT_EQ(callsOf("paused")[0].number, 1);
  EXPECT_EQ(callsOf("limit")[0].number, 5'242'880);
  EXPECT_EQ(fake.count("clear"), 1);
  EXPECT_EQ(fake.count("snapshot"), 3);
  EXPECT_TRUE(paused.result->ok() && limited.result->ok() && cleared.result->ok());
}

TEST_F(CoreClientTest, AnAcceptedChangeWhoseSnapshotFailsGivesTheSnapshotError) {
  start();
  fake.onSnapshot = [] { return FakeCore::Reply{false, std::nullopt, std::nullopt}; };
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  SnapshotReceived received;
  client->setPaused(false, received.completion());
  pump();
  EXPECT_EQ(fake.count("paused"), 1);
  EXPECT_EQ(received.code(), "core.no_error_detail");
  EXPECT_EQ(received.detail(), "无法读取 snapshot");
}

TEST_F(CoreClientTest, UpdatesLeaveTheIngestGateAlone) {
  start();
  SnapshotReceived ingested;
  client->ingestObservation("x", ingested.completion());
  pump();
  client->setPaused(true, nullptr);
  pump();
  EXPECT_EQ(ingested.calls, 0);
  advance(seconds(1));
  EXPECT_EQ(ingested.calls, 1);
  EXPECT_EQ(fake.count("snapshot"), 2);
}

// --- AI exchange ---

TEST_F(CoreClientTest, AiExchangeCallsTheChosenEntryPointAndResumesOnTheCallersExecutor) {
  start();
  velk::v1::AiReply reply;
  reply.mutable_status();
  const std::string reply_bytes = *schema::encode(reply);
  fake.onCall = [&](const FakeCore::Call&) { return FakeCore::Reply{true, {}, reply_bytes}; };

  velk::v1::AiCommand command;
  command.set_status(true);
  velk::v1::AiPrepareRequest prepare;
  prepare.set_finding_id("f");
  velk::v1::AiIngestResponse response;
  response.set_request_id("r");
  Received<velk::v1::AiReply> a, b, c;
  // Through the interface the AI coordinator holds.
  AiCoreClient& ai = *client;
  ai.aiCommand(command, main, a.completion());
  ai.aiPrepare(prepare, main, b.completion());
  ai.aiIngestResponse(response, main, c.completion());
  core.run_until_idle();
  EXPECT_EQ(a.calls + b.calls + c.calls, 0);
  main.run_until_idle();
  for (auto* r : {&a, &b, &c}) {
    ASSERT_EQ(r->calls, 1);
    ASSERT_TRUE(r->result->ok());
    EXPECT_TRUE(r->result->value().has_status());
  }
  const std::vector<FakeCore::Call> calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, "ai0");
  EXPECT_EQ(calls[0].input, *schema::encode(command));
  EXPECT_EQ(calls[1].function, "ai1");
  EXPECT_EQ(calls[1].input, *schema::encode(prepare));
  EXPECT_EQ(calls[2].function, "ai2");
}

TEST_F(CoreClientTest, AiExchangeFailures) {
  start();
  struct Case {
    FakeCore::Reply reply;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {{false, "ai.invalid_request: AI input exceeds its bounds", {}},
       "ai.invalid_request",
       "AI input exceeds its bounds"},
      {{true, std::nullopt, std::nullopt}, "core.no_error_detail", "The AI operation failed"},
      {{false, std::nullopt, std::nullopt}, "core.no_error_detail", "The AI operation failed"},
      {{true, std::nullopt, std::string("\x0a\xff", 2)},
       "velk.protobuf#2",
       "Protocol Buffers could not decode velk.v1.AiReply"},
  };
  ScopedLanguage language(UILanguage::kEnglish);
  for (const Case& c : cases) {
    fake.onCall = [&](const FakeCore::Call&) { return c.reply; };
    Received<velk::v1::AiReply> received;
    client->aiExchange(velk::v1::AiCommand(), AiCoreOperation::kCommand, main,
                       received.completion());
    pump();
    ASSERT_EQ(received.calls, 1);
    EXPECT_EQ(received.code(), c.code);
    EXPECT_EQ(received.detail(), c.detail);
  }
}

// --- Location operations ---

TEST_F(CoreClientTest, LookupReadsTheLanguageWhenItRuns) {
  start();
  velk::v1::IpLocation location;
  location.set_country_name("Germany");
  location.set_autonomous_system_number(3320);
  const std::string bytes = *schema::encode(location);
  fake.onCall = [&](const FakeCore::Call&) { return FakeCore::Reply{true, {}, bytes}; };

  Received<std::optional<IPGeolocation>> received;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    IPGeolocating& geolocating = *client;
    geolocating.lookup("198.51.100.7", main, received.completion());
  }
  {
    ScopedLanguage english(UILanguage::kEnglish);
    pump();
  }
  ASSERT_EQ(callsOf("locate").size(), 1u);
  EXPECT_EQ(callsOf("locate")[0].input, "198.51.100.7");
  EXPECT_EQ(callsOf("locate")[0].input2, "en");
  ASSERT_EQ(received.calls, 1);
  ASSERT_TRUE(received.result->ok());
  ASSERT_TRUE(received.result->value().has_value());
  EXPECT_EQ(received.result->value()->ipAddress, "198.51.100.7");
  EXPECT_EQ(received.result->value()->countryName, "Germany");
  EXPECT_EQ(received.result->value()->autonomousSystemNumber, "AS3320");

  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  client->lookup("198.51.100.7", main, nullptr);
  pump();
  EXPECT_EQ(callsOf("locate")[1].input2, "zh-CN");
}

TEST_F(CoreClientTest, LookupWithoutALocationAndLookupFailures) {
  start();
  fake.onCall = [](const FakeCore::Call&) { return FakeCore::Reply{true, {}, std::nullopt}; };
  Received<std::optional<IPGeolocation>> none;
  client->lookup("10.0.0.1", main, none.completion());
  pump();
  ASSERT_TRUE(none.result->ok());
  EXPECT_FALSE(none.result->value().has_value());

  fake.onCall = [](const FakeCore::Call&) {
    return FakeCore::Reply{false, "schema.invalid_ip: not an address", {}};
  };
  Received<std::optional<IPGeolocation>> invalid;
  client->lookup("not an address", main, invalid.completion());
  pump();
  EXPECT_EQ(invalid.code(), "schema.invalid_ip");

  // A text the core would receive cut short never reaches it.
  Received<std::optional<IPGeolocation>> cut;
  client->lookup(std::string("10.0.0.1\0x", 10), main, cut.completion());
  pump();
  EXPECT_EQ(cut.code(), "app.invalid_text_argument");
  EXPECT_EQ(callsOf("locate").size(), 2u);
}

TEST_F(CoreClientTest, OpeningLocationDatabases) {
  start();
  Received<Nothing> opened;
  client->openLocationDatabases("/data/city.mmdb", "/data/asn.mmdb", opened.completion());
  pump();
  ASSERT_EQ(opened.calls, 1);
  EXPECT_TRUE(opened.result->ok());
  ASSERT_EQ(callsOf("open_geoip").size(), 1u);
  EXPECT_EQ(callsOf("open_geoip")[0].input, "/data/city.mmdb");
  EXPECT_EQ(callsOf("open_geoip")[0].input2, "/data/asn.mmdb");

  fake.onCall = [](const FakeCore::Call&) {
    return FakeCore::Reply{false, "geoip.open_failed: no such file", {}};
  };
  Received<Nothing> missing;
  client->openLocationDatabases("/missing", "/data/asn.mmdb", missing.completion());
  core.run_until_idle();
  EXPECT_EQ(missing.calls, 0);
  main.run_until_idle();
  EXPECT_EQ(missing.code(), "geoip.open_failed");
  EXPECT_EQ(fake.count("snapshot"), 0);
}

TEST_F(CoreClientTest, BuildEpochAndInstallRunOnTheCallersThread) {
  fake.epoch = 1'717'000'000;
  Result<uint64_t> epoch = VelkCoreClient::readLocationDatabaseBuildEpoch(
      "/data/asn.mmdb", LocationDatabaseKind::kAsn, fake.functions());
  ASSERT_TRUE(epoch.ok());
  EXPECT_EQ(epoch.value(), 1'717'000'000u);
  EXPECT_EQ(callsOf("build_epoch")[0].number, 1);
  Result<uint64_t> installed = VelkCoreClient::installLocationDatabase(
      "/tmp/dl.gz", "/data/city.mmdb", LocationDatabaseKind::kCity, fake.functions());
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(callsOf("install")[0].input, "/tmp/dl.gz");
  EXPECT_EQ(callsOf("install")[0].input2, "/data/city.mmdb");
  EXPECT_EQ(callsOf("install")[0].number, 0);

  fake.onCall = [](const FakeCore::Call&) {
    return FakeCore::Reply{false, "geoip.wrong_database_type: not an ASN database", {}};
  };
  epoch = VelkCoreClient::readLocationDatabaseBuildEpoch(
      "/data/city.mmdb", LocationDatabaseKind::kAsn, fake.functions());
  ASSERT_FALSE(epoch.ok());
  EXPECT_EQ(coreErrorCode(epoch.error()), "geoip.wrong_database_type");
  fake.onCall = [](const FakeCore::Call&) { return FakeCore::Reply{false, {}, {}}; };
  ScopedLanguage language(UILanguage::kEnglish);
  installed = VelkCoreClient::installLocationDatabase("/a", "/b", LocationDatabaseKind::kAsn,
                                                      fake.functions());
  EXPECT_EQ(coreErrorDetail(installed.error()), "Unknown Core error");
}

}  // namespace
}  // namespace velk::app
