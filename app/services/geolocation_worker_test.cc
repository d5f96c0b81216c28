/*
 * Drives the worker on a manual executor, so posted work moves only when a test pumps it.
 * FakeLookup answers through that executor, while HeldLookup keeps completions until the test
 * releases them, which lets a cancel fall in the middle of a batch. Host stands in for the
 * dashboard: it stores what is published and counts the publications. The tests compare those
 * counts, the order of the addresses asked for and the captured log.
 */
#include "app/services/geolocation_worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app::services {
namespace {

// Answers each lookup on the next pump: a location for addresses in `known`, a failure for
// those in `failing`, nothing otherwise.
class FakeLookup final : public IPGeolocating {
 public:
  void lookup(std::string address, platform::Executor& resume_on,
              LookupCompletion completion) override {
    // Recorded when asked, not when answered, so asked shows the order in which the worker sends
    // its lookups.
    asked.push_back(address);
    resume_on.post([this, address, completion] {
      // Checked before known, so an address in both sets fails.
      if (failing.contains(address)) {
        return completion(CoreFailure{"geoip.lookup", "broken " + address});
      }
      auto it = known.find(address);
      // An unknown address is a success with an empty location, which the worker treats
      // differently from a failure: nothing is logged.
      completion(it == known.end() ? std::optional<IPGeolocation>() : it->second);
    });
  }
  std::map<std::string, IPGeolocation> known;
  std::set<std::string> failing;
  std::vector<std::string> asked;
};

class Host final : public GeolocationHost {
 public:
  const std::vector<NetworkFlow>& flows() const override { return flows_; }
  // Counts calls, not changed flows, so a publication that altered nothing would still show.
  void publishFlows(std::vector<NetworkFlow> flows) override {
    flows_ = std::move(flows);
    ++publications;
  }
  std::vector<NetworkFlow> flows_;
  int publications = 0;
};

// The country, byte count and application name are set to recognisable values, so a test can tell
// which fields an answer overwrites and which it keeps.
NetworkFlow flowTo(const std::string& address) {
  NetworkFlow f;
  f.destination.ipAddress = address;
  f.destination.port = 443;
  f.destination.countryCode = "ZZ";
  f.bytesSent = 7;
  f.application.name = "P";
  return f;
}

// Pass nullopt as the country for a location that has a network but no country.
IPGeolocation at(const std::string& address, std::optional<std::string> country) {
  IPGeolocation g;
  g.ipAddress = address;
  g.countryCode = std::move(country);
  g.autonomousSystemNumber = "AS1";
  return g;
}

// Gives a different address for each i from 0 to 65535; 299, for example, becomes 8.1.43.1.
std::string publicAddress(int i) {
  return "8." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
}

class GeolocationWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_log_sink(log_); }
  // Removes the sink so that later tests do not log into this fixture's records.
  void TearDown() override { platform::set_log_sink(nullptr); }

  void addFlows(int count, bool known) {
    for (int i = 0; i < count; ++i) {
      host_.flows_.push_back(flowTo(publicAddress(i)));
      if (known) lookup_.known[publicAddress(i)] = at(publicAddress(i), "US");
    }
  }

  platform::FakeClock clock_;
  platform::ManualExecutor main_{clock_};
  FakeLookup lookup_;
  Host host_;
  // Declared after the lookup, executor and host it points to, so it is destroyed before them.
  GeolocationWorker worker_{&lookup_, main_, host_};
  std::shared_ptr<platform::CapturingLogSink> log_ = std::make_shared<platform::CapturingLogSink>();
};

// 300 addresses make batches of 256 and 44, and 600 make 256, 256 and 88. Exactly 256 gives one
// publication, because the following turn finds the queue empty and ends the loop.
TEST_F(GeolocationWorkerTest, BatchesOf256PublishOncePerBatch) {
  struct Case {
    int addresses;
    int publications;
  } cases[] = {{300, 2}, {600, 3}, {256, 1}, {1, 1}};
  for (const auto& c : cases) {
    // Each case gets its own lookup, host and worker, so its counts start at zero; only the
    // executor is shared.
    FakeLookup lookup;
    Host host;
    GeolocationWorker worker(&lookup, main_, host);
    worker.setDatabasesAvailable(true);
    for (int i = 0; i < c.addresses; ++i) {
      host.flows_.push_back(flowTo(publicAddress(i)));
      lookup.known[publicAddress(i)] = at(publicAddress(i), "US");
    }
    // All requests come before the pump. Pumping between them would let the loop start early and
    // cut smaller batches.
    for (const auto& f : host.flows_) worker.requestGeolocations(f);
    main_.run_until_idle();
    EXPECT_EQ(host.publications, c.publications) << c.addresses;
    EXPECT_EQ(static_cast<int>(lookup.asked.size()), c.addresses);
    EXPECT_EQ(lookup.asked.front(), publicAddress(0)) << "arrival order";
    EXPECT_FALSE(worker.running());
    for (const auto& f : host.flows_) ASSERT_TRUE(f.destination.geolocation);
  }
}

