// The client on real threads: its own "org.velk.core" worker and the Qt event loop as the
// main executor. Results arrive on the loop's thread, and a burst of ingests from several
// threads is still answered by one snapshot read.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/qt_main_executor.h"

namespace velk::app {
namespace {

// A client over the fake core, its data in the temporary folder; no main executor, so it
// delivers on the Qt event loop.
VelkCoreClient::Options optionsFor(testing::FakeCore& fake) {
  VelkCoreClient::Options options;
  options.functions = &fake.functions();
  options.dataHome = [] {
    return std::optional<std::filesystem::path>(std::filesystem::temp_directory_path());
  };
  return options;
}

TEST(CoreClientThreads, ResultsArriveOnTheQtMainThreadAndABurstCostsOneRead) {
  int argc = 1;
  char name[] = "velk_app_client_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  testing::FakeCore fake;

  // No main executor given: the client delivers on the Qt event loop.
  VelkCoreClient::Options options = optionsFor(fake);
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<VelkCoreClient> client = std::move(made).value();

  std::atomic<int> delivered{0};
  std::atomic<bool> off_main{false};
  int loaded = 0;
  client->loadSnapshot([&](Result<CoreSnapshotProjection> r) {
    if (!platform::QtMainExecutor::is_current()) off_main = true;
    if (r.ok()) ++loaded;
  });
  // Three ingests from three threads at once: one snapshot about a second later answers the
  // last one accepted; the others are dropped uncalled.
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      client->ingestObservation("observation " + std::to_string(i),
                                [&](Result<CoreSnapshotProjection> r) {
                                  if (!platform::QtMainExecutor::is_current()) off_main = true;
                                  if (r.ok()) ++delivered;
                                  QCoreApplication::quit();
                                });
    });
  }
  for (std::thread& t : threads) t.join();
  QTimer::singleShot(10'000, [] { QCoreApplication::quit(); });  // a stuck client fails, not hangs
  QCoreApplication::exec();
  // Let the settling step run and show that no second read follows.
  QTimer::singleShot(1'300, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();

  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_FALSE(off_main.load());
  EXPECT_EQ(fake.count("ingest"), 3);
  EXPECT_EQ(fake.count("snapshot"), 2);  // the plain read and the gated one
  client.reset();
  EXPECT_EQ(fake.destroyed(), 1);
  EXPECT_EQ(fake.outstanding(), 0);
  EXPECT_EQ(fake.badFrees(), 0);
}

// The read and the projection of a snapshot, a pass over every flow, run on the client's
// worker: the main thread only receives the finished model values.
TEST(CoreClientThreads, TheSnapshotIsReadAndProjectedOnTheWorker) {
  int argc = 1;
  char name[] = "velk_app_client_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  testing::FakeCore fake;
  constexpr int kFlows = 2'000;
  for (int i = 0; i < kFlows; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    velk::v1::NetworkFlow* flow = fake.snapshot.add_flows();
    flow->set_id(id);
    flow->mutable_application()->set_stable_id("app.one");
    flow->mutable_destination()->set_ip_address("203.0.113.9");
  }
  std::atomic<bool> read_on_main{true};
  fake.onSnapshot = [&] {
    read_on_main = platform::QtMainExecutor::is_current();
    return testing::FakeCore::Reply{true, std::nullopt, fake.snapshot.SerializeAsString()};
  };

  VelkCoreClient::Options options = optionsFor(fake);
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<VelkCoreClient> client = std::move(made).value();

  bool delivered_on_main = false;
  size_t flows = 0;
  client->loadSnapshot([&](Result<CoreSnapshotProjection> r) {
    delivered_on_main = platform::QtMainExecutor::is_current();
    if (r.ok()) flows = r.value().flows.size();
    QCoreApplication::quit();
  });
  QTimer::singleShot(10'000, [] { QCoreApplication::quit(); });  // a stuck client fails, not hangs
  QCoreApplication::exec();

  EXPECT_FALSE(read_on_main.load());
  EXPECT_TRUE(delivered_on_main);
  EXPECT_EQ(flows, static_cast<size_t>(kFlows));
}

// Opening the store reads everything kept from earlier runs; with much stored data that takes
// long, so it must happen on the client's worker while the event loop goes on, and the
// outcome, a client or the error, comes back on the loop's thread.
TEST(CoreClientThreads, OpeningTheStoreRunsOnTheWorkerAndAnswersOnTheMainThread) {
  struct Case {
    const char* name;
    bool createFails;
  };
  for (const Case& c : {Case{"opens", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    int argc = 1;
    char name[] = "velk_app_client_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    testing::FakeCore fake;
    fake.createFails = c.createFails;
    fake.createError = "store.unsupported_version: schema 9 is newer";

    VelkCoreClient::Options options = optionsFor(fake);
    int answers = 0;
    bool answeredOnMain = false;
    std::optional<Result<std::unique_ptr<VelkCoreClient>>> opened;
    VelkCoreClient::open(options, [&](Result<std::unique_ptr<VelkCoreClient>> result) {
      ++answers;
      answeredOnMain = platform::QtMainExecutor::is_current();
      opened.emplace(std::move(result));
      QCoreApplication::quit();
    });
    // Nothing is opened on the calling thread: the answer needs the event loop.
    EXPECT_EQ(answers, 0);
    QTimer::singleShot(10'000, [] { QCoreApplication::quit(); });  // fails, not hangs
    QCoreApplication::exec();

    ASSERT_EQ(answers, 1);
    EXPECT_TRUE(answeredOnMain);
    const std::vector<std::thread::id> threads = fake.createdOnThreads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->ok(), !c.createFails);
    if (opened->ok()) {
      // The opened client works like a made one: a read goes through the same worker.
      std::unique_ptr<VelkCoreClient> client = std::move(*opened).value();
      bool loaded = false;
      client->loadSnapshot([&](Result<CoreSnapshotProjection> r) {
        loaded = r.ok();
        QCoreApplication::quit();
      });
      QCoreApplication::exec();
      EXPECT_TRUE(loaded);
      client.reset();
      EXPECT_EQ(fake.destroyed(), 1);
    } else {
      EXPECT_EQ(coreErrorCode(opened->error()), "store.unsupported_version");
    }
    opened.reset();
    EXPECT_EQ(fake.outstanding(), 0);
    EXPECT_EQ(fake.badFrees(), 0);
  }
}

// Quit at any load: a client with thousands of ingests waiting behind a slow core ends within a
// bound, its completions are never called, and the handle is destroyed once after the last
// call on it.
TEST(CoreClientThreads, ALongQueueBehindASlowCoreEndsPromptly) {
  testing::FakeCore fake;
  std::atomic<int> ingesting{0};
  fake.onIngest = [&](const std::string&) {
    ++ingesting;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return testing::FakeCore::IngestReply{};
  };
  platform::FakeClock clock;
  platform::ManualExecutor main(clock);
  VelkCoreClient::Options options = optionsFor(fake);
  options.mainExecutor = &main;
  Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<VelkCoreClient> client = std::move(made).value();

  std::atomic<int> called{0};
  NetworkFlow flow;
  flow.id = *parseUuid("11111111-1111-4111-8111-111111111111");
  flow.timestamp = Date{1'800'000'000.0};
  flow.firstSeen = flow.timestamp;
  flow.destination.ipAddress = "192.0.2.1";
  flow.destination.port = 443;
  // 100 batches of 500 flows and 5,000 single observations: minutes of work for this core.
  for (int i = 0; i < 100; ++i) {
    client->ingestFlows(
        std::vector<NetworkFlow>(500, flow), [&](Result<CoreSnapshotProjection>) { ++called; },
        [&] { ++called; });
  }
  for (int i = 0; i < 5'000; ++i) {
    client->ingestObservation("observation", [&](Result<CoreSnapshotProjection>) { ++called; });
  }
  while (ingesting.load() == 0) std::this_thread::yield();

  const auto start = std::chrono::steady_clock::now();
  client.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_LT(ingesting.load(), 500);  // the batch in hand stopped between two flows
  EXPECT_EQ(fake.destroyed(), 1);
  main.run_until_idle();
  EXPECT_EQ(called.load(), 0);
  EXPECT_EQ(fake.outstanding(), 0);
}

}  // namespace
}  // namespace velk::app
