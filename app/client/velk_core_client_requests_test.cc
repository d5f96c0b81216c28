/*
 * Checks the client's changes, AI exchanges and location calls from both ends: what a fake core is
 * handed, and what result or error the caller gets back. Calls on a client are only queued, so a
 * test sets the fake's answer, calls the client, then runs the core executor and after it the main
 * executor, on which the results arrive; pump() serves where the two need not be told apart. The
 * fake records its calls in order, and callsOf() and count() pick them out by function name. The
 * location file operations at the end need no client and answer at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/client/velk_core_client.h"
#include "app/client/velk_core_client_test_fixture.h"
#include "app/model/test_language.h"
#include "schema/message_util.h"

namespace velk::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeCore;

// --- Updates and settings ---

TEST_F(CoreClientTest, RuleSettingMessages) {
  start();
  SnapshotReceived plain, high;
  client->updateRuleSetting("NET-BEACON-001", true, std::nullopt, false, plain.completion());
  client->updateRuleSetting("NET-PORT-001", false, RiskLevel::kHigh, true, high.completion());
  pump();
  const std::vector<FakeCore::Call> calls = callsOf("rule");
  ASSERT_EQ(calls.size(), 2u);
  // One message object takes both decodes, so decode has to replace what it held. If it merged
  // instead, a false left off the wire would keep the true of the first message, and the check of
  // enabled() below would fail.
  velk::v1::RuleSettingUpdate update;
  ASSERT_TRUE(schema::decode(calls[0].input, update));
  EXPECT_EQ(update.rule_id(), "NET-BEACON-001");
  EXPECT_TRUE(update.enabled());
  EXPECT_FALSE(update.auto_block());
  // No override has to travel as an absent field, not as some default severity, or the core could
  // not tell "keep the rule's own severity" from a chosen one.
  EXPECT_FALSE(update.has_severity_override());
  ASSERT_TRUE(schema::decode(calls[1].input, update));
  EXPECT_FALSE(update.enabled());
  EXPECT_TRUE(update.auto_block());
  ASSERT_TRUE(update.has_severity_override());
  EXPECT_EQ(update.severity_override(), velk::v1::SEVERITY_HIGH);
  // Pins the wire number as well as the name: if the schema were renumbered, the comparison above
  // would still pass while the core received another value.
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
    // A null completion is allowed for a caller that does not want the result; the change is still
    // sent.
    client->updateRuleSetting("R", true, level, false, nullptr);
  }
  pump();
  const std::vector<FakeCore::Call> calls = callsOf("rule");
  ASSERT_EQ(calls.size(), 4u);
  // The core queue is serial, so the recorded calls stand in the order they were made and calls[i]
  // belongs to cases[i].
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
  // The two subjects share a path and differ only in the signer, so the signer has to be carried
  // along with the path, whether it is empty or not.
  client->updateTrustList("APP-SIGN-001", TrustSubject{"/opt/x", ""}, true, nullptr);
  client->updateTrustList("APP-SIGN-001", TrustSubject{"/opt/x", "ad_hoc"}, false, nullptr);
  pump();
  velk::v1::BlockUpdate block;
  ASSERT_TRUE(schema::decode(callsOf("block")[0].input, block));
  EXPECT_EQ(block.executable_path(), "/usr/bin/nc");
  EXPECT_FALSE(block.blocked());
  // An absent rule id stays absent in the message and is not sent as an empty string.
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
    // Makes the one change under test, handing it the completion to call.
    std::function<void(VelkCoreClient&, VelkCoreClient::SnapshotCompletion)> call;
    // The text the core gives with its refusal; nullopt is a refusal without any text, for which
    // the client has to supply both code and detail.
    std::optional<std::string> error;
    const char* code;
    const char* detail;
  };
  // A refusal text is split at its colon: "core.unknown_rule: unknown rule NOPE" gives the code
  // "core.unknown_rule" and the detail "unknown rule NOPE". Without a text the code is
  // "core.no_error_detail", and the detail depends on the operation: rule, block and trust changes
  // have a sentence of their own, while clearing and pausing share the general one.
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
  // The details the client supplies itself are localized, so the language is fixed for the whole
  // loop; the codes do not depend on it.
  ScopedLanguage language(UILanguage::kEnglish);
  for (const Case& c : cases) {
    // Replaced on each turn before the queue runs, since the fake is asked for its answer when the
    // call runs and not when it is queued.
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
  // Counted over all the cases together: a refusal ends the operation, and its error is not
  // followed by a read.
  EXPECT_EQ(fake.count("snapshot"), 0);
}

TEST_F(CoreClientTest, PlainArgumentsPassUnchanged) {
  start();
  SnapshotReceived paused, limited, cleared;
  client->setPaused(true, paused.completion());
  // 5,242,880 is below the 10,485,760 bytes that the core's refusal text above names as its
  // minimum. It still has to arrive unchanged, because the range is the core's to check; a check
  // in the client would make this call fail.
  client->setDatabaseLimit(5'242'880, limited.completion());
  client->clearLocalData(cleared.completion());
  pump();
  ASSERT_EQ(callsOf("paused").size(), 1u);
  // The core's interface takes the flag as a number, so true arrives as 1.
  EXPECT_EQ(callsOf("paused")[0].number, 1);
  EXPECT_EQ(callsOf("limit")[0].number, 5'242'880);
  EXPECT_EQ(fake.count("clear"), 1);
  EXPECT_EQ(fake.count("snapshot"), 3);
  EXPECT_TRUE(paused.result->ok() && limited.result->ok() && cleared.result->ok());
}

TEST_F(CoreClientTest, AnAcceptedChangeWhoseSnapshotFailsGivesTheSnapshotError) {
  start();
  // Only the snapshot read fails; the change before it is accepted. The caller then gets an error
  // although the change has taken effect in the core, so an error here does not mean that nothing
  // was changed.
  fake.onSnapshot = [] { return FakeCore::Reply{false, std::nullopt, std::nullopt}; };
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  SnapshotReceived received;
  client->setPaused(false, received.completion());
  pump();
  EXPECT_EQ(fake.count("paused"), 1);
  EXPECT_EQ(received.code(), "core.no_error_detail");
  // The supplied detail follows the interface language, while the code above is the same in each
  // language and is the part to compare against.
  EXPECT_EQ(received.detail(), "无法读取 snapshot");
}

TEST_F(CoreClientTest, UpdatesLeaveTheIngestGateAlone) {
  start();
  SnapshotReceived ingested;
  client->ingestObservation("x", ingested.completion());
  pump();
  // Reads its own snapshot at once, even with no completion to receive it. That read must neither
  // answer the waiting ingest nor cancel its pause: the count is 1 here and becomes 2 when the
  // gated read runs a second later.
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
  // Calling mutable_status() is enough to mark the status as present, so has_status() is true
  // after decoding although the status holds nothing.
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
  // Runs the core queue alone: the three exchanges are done by then, but their replies must wait
  // for the executor the caller named.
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
  // The digit is the value of AiCoreOperation handed to the core: 0 for a command, 1 for preparing
  // a request, 2 for ingesting a response. Changing those values would call another entry point.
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
  // An exchange succeeds only with an accepted call and bytes that decode. Acceptance without
  // output is therefore an error, with the same code and detail as a refusal without a text, and
  // bytes that do not decode give a decoding error naming the expected message type.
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
    // Queued under Chinese but run under English in the next block: the core is asked for "en", so
    // the language is read when the lookup runs. Reading it at the call would give "zh-CN".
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
  // The core's reply above sets no address, so this one is carried over from the request. The
  // system number 3320 is turned into the text "AS3320".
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
  // For a lookup, acceptance without output is a valid answer meaning that nothing is known of the
  // address, unlike the AI exchange, where it is an error.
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
  // The two lookups before this one; the refused text added no call.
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
  // With only the core queue run, the failure is already known but not yet delivered; errors take
  // the same way to the main executor as results do.
  core.run_until_idle();
  EXPECT_EQ(missing.calls, 0);
  main.run_until_idle();
  EXPECT_EQ(missing.code(), "geoip.open_failed");
  // Holds for the successful opening as well as for the failed one.
  EXPECT_EQ(fake.count("snapshot"), 0);
}

// No start() here: these are static calls that need neither a client nor a handle, and no executor
// has to be run before the result is there. The fake's functions are passed in so that the core
// library is not loaded.
TEST_F(CoreClientTest, BuildEpochAndInstallRunOnTheCallersThread) {
  fake.epoch = 1'717'000'000;
  Result<uint64_t> epoch = VelkCoreClient::readLocationDatabaseBuildEpoch(
      "/data/asn.mmdb", LocationDatabaseKind::kAsn, &fake.functions());
  ASSERT_TRUE(epoch.ok());
  EXPECT_EQ(epoch.value(), 1'717'000'000u);
  // The database kind reaches the core as a number, 1 for ASN here and 0 for city in the
  // installation below.
  EXPECT_EQ(callsOf("build_epoch")[0].number, 1);
  Result<uint64_t> installed = VelkCoreClient::installLocationDatabase(
      "/tmp/dl.gz", "/data/city.mmdb", LocationDatabaseKind::kCity, &fake.functions());
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(callsOf("install")[0].input, "/tmp/dl.gz");
  EXPECT_EQ(callsOf("install")[0].input2, "/data/city.mmdb");
  EXPECT_EQ(callsOf("install")[0].number, 0);

  fake.onCall = [](const FakeCore::Call&) {
    return FakeCore::Reply{false, "geoip.wrong_database_type: not an ASN database", {}};
  };
  epoch = VelkCoreClient::readLocationDatabaseBuildEpoch(
      "/data/city.mmdb", LocationDatabaseKind::kAsn, &fake.functions());
  ASSERT_FALSE(epoch.ok());
  EXPECT_EQ(coreErrorCode(epoch.error()), "geoip.wrong_database_type");
  // Refused without a text: these calls fall back to the general detail, which is localized and so
  // needs the language fixed first.
  fake.onCall = [](const FakeCore::Call&) { return FakeCore::Reply{false, {}, {}}; };
  ScopedLanguage language(UILanguage::kEnglish);
  installed = VelkCoreClient::installLocationDatabase("/a", "/b", LocationDatabaseKind::kAsn,
                                                      &fake.functions());
  EXPECT_EQ(coreErrorDetail(installed.error()), "Unknown Core error");
}

}  // namespace
}  // namespace velk::app