// The first five flows fail on their address, the sixth already has a location, and the seventh
// has a public address but a private context. The last flow uses that same address with a public
// context and must still be asked for, so a rejected flow may not mark its address as requested.
TEST_F(GeolocationWorkerTest, OnlyPublicUnrequestedAddressesAreLookedUp) {
  worker_.setDatabasesAvailable(true);
  auto context = [](DestinationContext::AddressScope scope) {
    NetworkFlow f = flowTo("8.8.8.8");
    f.destinationContext = DestinationContext{};
    f.destinationContext->addressScope = scope;
    return f;
  };
  NetworkFlow located = flowTo("9.9.9.9");
  located.destination.geolocation = at("9.9.9.9", "US");
  std::vector<NetworkFlow> flows = {flowTo("10.0.0.1"),
                                    flowTo("127.0.0.1"),
                                    flowTo("169.254.1.1"),
                                    flowTo("192.168.1.1"),
                                    flowTo("fe80::1"),
                                    located,
                                    context(DestinationContext::AddressScope::kPrivateNetwork),
                                    flowTo("1.1.1.1"),
                                    flowTo("1.1.1.1"),
                                    context(DestinationContext::AddressScope::kPublicAddress)};
  for (const auto& f : flows) worker_.requestGeolocations(f);
  main_.run_until_idle();
  EXPECT_EQ(lookup_.asked, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  // Unknown addresses are not asked again on the next snapshot.
  for (const auto& f : flows) worker_.requestGeolocations(f);
  main_.run_until_idle();
  EXPECT_EQ(lookup_.asked.size(), 2u);
  EXPECT_EQ(host_.publications, 0) << "a batch without answers publishes nothing";
}

TEST_F(GeolocationWorkerTest, NothingWithoutDatabasesOrService) {
  addFlows(3, true);
  for (const auto& f : host_.flows_) worker_.requestGeolocations(f);
  main_.run_until_idle();
  EXPECT_TRUE(lookup_.asked.empty());
  EXPECT_FALSE(worker_.running());

  // With the databases open the loop does start, but its first turn sees the null service and ends
  // it.
  GeolocationWorker without(nullptr, main_, host_);
  without.setDatabasesAvailable(true);
  for (const auto& f : host_.flows_) without.requestGeolocations(f);
  main_.run_until_idle();
  EXPECT_FALSE(without.running());
  EXPECT_EQ(host_.publications, 0);
}

// Flows 0 and 2 share an address and differ in bytesReceived, which shows that an answer reaches
// both without copying one flow over the other. Flow 1 gets an empty answer and must keep its old
// country.
TEST_F(GeolocationWorkerTest, AnswersReachEveryFlowOfTheAddressAndKeepTheRest) {
  worker_.setDatabasesAvailable(true);
  host_.flows_ = {flowTo("1.1.1.1"), flowTo("2.2.2.2"), flowTo("1.1.1.1")};
  host_.flows_[2].bytesReceived = 99;
  lookup_.known["1.1.1.1"] = at("1.1.1.1", std::nullopt);
  for (const auto& f : host_.flows_) worker_.requestGeolocations(f);
  main_.run_until_idle();
  ASSERT_EQ(host_.publications, 1);
  for (int i : {0, 2}) {
    const auto& d = host_.flows_[i].destination;
    ASSERT_TRUE(d.geolocation);
    EXPECT_FALSE(d.countryCode) << "a location without a country clears the old one";
    EXPECT_EQ(d.autonomousSystemNumber, "AS1");
    EXPECT_EQ(host_.flows_[i].bytesSent, 7);
  }
  EXPECT_EQ(host_.flows_[2].bytesReceived, 99);
  EXPECT_FALSE(host_.flows_[1].destination.geolocation);
  EXPECT_EQ(host_.flows_[1].destination.countryCode, "ZZ");
  // The cache serves the next snapshot.
  auto next = worker_.withKnownLocations({flowTo("1.1.1.1")});
  EXPECT_TRUE(next[0].destination.geolocation);
}

// Holds each lookup until the test answers it.
class HeldLookup final : public IPGeolocating {
 public:
  // Ignores the executor: the completion later runs directly inside answer, on the test's own
  // call.
  void lookup(std::string address, platform::Executor&, LookupCompletion completion) override {
    held.emplace_back(std::move(address), std::move(completion));
  }
  // Answers the oldest held lookup: a location, or a failure for `failing`.
  void answer() {
    // Taken out and popped before it runs, because the completion sends the worker's next lookup
    // at once and that appends to held.
    auto [address, completion] = std::move(held.front());
    held.pop_front();
    ++answered;
    if (address == failing) return completion(CoreFailure{"geoip.lookup", "broken"});
    completion(std::optional<IPGeolocation>(at(address, "US")));
  }
  std::deque<std::pair<std::string, LookupCompletion>> held;
  std::string failing;
  int answered = 0;
};

// The first batch takes addresses 0 to 255 and leaves 256 to 299 queued. The cancel comes after
// five answers, while the lookup of address 5 is still held.
TEST_F(GeolocationWorkerTest, CancelDuringABatchDropsItsAnswers) {
  HeldLookup lookup;
  Host host;
  GeolocationWorker worker(&lookup, main_, host);
  worker.setDatabasesAvailable(true);
  for (int i = 0; i < 300; ++i) host.flows_.push_back(flowTo(publicAddress(i)));
  // Address 10 lies beyond the cancel point, so its failure reaches a loop whose generation is
  // already stale.
  lookup.failing = publicAddress(10);
  for (const auto& f : host.flows_) worker.requestGeolocations(f);
  main_.run_until_idle();
  // Each answer makes the worker send the next lookup immediately, so no pump is needed between
  // them.
  for (int i = 0; i < 5; ++i) lookup.answer();
  worker.cancel();  // collection stopped in the middle of the first batch
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.pendingCount(), 0u);
  EXPECT_FALSE(worker.requested(publicAddress(299))) << "queued addresses may be asked again";
  EXPECT_TRUE(worker.requested(publicAddress(0))) << "the running batch stays requested";

  // A new worker starts at once, beside the old one that finishes its lookup.
  worker.requestGeolocations(host.flows_[299]);
  EXPECT_TRUE(worker.running());
  main_.run_until_idle();
  // The old worker goes on until its failed lookup (address 10) ends it without a log line.
  while (!lookup.held.empty()) lookup.answer();
  main_.run_until_idle();
  for (const auto& r : log_->records()) {
    EXPECT_NE(r.format, "Offline IP location lookup failed: %{public}s %{private}s");
  }
  // Eleven lookups of the old loop, addresses 0 to 10, and one of the new loop for 299.
  EXPECT_EQ(lookup.answered, 11 + 1);
  EXPECT_EQ(host.publications, 1) << "only the new worker's answer is published";
  EXPECT_EQ(worker.cacheSize(), 1u);
  EXPECT_TRUE(host.flows_[299].destination.geolocation);
  EXPECT_FALSE(host.flows_[0].destination.geolocation);
  EXPECT_FALSE(worker.running());
}

