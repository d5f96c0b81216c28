/*
 * Tests the lead code from its keys up to the choice of a whole batch. Small builders make launch
 * items, processes, inventories and flows with just the fields that matter, and times are counted
 * from a fixed kNow, so limits can be hit to the millisecond. The selection tests share a fixture
 * whose observe step must run first, because a key that was not observed is no novelty candidate
 * and its flow would be skipped.
 */
#include "core/ai/lead_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/ai/canonical_uuid.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/testing_catalog.h"
#include "core/records/finding_record.h"
#include "core/records/host_state_record.h"

namespace velk::ai {
namespace {

using namespace std::string_literals;

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'765'000'000'000;

// Without a team the signature itself stays unset, which gives an empty team part in the key.
core::ExecutableFacts program(std::string path, std::optional<std::string> team = std::nullopt) {
  core::ExecutableFacts facts;
  facts.path = std::move(path);
  if (team) {
    // The signature is optional, so it has to exist before its team can be assigned.
    facts.signature.emplace();
    facts.signature->team_identifier = std::move(team);
  }
  return facts;
}

core::LaunchItem item(std::string identifier, std::string path, std::optional<std::string> team) {
  core::LaunchItem it;
  it.identifier = std::move(identifier);
  it.program = program(std::move(path), std::move(team));
  return it;
}

core::ProcessRecord process(uint32_t pid, std::optional<uint32_t> parent, std::string name,
                            int64_t start, std::string path = "") {
  core::ProcessRecord p;
  p.process_id = pid;
  p.parent_process_id = parent;
  p.name = std::move(name);
  p.start_unix_ms = start;
  // An empty path leaves the process without executable facts, so path and team are both empty in
  // its key. Any other path also gets the team "TEAM".
  if (!path.empty()) p.executable = program(std::move(path), "TEAM");
  return p;
}

core::HostInventory launch_inventory(
    std::vector<core::LaunchItem> items,
    core::InventoryStatus status = core::InventoryStatus::kComplete) {
  core::HostInventory inv;
  inv.status = status;
  inv.data.value = std::move(items);
  return inv;
}

// The status stays at the struct's default. NewProcessPairsOnly gets candidates from these
// inventories, so that default has to be kComplete.
core::HostInventory process_inventory(std::vector<core::ProcessRecord> processes) {
  core::HostInventory inv;
  inv.data.value = std::move(processes);
  return inv;
}

TEST(LeadKeysTest, LaunchItemAndPairKeysJoinTheirPartsWithZeroBytes) {
  // The s suffix matters in these expectations: a plain literal would be cut at its first zero
  // byte.
  EXPECT_EQ(launch_item_key(item("com.a.agent", "/usr/bin/a", "TEAM1")),
            "launch\0com.a.agent\0/usr/bin/a\0TEAM1"s);
  core::LaunchItem bare;
  bare.identifier = "x";
  // An item without a program keeps its last two parts as empty texts, hence the two zero bytes at
  // the end.
  EXPECT_EQ(launch_item_key(bare), "launch\0x\0\0"s);

  const std::vector<core::ProcessRecord> list = {process(1, std::nullopt, "init", 0, "/sbin/init"),
                                                 process(2, 1, "sh", 5)};
  std::vector<ProcessPair> pairs = process_parent_child_pairs(list);
  ASSERT_EQ(pairs.size(), 1u);
  // The child was built without a path, so its identity is "sh" followed by two empty parts.
  EXPECT_EQ(pairs[0].key, "pair\0init\0/sbin/init\0TEAM\0sh\0\0"s);
  EXPECT_EQ(pairs[0].parent.process_id, 1u);
  EXPECT_EQ(pairs[0].child.process_id, 2u);
}

TEST(LeadKeysTest, ProcessPairsNeedAParentInTheListThatStartedFirst) {
  const std::vector<core::ProcessRecord> list = {
      process(10, std::nullopt, "launchd", 0),
      process(11, 10, "worker", 100),  // pair
      process(12, 10, "worker", 200),  // same identity: the same key again
      process(13, 99, "orphan", 300),  // parent not listed
      process(14, 15, "early", 400),   // parent started later
      process(15, 10, "late", 500),    // pair
      process(10, 10, "self", 0),      // replaces the first 10 as the parent of later lookups
  };
  // Pairs come in the order of the children. The last record names itself as its parent, and since
  // a start of 0 is not later than 0, it is paired with itself.
  std::vector<ProcessPair> pairs = process_parent_child_pairs(list);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const ProcessPair& p : pairs) got.emplace_back(p.parent.process_id, p.child.process_id);
  // Every child of 10 now finds the replacing record "self" as its parent, itself included.
  EXPECT_EQ(got,
            (std::vector<std::pair<uint32_t, uint32_t>>{{10, 11}, {10, 12}, {10, 15}, {10, 10}}));
  // Processes 11 and 12 differ in id and start time alone, and neither is part of the key.
  EXPECT_EQ(pairs[0].key, pairs[1].key);
  EXPECT_EQ(pairs[0].parent.name, "self");
}

TEST(HostCandidatesTest, LaunchItemChanges) {
  // The label is set in both inventories, so the later difference is a changed label and not a
  // missing one.
  core::LaunchItem labelled = item("com.a", "/a", "T1");
  labelled.label = "Old label";
  const core::HostInventory before =
      launch_inventory({labelled, item("com.b", "/b", "T1"), item("com.c", "/c", "T1")});
  core::LaunchItem relabelled = labelled;
  relabelled.label = "New label";
  relabelled.run_at_load = true;
  const core::HostInventory after = launch_inventory({
      relabelled,                         // label and flags only: no change
      item("com.b", "/b2", "T1"),         // program path: modified
      item("com.c", "/c", "T2"),          // signing team: modified
      item("com.d", "/d", std::nullopt),  // new: added
  });
  std::vector<HostCandidate> got = remote_jobs_collect_host_candidates(&before, after, kNow);
  // Stops the test on a wrong count, because the loop below indexes two arrays of three entries by
  // position in the result.
  ASSERT_EQ(got.size(), 3u);
  const char* identifiers[] = {"com.b", "com.c", "com.d"};
  const LaunchItemChange changes[] = {LaunchItemChange::kModified, LaunchItemChange::kModified,
                                      LaunchItemChange::kAdded};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(identifiers[i]);
    EXPECT_TRUE(is_canonical_uuid(got[i].id));
    EXPECT_EQ(got[i].observed_at, kNow);
    const auto* event = std::get_if<LaunchItemEvent>(&got[i].event);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->item.identifier, identifiers[i]);
    EXPECT_EQ(event->change, changes[i]);
    // Rebuilding the key from the reported item shows that the event carries the current item, not
    // the earlier one.
    EXPECT_EQ(got[i].key, launch_item_key(event->item));
  }
  // Each candidate gets an id of its own, even within one call.
  EXPECT_NE(got[0].id, got[1].id);
}

