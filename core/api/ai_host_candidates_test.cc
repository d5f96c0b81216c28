// Host inventories feed the AI layer's host candidates through the C functions: while AI is
// on, what changed since the last inventory of the same section lands in the stored AI
// state once per key; with AI off nothing does; an AI state that cannot be read or written
// keeps the inventory from being applied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ai/case_material.h"
#include "core/ai/session_state.h"
#include "core/api/detection_state.h"
#include "core/api/test_core_calls.h"
#include "core/records/host_state_record.h"
#include "core/store/ai_state.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"

namespace velk::api {
namespace {

using namespace velk::api::testing;  // NOLINT: the fixture's vocabulary
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velk::testing::RawDb;

constexpr int64_t kHour = 3'600'000;

ai::Configuration ai_on() {
  ai::Configuration c;
  c.enabled = true;
  c.provider = core::AiProvider::kByos;
  c.endpoint = "https://example.com/v1/chat/completions";
  c.model_id = "model-1";
  c.daily_case_limit = 20;
  return c;
}

pb::ObservationEnvelope host(int64_t wall_time, uint8_t id) {
  pb::ObservationEnvelope e = envelope(wall_time);
  e.set_observation_id(uuid_text(id));
  e.mutable_host_inventory()->set_status(pb::INVENTORY_STATUS_COMPLETE);
  return e;
}

// Launch items: one old agent, plus com.example.new when asked.
pb::ObservationEnvelope launch_items(int64_t wall_time, uint8_t id, bool with_new_agent) {
  pb::ObservationEnvelope e = host(wall_time, id);
  pb::LaunchItemInventory* items = e.mutable_host_inventory()->mutable_launch_items();
  auto add = [&](const std::string& identifier, const std::string& path) {
    pb::LaunchItem* item = items->add_items();
    item->set_kind(pb::LAUNCH_ITEM_KIND_USER_AGENT);
    item->set_identifier(identifier);
    item->mutable_program()->set_path(path);
    item->mutable_program()->mutable_signature()->set_status(pb::SIGNING_STATUS_UNSIGNED);
  };
  add("com.example.old", "/Library/Example/old");
  if (with_new_agent) add("com.example.new", "/Users/alice/Library/Scripts/agent");
  return e;
}

// launchd (1) with a shell (20), and curl (30) under the shell when asked.
pb::ObservationEnvelope processes(int64_t wall_time, uint8_t id, bool with_curl) {
  pb::ObservationEnvelope e = host(wall_time, id);
  pb::ProcessInventory* list = e.mutable_host_inventory()->mutable_processes();
  auto add = [&](uint32_t pid, std::optional<uint32_t> parent, const std::string& path) {
    pb::ProcessRecord* p = list->add_processes();
    p->set_process_id(pid);
    if (parent) p->set_parent_process_id(*parent);
    p->set_name(path.substr(path.rfind('/') + 1));
    p->mutable_executable()->set_path(path);
    p->mutable_executable()->mutable_signature()->set_status(pb::SIGNING_STATUS_TRUSTED);
    p->set_start_unix_ms(kNow - kDay);
  };
  add(1, std::nullopt, "/sbin/launchd");
  add(20, 1, "/bin/zsh");
  if (with_curl) add(30, 20, "/usr/bin/curl");
  return e;
}

struct IngestCall {
  int32_t result = 0;
  std::string error;
};

IngestCall try_ingest(CoreHandle handle, const pb::ObservationEnvelope& e) {
  const std::string bytes = e.SerializeAsString();
  char* error = nullptr;
  IngestCall call;
  call.result = velk_core_ingest_protobuf(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size(), &error);
  if (error) call.error = error;
  velk_core_string_free(error);
  return call;
}

class AiHostCandidatesTest : public CoreCallsTest {
 protected:
  void turn_ai(bool on) {
    seed_ai_state([on](store::LocalState& s) {
      if (on) s.metadata.configuration = ai_on();
      s.metadata.configuration.enabled = on;
    });
  }
  static size_t stored_launch_items(CoreHandle handle) {
    const core::HostState& host = handle->state.detection->host_rules.state();
    auto it = host.inventories.find(core::InventorySection::kLaunchItems);
    if (it == host.inventories.end()) return 0;
    return std::get<std::vector<core::LaunchItem>>(it->second.inventory.data.value).size();
  }
};

TEST_F(AiHostCandidatesTest, AddedLaunchItemBecomesOneCandidateOnce) {
  CoreHandle handle = create();
  turn_ai(true);
  now = kNow - kHour;
  ingest(handle, launch_items(now, 1, false));
  EXPECT_TRUE(stored_ai_state().candidates.empty())
      << "the first inventory of a section is the baseline";

  // The candidate carries the observation's wall time; the key is remembered at the call's.
  now = kNow;
  const int64_t wall = kNow - 5'000;
  ingest(handle, launch_items(wall, 2, true));
  const store::LocalState first = stored_ai_state();
  ASSERT_EQ(first.candidates.size(), 1u);
  const ai::HostCandidate& candidate = first.candidates[0];
  EXPECT_THAT(candidate.key, StartsWith("launch"));
  EXPECT_THAT(candidate.key, HasSubstr("com.example.new"));
  EXPECT_EQ(candidate.observed_at, wall);
  const auto* event = std::get_if<ai::LaunchItemEvent>(&candidate.event);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(first.metadata.seen_pairs.count(candidate.key), 1u);
  EXPECT_EQ(first.metadata.seen_pairs.at(candidate.key), kNow);
  EXPECT_EQ(stored_launch_items(handle), 2u) << "the inventory was applied after the AI save";

  // The same inventory again changes nothing: no change against the new baseline.
  now = kNow + 60'000;
  ingest(handle, launch_items(now, 3, true));
  const store::LocalState second = stored_ai_state();
  ASSERT_EQ(second.candidates.size(), 1u);
  EXPECT_EQ(second.candidates[0], candidate);
  EXPECT_EQ(second.metadata.seen_pairs, first.metadata.seen_pairs);

  // The agent leaves and comes back within the day: its key was seen, so no second candidate.
  now = kNow + 120'000;
  ingest(handle, launch_items(now, 4, false));
  now = kNow + 180'000;
  ingest(handle, launch_items(now, 5, true));
  ASSERT_EQ(stored_ai_state().candidates.size(), 1u);
  EXPECT_EQ(stored_ai_state().candidates[0].id, candidate.id);
  destroy(handle);
}

// Process lists are kept in memory only, yet the comparison still has its baseline.
TEST_F(AiHostCandidatesTest, NewParentChildPairBecomesACandidate) {
  CoreHandle handle = create();
  turn_ai(true);
  now = kNow - kHour;
  ingest(handle, processes(now, 1, false));
  EXPECT_TRUE(stored_ai_state().candidates.empty());
  now = kNow;
  ingest(handle, processes(now, 2, true));
  const store::LocalState s = stored_ai_state();
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_THAT(s.candidates[0].key, StartsWith("pair"));
  EXPECT_THAT(s.candidates[0].key, HasSubstr("/usr/bin/curl"));
  EXPECT_THAT(s.candidates[0].key, HasSubstr("/bin/zsh"));
  const auto* event = std::get_if<ai::ParentChildEvent>(&s.candidates[0].event);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->child.process_id, 30u);
  EXPECT_EQ(event->parent.process_id, 20u);
  destroy(handle);
}

TEST_F(AiHostCandidatesTest, AiOffRecordsNoCandidates) {
  CoreHandle handle = create();
  turn_ai(false);
  now = kNow - kHour;
  ingest(handle, launch_items(now, 1, false));
  now = kNow;
  ingest(handle, launch_items(now, 2, true));
  ingest(handle, processes(now, 3, false));
  now = kNow + 1'000;
  ingest(handle, processes(now, 4, true));
  const store::LocalState s = stored_ai_state();
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.metadata.seen_pairs.empty());
  EXPECT_EQ(RawDb(path()).scalar("SELECT COUNT(*) FROM ai_candidates"), "0");
  EXPECT_EQ(stored_launch_items(handle), 2u);
  destroy(handle);
}

