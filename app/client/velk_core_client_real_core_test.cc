// The client on the real core library, loaded the way the program loads it: flows ingested
// through the client come back projected into the model, and the core's own refusals reach the
// caller with their codes. A missing or broken library gives the core-unavailable state with
// the loader's reason.

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/core_functions.h"
#include "app/client/rule_text.h"
#include "app/client/testing/real_core_test.h"
#include "app/client/velk_core_client.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"

namespace velk::app {
namespace {

using std::chrono::seconds;

using RealCoreTest = testing::RealCoreTest;

TEST_F(RealCoreTest, IngestedFlowsAreProjectedIntoTheModel) {
  const char* ids[] = {"6f1c2d3e-4a5b-4c6d-8e7f-001122334455",
                       "6f1c2d3e-4a5b-4c6d-8e7f-001122334456",
                       "6f1c2d3e-4a5b-4c6d-8e7f-001122334457"};
  const char* addresses[] = {"93.184.216.34", "1.1.1.1", "2606:4700:4700::1111"};
  std::optional<Result<CoreSnapshotProjection>> last;
  int completions = 0;
  for (int i = 0; i < 3; ++i) {
    client->ingest(flowTo(ids[i], addresses[i], 443 + i), [&](Result<CoreSnapshotProjection> r) {
      ++completions;
      last.emplace(std::move(r));
    });
  }
  pump();
  EXPECT_EQ(completions, 0);
  advance(seconds(1));
  ASSERT_EQ(completions, 1);
  ASSERT_TRUE(last->ok()) << coreErrorCode(last->error()) << " " << coreErrorDetail(last->error());
  const CoreSnapshotProjection& projection = last->value();
  ASSERT_EQ(projection.flows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const NetworkFlow* found = nullptr;
    for (const NetworkFlow& flow : projection.flows) {
      if (flow.id == *parseUuid(ids[i])) found = &flow;
    }
    ASSERT_NE(found, nullptr) << ids[i];
    EXPECT_EQ(found->destination.ipAddress, addresses[i]);
    EXPECT_EQ(found->destination.port, 443 + i);
    EXPECT_EQ(found->destination.domain, "example.org");
    EXPECT_EQ(found->application.executablePath, "/usr/bin/curl");
    EXPECT_EQ(found->application.name, "curl");
    EXPECT_EQ(found->bytesSent, 1200);
    EXPECT_EQ(found->bytesReceived, 5400);
    EXPECT_EQ(found->transportProtocol, NetworkTransportProtocol::kTcp);
    EXPECT_EQ(found->direction, FlowDirection::kOutbound);
  }
  // The core's 26 rules come with their texts.
  EXPECT_EQ(projection.rules.size(), 26u);
  for (const DetectionRule& rule : projection.rules) {
    EXPECT_NE(rule.title, ruleText("").title) << rule.id;
  }

  // A plain read sees the same flows.
  Result<CoreSnapshotProjection> loaded = await([&](auto done) { client->loadSnapshot(done); });
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().flows.size(), 3u);
}

TEST_F(RealCoreTest, RejectedObservationsShowInTheDiagnostics) {
  Result<CoreSnapshotProjection> result =
      await([&](auto done) { client->ingestObservation("\xff\xff\xff", done); }, true);
  ASSERT_TRUE(result.ok()) << coreErrorCode(result.error());
  EXPECT_GE(result.value().ingestDiagnostics.rejectedObservations, 1u);
  EXPECT_FALSE(result.value().ingestDiagnostics.rejections.empty());
}

TEST_F(RealCoreTest, ChangesAndTheirRefusals) {
  Result<CoreSnapshotProjection> paused = await([&](auto done) { client->setPaused(true, done); });
  ASSERT_TRUE(paused.ok());
  EXPECT_TRUE(paused.value().monitoringPaused);
  // While paused an observation is still accepted for the client.
  Result<CoreSnapshotProjection> ingested = await(
      [&](auto done) {
        client->ingest(flowTo("6f1c2d3e-4a5b-4c6d-8e7f-00112233445a", "8.8.8.8", 53), done);
      },
      true);
  ASSERT_TRUE(ingested.ok());
  EXPECT_TRUE(ingested.value().flows.empty());

  Result<CoreSnapshotProjection> limit =
      await([&](auto done) { client->setDatabaseLimit(5'242'880, done); });
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(coreErrorCode(limit.error()), "core.invalid_storage_limit");
  EXPECT_TRUE(std::holds_alternative<VelkCoreClientError>(limit.error()));

  Result<CoreSnapshotProjection> rule =
      await([&](auto done) { client->updateRuleSetting("NO-SUCH-RULE", true, {}, false, done); });
  ASSERT_FALSE(rule.ok());
  EXPECT_EQ(coreErrorCode(rule.error()), "core.unknown_rule");

  Result<CoreSnapshotProjection> enabled = await([&](auto done) {
    client->updateRuleSetting("NET-BEACON-001", false, RiskLevel::kHigh, false, done);
  });
  ASSERT_TRUE(enabled.ok()) << coreErrorCode(enabled.error()) << coreErrorDetail(enabled.error());
  bool seen = false;
  for (const DetectionRule& r : enabled.value().rules) {
    if (r.id != "NET-BEACON-001") continue;
    seen = true;
    EXPECT_EQ(r.state, DetectionRule::State(DetectionRule::Disabled{}));
    EXPECT_EQ(r.severityOverride, RiskLevel::kHigh);
  }
  EXPECT_TRUE(seen);

  Result<CoreSnapshotProjection> cleared = await([&](auto done) { client->clearLocalData(done); });
  EXPECT_TRUE(cleared.ok());
}

TEST_F(RealCoreTest, LocationCallsReachTheCore) {
  std::optional<Result<Nothing>> opened;
  client->openLocationDatabases(home / "missing-city.mmdb", home / "missing-asn.mmdb",
                                [&](Result<Nothing> r) { opened.emplace(std::move(r)); });
  pump();
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->ok());
  EXPECT_EQ(coreErrorCode(opened->error()).rfind("geoip.", 0), 0u)
      << coreErrorCode(opened->error());