TEST(HostCandidatesTest, NothingWithoutTwoCompleteInventoriesOfOneKind) {
  const core::HostInventory items = launch_inventory({item("com.a", "/a", "T")});
  const core::HostInventory none = launch_inventory({});
  // Holds the same item as the complete list, so the status is the one thing that can make the
  // result empty.
  const core::HostInventory partial =
      launch_inventory({item("com.a", "/a", "T")}, core::InventoryStatus::kPartial);
  const core::HostInventory processes = process_inventory({});
  EXPECT_TRUE(remote_jobs_collect_host_candidates(nullptr, items, kNow).empty());
  EXPECT_TRUE(remote_jobs_collect_host_candidates(&none, partial, kNow).empty());
  EXPECT_TRUE(remote_jobs_collect_host_candidates(&partial, items, kNow).empty());
  // Both are complete, but one holds processes and the other launch items, so there is nothing to
  // compare.
  EXPECT_TRUE(remote_jobs_collect_host_candidates(&processes, items, kNow).empty());
  core::HostInventory config;
  // A kind that appears in both inventories but for which no changes are collected.
  config.data.value = core::NetworkConfiguration{};
  EXPECT_TRUE(remote_jobs_collect_host_candidates(&config, config, kNow).empty());
  // The counterpart to the cases above: with two complete lists of one kind the same item does
  // give a candidate, so the empty results are not caused by the data.
  EXPECT_EQ(remote_jobs_collect_host_candidates(&none, items, kNow).size(), 1u);
}