// The failed address comes first, so the second is answered only if the batch goes on after a
// failure.
TEST_F(GeolocationWorkerTest, FailedLookupIsLoggedOnceAndNotRetried) {
  worker_.setDatabasesAvailable(true);
  host_.flows_ = {flowTo("1.1.1.1"), flowTo("2.2.2.2")};
  lookup_.failing.insert("1.1.1.1");
  lookup_.known["2.2.2.2"] = at("2.2.2.2", "DE");
  for (const auto& f : host_.flows_) worker_.requestGeolocations(f);
  main_.run_until_idle();
  // The second round adds nothing: one address is still marked as requested, and the other now has
  // a location.
  for (const auto& f : host_.flows_) worker_.requestGeolocations(f);
  main_.run_until_idle();
  EXPECT_EQ(lookup_.asked, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
  auto records = log_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.full,
            "Offline IP location lookup failed: geoip.lookup broken 1.1.1.1");
  EXPECT_EQ(host_.publications, 1);
}

// No location is known for the address, so the flow still wants one after the first lookup. The
// second lookup therefore depends on forgetAll clearing the requested mark.
TEST_F(GeolocationWorkerTest, ForgetAllLooksEverythingUpAgain) {
  worker_.setDatabasesAvailable(true);
  host_.flows_ = {flowTo("1.1.1.1")};
  worker_.requestGeolocations(host_.flows_[0]);
  main_.run_until_idle();
  worker_.forgetAll();
  worker_.requestGeolocations(host_.flows_[0]);
  main_.run_until_idle();
  EXPECT_EQ(lookup_.asked.size(), 2u);
}

}  // namespace
}  // namespace velk::app::services