// A candidate that cannot be written fails the ingest only while AI is on; then the inventory
// is not applied and the observation is not counted as a rejection.
class AiHostCandidatesSaveTest : public AiHostCandidatesTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(AiHostCandidatesSaveTest, FailingAiSaveHoldsBackTheInventoryOnlyWithAiOn) {
  const bool enabled = GetParam();
  now = kNow - kHour;
  CoreHandle handle = create();
  turn_ai(enabled);
  ingest(handle, launch_items(now, 1, false));
  RawDb(path()).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON ai_candidates BEGIN SELECT RAISE(ABORT, 'full'); "
      "END");
  const uint64_t rejected = handle->state.bookkeeping.diagnostics.rejected_observations;
  now = kNow;
  const IngestCall call = try_ingest(handle, launch_items(now, 2, true));
  if (enabled) {
    EXPECT_NE(call.result, 1);
    EXPECT_THAT(call.error, StartsWith("store."));
    EXPECT_EQ(stored_launch_items(handle), 1u);
    EXPECT_EQ(handle->state.bookkeeping.diagnostics.rejected_observations, rejected);
    EXPECT_TRUE(stored_ai_state().candidates.empty());
  } else {
    EXPECT_EQ(call.result, 1) << call.error;
    EXPECT_EQ(stored_launch_items(handle), 2u);
  }
  destroy(handle);
}

INSTANTIATE_TEST_SUITE_P(AiOnAndOff, AiHostCandidatesSaveTest, ::testing::Bool());

// The AI state is read whether or not AI is on; an unreadable one fails the ingest.
TEST_F(AiHostCandidatesTest, UnreadableAiStateFailsTheIngestEvenWithAiOff) {
  CoreHandle handle = create();
  turn_ai(false);
  now = kNow - kHour;
  ingest(handle, launch_items(now, 1, false));
  RawDb(path()).exec("INSERT INTO ai_candidates(id, record_json) VALUES ('c', x'7b7d')");
  // Within the refresh interval, so that only the ingest itself reads the AI state.
  now += 1'000;
  const IngestCall call = try_ingest(handle, launch_items(now, 2, true));
  EXPECT_NE(call.result, 1);
  EXPECT_THAT(call.error, StartsWith("store.sqlite: "));
  EXPECT_EQ(stored_launch_items(handle), 1u);
  destroy(handle);
}

}  // namespace
}  // namespace velk::api