TEST(HostCandidatesTest, NewProcessPairsOnly) {
  // The one known pair is launchd with /bin/sh. Its return under process id 3 has the same key and
  // is not reported.
  const core::HostInventory before = process_inventory(
      {process(1, std::nullopt, "launchd", 0), process(2, 1, "shell", 10, "/bin/sh")});
  const core::HostInventory after = process_inventory({
      process(1, std::nullopt, "launchd", 0),
      process(3, 1, "shell", 20, "/bin/sh"),  // same identities as before: not new
      process(4, 1, "curl", 30, "/usr/bin/curl"),
      process(5, 1, "curl", 40, "/usr/bin/curl"),  // same key again; the session drops it
      process(6, 7, "early", 50),                  // parent started later
      process(7, 1, "later", 60),
  });
  std::vector<HostCandidate> got = remote_jobs_collect_host_candidates(&before, after, kNow);
  // The three are processes 4, 5 and 7. Process 6 forms no pair because its parent started at 60,
  // after its own start at 50.
  ASSERT_EQ(got.size(), 3u);
  // Keys are compared with the previous list alone, so repeats within the current one stay in the
  // result.
  EXPECT_EQ(got[0].key, got[1].key);
  const auto* pair = std::get_if<ParentChildEvent>(&got[2].event);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->child.name, "later");
  EXPECT_EQ(pair->parent.name, "launchd");
}