  std::optional<Result<std::optional<IPGeolocation>>> located;
  client->lookup("not an address", main,
                 [&](Result<std::optional<IPGeolocation>> r) { located.emplace(std::move(r)); });
  pump();
  ASSERT_TRUE(located.has_value());
  ASSERT_FALSE(located->ok());
  EXPECT_EQ(coreErrorCode(located->error()), "schema.invalid_ip");

  const auto loaded = loadCoreFunctions(VELK_CORE_LIBRARY);
  ASSERT_TRUE(std::holds_alternative<const CoreFunctions*>(loaded));
  Result<uint64_t> epoch = VelkCoreClient::readLocationDatabaseBuildEpoch(
      home / "missing.mmdb", LocationDatabaseKind::kCity, std::get<const CoreFunctions*>(loaded));
  ASSERT_FALSE(epoch.ok());
  EXPECT_EQ(coreErrorCode(epoch.error()).rfind("geoip.", 0), 0u) << coreErrorCode(epoch.error());
}

TEST_F(RealCoreTest, AiStatusReachesTheCore) {
  std::optional<Result<velk::v1::AiReply>> reply;
  velk::v1::AiCommand command;
  command.set_status(true);
  client->aiCommand(command, main,
                    [&](Result<velk::v1::AiReply> r) { reply.emplace(std::move(r)); });
  pump();
  ASSERT_TRUE(reply.has_value());
  if (reply->ok()) {
    EXPECT_TRUE(reply->value().has_status());
  } else {
    // A core whose AI layer is not ready refuses with its own code and text, split as usual.
    const auto* error = std::get_if<VelkCoreClientError>(&reply->error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, VelkCoreClientError::Kind::kOperation);
    EXPECT_NE(error->failure.code, "core.no_error_detail");
    EXPECT_NE(error->failure.code, "core.unstructured");
    EXPECT_FALSE(error->failure.detail.empty());
  }
}

// The library file missing, a file that is no library, and a library without the core's
// functions: each gives the initialization error "app.core_unavailable" with the loader's own
// reason, and the description the dashboard shows names both. Nothing is created.
TEST(CoreLibraryTest, MissingOrBrokenLibraryGivesTheUnavailableStateWithTheLoadersReason) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velk-nocore-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  std::ofstream(home / "libvelk_core.so") << "not a library";
  Dl_info libc{};
  // A library that is surely there and is not the core: the C library, found through a
  // function no sanitizer intercepts (theirs would lead to the test program itself).
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &libc), 0);
  ASSERT_NE(libc.dli_fname, nullptr);
  struct Case {
    std::filesystem::path library;
    std::string reasonHolds;
  };
  const Case cases[] = {
      {home / "missing" / "libvelk_core.so", "cannot open shared object file"},
      {home / "libvelk_core.so", (home / "libvelk_core.so").string()},
      {libc.dli_fname, "velk_core_"},
  };
  platform::FakeClock clock;
  platform::ManualExecutor main(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.string());
    VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreQueue = &main;
    options.dataHome = [&] { return std::optional<std::filesystem::path>(home / "data"); };
    options.coreLibrary = c.library;
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(coreErrorCode(made.error()), "app.core_unavailable");
    const std::string reason = coreErrorDetail(made.error());
    EXPECT_NE(reason.find(c.reasonHolds), std::string::npos) << reason;
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(localizedDescription(made.error()),
              "Couldn't start the local Velk Core: " + reason + " (app.core_unavailable)");
  }
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
  std::filesystem::remove_all(home);
}

// The record JSON of the one stored flow, read straight from the store's file.
std::string storedFlowRecord(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::string record;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT record_json FROM network_flows", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      record = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return record;
}

void replaceStoredFlowRecord(const std::filesystem::path& database, const std::string& record) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "UPDATE network_flows SET record_json = ?1", -1, &statement, nullptr),
      SQLITE_OK);
  sqlite3_bind_text(statement, 1, record.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
}

std::string replacedOnce(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A flow from the window's intake is stored as a Linux observation of the sock_diag collector,
// and a flow an earlier version stored with the macOS platform and collector still reads.
TEST_F(RealCoreTest, FlowsAreStoredAsLinuxAndOldMacosRecordsStillRead) {
  const char* id = "6f1c2d3e-4a5b-4c6d-8e7f-0011223344aa";
  Result<CoreSnapshotProjection> ingested =
      await([&](auto done) { client->ingest(flowTo(id, "93.184.216.34", 443), done); }, true);
  ASSERT_TRUE(ingested.ok()) << coreErrorCode(ingested.error());
  ASSERT_EQ(ingested.value().flows.size(), 1u);
  EXPECT_EQ(ingested.value().ingestDiagnostics.rejectedObservations, 0u);

  client.reset();
  pump();
  const std::filesystem::path database = home / "velk" / "velk-core.sqlite3";
  const std::string linux_record = storedFlowRecord(database);
  EXPECT_NE(linux_record.find(R"("platform":"linux")"), std::string::npos) << linux_record;
  EXPECT_NE(linux_record.find(R"("collector_version":"linux-sockdiag/0.1.0")"), std::string::npos)
      << linux_record;

  // The same flow as an earlier version wrote it.
  const std::string macos_record =
      replacedOnce(replacedOnce(linux_record, R"("platform":"linux")", R"("platform":"macos")"),
                   "linux-sockdiag/0.1.0", "macos-ne/0.1.0");
  ASSERT_NE(macos_record, linux_record);
  replaceStoredFlowRecord(database, macos_record);

  VelkCoreClient::Options options;
  options.mainExecutor = &main;
  options.coreQueue = &core;
  options.dataHome = [this] { return std::optional<std::filesystem::path>(home); };
  options.coreLibrary = VELK_CORE_LIBRARY;
  Result<std::unique_ptr<VelkCoreClient>> reopened = VelkCoreClient::create(options);
  ASSERT_TRUE(reopened.ok()) << coreErrorCode(reopened.error());
  client = std::move(reopened).value();
  Result<CoreSnapshotProjection> loaded = await([&](auto done) { client->loadSnapshot(done); });
  ASSERT_TRUE(loaded.ok()) << coreErrorCode(loaded.error());
  ASSERT_EQ(loaded.value().flows.size(), 1u);
  EXPECT_EQ(loaded.value().flows[0].id, *parseUuid(id));
  EXPECT_EQ(loaded.value().flows[0].destination.ipAddress, "93.184.216.34");
}

// How many flows another connection sees in the store's file.
int storedFlowCount(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM network_flows", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// The core holds what ingest stores in a group until something commits it. After a burst the
// next call of the window may be seconds away; the client has the group committed within the
// group's age of the burst's first ingest all the same, with no other call from anyone.
TEST_F(RealCoreTest, AGroupLeftOpenIsCommittedWithinItsAgeWithoutAnotherCall) {
  const std::filesystem::path database = home / "velk" / "velk-core.sqlite3";
  const auto age = std::chrono::milliseconds(VELK_CORE_WRITE_GROUP_MAX_AGE_MS);
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    const int before = storedFlowCount(database);
    std::vector<NetworkFlow> flows = {flowTo(burst == 0 ? "6f1c2d3e-4a5b-4c6d-8e7f-0011223344b1"
                                                        : "6f1c2d3e-4a5b-4c6d-8e7f-0011223344b2",
                                             "93.184.216.34", 443)};
    client->ingestFlows(std::move(flows), [](Result<CoreSnapshotProjection>) {});
    pump();
    advance(age / 2);
    client->ingest(flowTo(burst == 0 ? "6f1c2d3e-4a5b-4c6d-8e7f-0011223344c1"
                                     : "6f1c2d3e-4a5b-4c6d-8e7f-0011223344c2",
                          "1.1.1.1", 443),
                   [](Result<CoreSnapshotProjection>) {});
    pump();
    EXPECT_EQ(storedFlowCount(database), before) << "the group is still open";
    advance(age - age / 2 - std::chrono::milliseconds(1));
    EXPECT_EQ(storedFlowCount(database), before);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(storedFlowCount(database), before + 2) << "committed at the group's age";
    // The gated snapshot of the burst, a second after its first ingest, before the next one.
    advance(std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace velk::app