TEST(HostCandidatesTest, OversizedKeysAndRecordsAreDroppedAndAtMost200Kept) {
  // With an empty earlier list every item counts as added, so the limits alone decide what is
  // left.
  core::HostInventory before = launch_inventory({});
  std::vector<core::LaunchItem> items;
  items.push_back(item(std::string(600, 'k'), "/a", "T"));  // key over 512 bytes
  core::LaunchItem wide = item("com.wide", "/w", "T");
  // The label is not part of the key, so this item passes the key limit and is dropped for its
  // JSON size.
  wide.label = std::string(40'000, 'l');  // its JSON form exceeds 32,768 bytes
  items.push_back(wide);
  // The other parts and separators take 12 bytes, so the identifier gets 500 and the key lands
  // exactly on the limit, which is still allowed.
  items.push_back(item(std::string(512 - "launch\0\0/a\0T"s.size(), 'k'), "/a", "T"));  // 512
  // Brings the list to 303 items, well past the limit of 200.
  for (int i = 0; i < 300; ++i) items.push_back(item("com.n" + std::to_string(i), "/n", "T"));
  std::vector<HostCandidate> got =
      remote_jobs_collect_host_candidates(&before, launch_inventory(items), kNow);
  // 200 changes are found (the two oversized among them), then the two are dropped.
  ASSERT_EQ(got.size(), 198u);
  EXPECT_EQ(got[0].key.size(), 512u);
  // The first two results skip both oversized items: the 512-byte key comes first, then the
  // numbered items begin.
  EXPECT_EQ(std::get<LaunchItemEvent>(got[1].event).item.identifier, "com.n0");
  // Three special items and the numbered ones from 0 to 196 make up the 200 changes, so com.n197
  // is not reached.
  EXPECT_EQ(std::get<LaunchItemEvent>(got.back().event).item.identifier, "com.n196");
}

TEST(HostCandidatesTest, CoveredByFindingEvidence) {
  core::LaunchItem launch = item("com.evil.agent", "/Users/x/evil", "T");
  launch.label = "Evil Agent";
  // The key "k" is arbitrary: coverage is decided from the event's texts, and the candidate's key
  // is not read.
  const HostCandidate launch_candidate{new_canonical_uuid(), "k", kNow,
                                       LaunchItemEvent{launch, LaunchItemChange::kAdded}};
  const HostCandidate pair_candidate{new_canonical_uuid(), "p", kNow,
                                     ParentChildEvent{process(1, std::nullopt, "a", 0, "/bin/a"),
                                                      process(2, 1, "b", 1, "/tmp/b")}};
  // Each row puts one evidence entry into a finding and says whether it covers the candidate. The
  // negative rows change one thing at a time: the evidence key, the letter case, or the parent's
  // path in place of the child's.
  struct Case {
    const char* name;
    const HostCandidate* candidate;
    std::string key;
    std::string value;
    bool covered;
  } cases[] = {
      {"identifier", &launch_candidate, "launch_item.identifier", "com.evil.agent", true},
      {"label under any of the keys", &launch_candidate, "process.executable_path", "Evil Agent",
       true},
      {"program path", &launch_candidate, "launch_item.program_path", "/Users/x/evil", true},
      {"other key", &launch_candidate, "network.destination", "com.evil.agent", false},
      {"not byte-equal", &launch_candidate, "launch_item.identifier", "COM.EVIL.AGENT", false},
      {"child path", &pair_candidate, "process.executable_path", "/tmp/b", true},
      {"parent path is not the candidate's", &pair_candidate, "process.executable_path", "/bin/a",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SecurityFinding finding;
    // An unrelated entry comes first, so a search that stopped at the first evidence would fail.
    finding.evidence.push_back(core::FindingEvidence{"other.key", "x", {}, "test"});
    finding.evidence.push_back(core::FindingEvidence{c.key, c.value, {}, "test"});
    // The leading finding has no evidence at all, which checks that the search moves on to the
    // next finding.
    const std::vector<core::SecurityFinding> findings = {core::SecurityFinding{}, finding};
    EXPECT_EQ(host_candidate_covered_by_findings(*c.candidate, findings), c.covered);
  }
  EXPECT_FALSE(host_candidate_covered_by_findings(launch_candidate, {}));
}

TEST(DestinationEvidenceTest, ParsesAddressAndPortItems) {
  // The accepted rows include port 0, one plus sign and leading zeros. The refused ones include
  // bracketed IPv6, spaces, which are not trimmed, and host names. The long run of nines is given
  // up at its fifth digit, when the value 99,999 passes the limit.
  struct Case {
    std::string item;
    std::optional<std::pair<std::string, uint16_t>> want;
  } cases[] = {
      {"10.0.0.1:443", std::make_pair("10.0.0.1", 443)},
      {"2001:db8::1:53", std::make_pair("2001:db8::1", 53)},
      {"10.0.0.1:+80", std::make_pair("10.0.0.1", 80)},
      {"10.0.0.1:0", std::make_pair("10.0.0.1", 0)},
      {"10.0.0.1:65535", std::make_pair("10.0.0.1", 65535)},
      {"10.0.0.1:0065535", std::make_pair("10.0.0.1", 65535)},
      {"10.0.0.1:65536", std::nullopt},
      {"10.0.0.1:99999999999999999999999", std::nullopt},
      {"10.0.0.1:-1", std::nullopt},
      {"10.0.0.1:", std::nullopt},
      {"10.0.0.1:+", std::nullopt},
      {"10.0.0.1:++1", std::nullopt},
      {"10.0.0.1: 80", std::nullopt},
      {"[2001:db8::1]:443", std::nullopt},
      {" 10.0.0.1:443", std::nullopt},
      {"example.com:443", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto got = parse_destination_evidence_value(c.item);
    // Must be an ASSERT: after it, a parsed result means that an expected one exists, so reading
    // through c.want is allowed.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Compared as text, so the table can hold readable addresses.
      EXPECT_EQ(format_ip(got->first), c.want->first);
      EXPECT_EQ(got->second, c.want->second);
    }
  }
}

core::ApplicationIdentity app_named(std::string stable_id) {
  core::ApplicationIdentity app;
  app.stable_id = std::move(stable_id);
  return app;
}

core::NetworkFlow flow(uint8_t n, std::optional<std::string> app, std::optional<std::string> host,
                       IpAddress ip = IpAddress::v4(10, 0, 0, 1), uint16_t port = 443,
                       int64_t last_seen = kNow - 1'000) {
  core::NetworkFlow f;
  // The number goes into the last id byte, where chosen_ids reads it back.
  f.id.bytes[15] = n;
  // Keeps the id from being all zeros when n is 0.
  f.id.bytes[14] = 1;
  f.last_seen_unix_ms = last_seen;
  f.first_seen_unix_ms = last_seen;
  if (app) f.application = app_named(*app);
  f.destination.hostname = std::move(host);
  f.destination.ip_address = ip;
  f.destination.port = port;
  return f;
}

// Builds the expected key by hand instead of calling the code under test, so a change of format
// shows up.
std::string key(std::string_view app, std::string_view name) {
  return std::string(app) + '\0' + std::string(name);
}

TEST(NoveltyKeyTest, ProgramAndRegistrableDomainOrAddress) {
  const testing::TestCatalog catalog;
  // The length rows count the separator: 500 bytes, 1 and the 11 of "example.com" make 512, and
  // one more byte gives no key. The single-label host has no registrable domain, so its address is
  // used.
  struct Case {
    const char* name;
    core::NetworkFlow flow;
    std::optional<std::string> want;
  } cases[] = {
      {"host name", flow(1, "app", "api.example.com"), key("app", "example.com")},
      {"no host name", flow(2, "app", std::nullopt, IpAddress::v4(192, 0, 2, 7)),
       key("app", "192.0.2.7")},
      {"single-label host", flow(3, "app", "printer", IpAddress::v4(192, 0, 2, 8)),
       key("app", "192.0.2.8")},
      {"no application", flow(4, std::nullopt, "api.example.com"), std::nullopt},
      {"512 bytes", flow(5, std::string(512 - 1 - 11, 'a'), "example.com"),
       key(std::string(500, 'a'), "example.com")},
      {"513 bytes", flow(6, std::string(513 - 1 - 11, 'a'), "example.com"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(novelty_key_for_destination(c.flow, catalog), c.want);
  }
}

// Holds the catalog and the stored state for the selection tests. GoogleTest makes a new fixture
// object for each test, so what one test observes or marks as seen does not reach another.
class LeadSelectionTest : public ::testing::Test {
 protected:
  // Makes every flow's key a novelty candidate.
  void observe(const std::vector<core::NetworkFlow>& flows) {
    for (const core::NetworkFlow& f : flows) {
      // Flows without a key are passed over, so a list may include one that has no application.
      if (auto k = novelty_key_for_destination(f, catalog_)) {
        novelty_baseline_observe(state_.novelty, *k, kNow - 10, kNow);
      }
    }
  }
  // Reduces the result to the numbers given to flow(), in the order chosen, so one comparison
  // checks both the selection and its order.
  std::vector<uint8_t> chosen_ids(const std::vector<ChosenFlow>& chosen) {
    std::vector<uint8_t> ids;
    for (const ChosenFlow& c : chosen) ids.push_back(c.flow.id.bytes[15]);
    return ids;
  }

  testing::TestCatalog catalog_;
  Metadata state_ = ai_metadata_default();
};

TEST_F(LeadSelectionTest, LimitIsCappedAt200) {
  std::vector<core::NetworkFlow> flows;
  for (int i = 0; i < 250; ++i) {
    flows.push_back(flow(static_cast<uint8_t>(i), "app", "h" + std::to_string(i) + ".example.com"));
    // Every host<i>.net is a registrable domain of its own. Under example.com all 250 flows would
    // share one key and a single flow would be chosen.
    flows.back().destination.hostname = "host" + std::to_string(i) + ".net";
  }
  observe(flows);
  // A limit of 500 is cut to 200, fewer than the 250 flows on offer, so it is the cap that ends
  // the walk.
  EXPECT_EQ(lead_batch_select_flows(flows, {}, state_, catalog_, 500, kNow).size(), 200u);
  EXPECT_EQ(lead_batch_select_flows(flows, {}, state_, catalog_, 7, kNow).size(), 7u);
  // A limit of zero and an empty flow list both end before any finding or key is looked at.
  EXPECT_TRUE(lead_batch_select_flows(flows, {}, state_, catalog_, 0, kNow).empty());
  EXPECT_TRUE(lead_batch_select_flows({}, {}, state_, catalog_, 10, kNow).empty());
}

TEST_F(LeadSelectionTest, WalksFromTheOldestAndKeepsOneConnectionPerKey) {
  // Newest first, as the engine passes them.
  const std::vector<core::NetworkFlow> flows = {
      flow(1, "app", "a.example.com", IpAddress::v4(10, 0, 0, 1), 443, kNow - 100),
      flow(2, "app", "b.example.com", IpAddress::v4(10, 0, 0, 2), 443, kNow - 200),
      flow(3, "app", "other.org", IpAddress::v4(10, 0, 0, 3), 443, kNow - 300),
  };
  observe(flows);
  std::vector<ChosenFlow> chosen = lead_batch_select_flows(flows, {}, state_, catalog_, 10, kNow);
  // Flow 3 stands last and is taken first, then flow 2. Flow 1 has another host but the same
  // registrable domain as flow 2, so its key is already taken.
  EXPECT_EQ(chosen_ids(chosen), (std::vector<uint8_t>{3, 2}));
  EXPECT_EQ(chosen[0].key, key("app", "other.org"));
  EXPECT_EQ(chosen[1].key, key("app", "example.com"));
}

TEST_F(LeadSelectionTest, SkipsWhatIsOldKnownOrAlreadyCovered) {
  // All but three of these flows have a reason to be skipped, and their host names say which.
  // Distinct domains keep the cases from affecting each other, except for the pair that shares
  // related.com on purpose.
  std::vector<core::NetworkFlow> flows = {
      flow(1, "app", "fresh.com"),
      flow(2, "app", "day-old.com", IpAddress::v4(10, 0, 0, 2), 443, kNow - kDay),
      flow(3, "app", "named-without-program.com", IpAddress::v4(10, 0, 0, 3)),
      flow(4, std::nullopt, "no-app.com"),
      flow(5, "app", "related.com"),
      flow(6, "app", "related.com"),  // shares the key of a related connection
      flow(7, "app", "seen.com"),
      flow(8, "app", "named.com", IpAddress::v4(192, 0, 2, 1), 8443),
      flow(9, "other-app", "named-for-other.com", IpAddress::v4(192, 0, 2, 1), 8443),
      flow(10, "app", "before-clear.com", IpAddress::v4(10, 0, 0, 10), 443, kNow - 5'000),
      flow(11, "app", "not-new.com"),
      flow(12, "app", "list.com", IpAddress::v4(198, 51, 100, 2), 22),
  };
  // Runs before flow 13 is added, so that flow's key is unknown to the novelty state and is not a
  // candidate.
  observe(flows);
  flows.push_back(flow(13, "app", "not-observed.com"));
  // Seen earlier in the walk order but forgotten since: not new any more.
  novelty_forget_candidate(state_.novelty, key("app", "not-new.com"));
  // Selection tests whether the key is present; the stored time plays no part.
  state_.seen_pairs[key("app", "seen.com")] = kNow;
  // Equal to the last-seen time of flow 10, which is therefore dropped. It also drops day-old flow
  // 2 before the one-day check, so that check has a test of its own further down.
  state_.network_observations_after = kNow - 5'000;

  core::SecurityFinding related;
  // Index 4 is flow 5, which is skipped by its id. Flow 6 is not listed in the finding and is
  // skipped because it has the same key.
  related.related_flow_ids.push_back(flows[4].id);
  core::SecurityFinding named;
  named.application_id = "app";
  // Matches flow 8 in program, address and port. Flow 9 goes to the same place but belongs to
  // another program and stays.
  named.evidence.push_back(
      core::FindingEvidence{"network.destination", "192.0.2.1:8443", {}, "rule"});
  // The middle item rules out flow 12, which shows that each part of the list is read and not just
  // the first.
  named.evidence.push_back(core::FindingEvidence{
      "network.destinations", "203.0.113.9:1,198.51.100.2:22, 10.0.0.1:443", {}, "rule"});
  core::SecurityFinding without_app;  // names a destination but belongs to no program
  without_app.evidence.push_back(
      core::FindingEvidence{"network.destination", "10.0.0.3:443", {}, "rule"});
  const std::vector<core::SecurityFinding> findings = {related, named, without_app};

  std::vector<ChosenFlow> chosen =
      lead_batch_select_flows(flows, findings, state_, catalog_, 50, kNow);
  // 1: fresh; 3: its address named only by a finding without a program; 9: the address is
  // named for another program. The item after ", " is ignored,
  // so flow 1's 10.0.0.1:443 stays choosable.
  EXPECT_EQ(chosen_ids(chosen), (std::vector<uint8_t>{9, 3, 1}));
}

TEST_F(LeadSelectionTest, OneHostForTwoProgramsGivesTwoLeads) {
  const std::vector<core::NetworkFlow> flows = {
      flow(1, "app-a", "cdn.example.com"), flow(2, "app-b", "cdn.example.com"),
      flow(3, "app-a", "img.example.com"),  // app-a's key again
  };
  observe(flows);
  std::vector<ChosenFlow> chosen = lead_batch_select_flows(flows, {}, state_, catalog_, 10, kNow);
  // Flow 3 takes the key of app-a and flow 2 that of app-b. Flow 1 would repeat the key of app-a
  // and is skipped, although its host name differs from that of flow 3.
  EXPECT_EQ(chosen_ids(chosen), (std::vector<uint8_t>{3, 2}));
  EXPECT_EQ(chosen[0].key, key("app-a", "example.com"));
  EXPECT_EQ(chosen[1].key, key("app-b", "example.com"));
}

TEST_F(LeadSelectionTest, OneDayWindowAndObservationsAfterAClear) {
  // The times sit on both sides of each limit by one millisecond: flows 1 and 2 around the mark
  // set later, flows 3 and 4 around one full day.
  const std::vector<core::NetworkFlow> flows = {
      flow(1, "app", "after.com", IpAddress::v4(10, 0, 0, 1), 443, kNow - 4'999),
      flow(2, "app", "at-clear.com", IpAddress::v4(10, 0, 0, 2), 443, kNow - 5'000),
      flow(3, "app", "inside.com", IpAddress::v4(10, 0, 0, 3), 443, kNow - kDay + 1),
      flow(4, "app", "day-old.com", IpAddress::v4(10, 0, 0, 4), 443, kNow - kDay),
  };
  observe(flows);
  // No mark is set yet, so the day window alone decides. Flow 3 plus one day is kNow + 1 and still
  // counts; flow 4 plus one day is exactly kNow and does not.
  EXPECT_EQ(chosen_ids(lead_batch_select_flows(flows, {}, state_, catalog_, 10, kNow)),
            (std::vector<uint8_t>{3, 2, 1}));
  state_.network_observations_after = kNow - 5'000;
  // Flow 2 was last seen exactly at the mark and flow 3 before it, so flow 1 remains. The same
  // state can be used again because selecting does not mark anything as seen.
  EXPECT_EQ(chosen_ids(lead_batch_select_flows(flows, {}, state_, catalog_, 10, kNow)),
            (std::vector<uint8_t>{1}));
}

}  // namespace
}  // namespace velk::ai
