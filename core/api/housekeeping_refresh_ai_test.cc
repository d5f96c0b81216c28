// The AI state in the refresh: which flows feed the novelty memory, the stored session the
// refresh maintains, and an AI state that cannot be read.

#include "core/api/housekeeping_test_fixture.h"

namespace velk::api {
namespace {

using namespace housekeeping_fixture;

// A flow of an application to `ip`, last seen at `last_seen`.
core::NetworkFlow app_flow(int n, const std::string& ip, int64_t last_seen) {
  core::NetworkFlow f = stored_flow(wide_id(n), last_seen);
  // The parse result is dereferenced unchecked, so callers must pass a valid IP literal.
  f.destination.ip_address = *parse_ip_literal(ip);
  core::ApplicationIdentity app;
  app.stable_id = "path:" + std::string(kTool);
  app.executable_path = kTool;
  f.application = app;
  return f;
}

// Each case differs from a fed flow in one condition, so a failure points at the rule that broke.
// The first flow is the baseline; the others change the state, the confirmation, the time or the
// application.
TEST(AiObserveFlowNovelty, OnlyEstablishedFlowsAfterTheWatermarkAreFed) {
  auto catalog = ai::ai_case_catalog();
  ASSERT_TRUE(catalog.ok());
  struct Case {
    const char* name;
    core::NetworkFlow flow;
    bool fed;
  };
  core::NetworkFlow attempted = app_flow(2, "198.51.100.2", kNow);
  attempted.state = core::FlowState::kAttempted;
  core::NetworkFlow unconfirmed = app_flow(3, "198.51.100.3", kNow);
  unconfirmed.establishment_unconfirmed = true;
  core::NetworkFlow no_application = app_flow(6, "198.51.100.6", kNow);
  no_application.application.reset();
  const Case cases[] = {
      {"established, after the watermark", app_flow(1, "198.51.100.1", kNow), true},
      {"attempted", attempted, false},
      {"establishment unconfirmed", unconfirmed, false},
      {"last seen exactly at the watermark", app_flow(4, "198.51.100.4", kNow - 60'000), false},
      {"a millisecond after the watermark", app_flow(5, "198.51.100.5", kNow - 59'999), true},
      {"no application, so no key", no_application, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table and the session are new for each case, so the candidate count can only be 0 or 1
    // and nothing carries over from the case before.
    risk::FlowTable flows;
    risk::flow_table_insert_restored(flows, c.flow);
    ai::AiSession session;
    session.metadata.configuration.enabled = true;
    // The watermark lies 60,000 ms back and the comparison is strict: a flow seen at kNow - 60,000
    // is left out, one seen at kNow - 59,999 is fed.
    session.metadata.network_observations_after = kNow - 60'000;
    ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
    EXPECT_EQ(session.metadata.novelty.candidates.size(), c.fed ? 1u : 0u);
    if (c.fed) {
      // The key is computed again from the same flow and catalog, which proves that the one
      // candidate belongs to this flow; the count alone would not.
      const std::optional<std::string> key =
          ai::novelty_key_for_destination(c.flow, *catalog.value());
      ASSERT_TRUE(key.has_value());
      EXPECT_TRUE(ai::novelty_is_candidate(session.metadata.novelty, *key));
    }
  }

  // With AI off the memory is emptied, whatever the flows.
  risk::FlowTable flows;
  risk::flow_table_insert_restored(flows, app_flow(1, "198.51.100.1", kNow));
  ai::AiSession session;
  session.metadata.configuration.enabled = true;
  ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
  // The memory has to hold something first, or the emptiness checked after switching AI off would
  // prove nothing.
  ASSERT_FALSE(session.metadata.novelty.empty());
  session.metadata.configuration.enabled = false;
  ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
  EXPECT_TRUE(session.metadata.novelty.empty());
}

class RefreshAiTest : public HousekeepingTest {
 protected:
  // "" on success, else the error text.
  static std::string ai_command(CoreHandle handle, const pb::AiCommand& command) {
    const std::string bytes = command.SerializeAsString();
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    const bool ok = velk_core_ai_command(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), &out, &len, &error);
    // The text is copied before the buffer behind it is released below.
    std::string text = error ? error : "";
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    // Success and error text must exclude each other, since callers take an empty string to mean
    // success.
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  // ASSERT_EQ returns from this helper only: a refused configuration marks the test as failed, but
  // the caller carries on.
  static void configure(CoreHandle handle, bool enabled) {
    pb::AiCommand command;
    pb::AiConfiguration* c = command.mutable_configure();
    c->set_enabled(enabled);
    c->set_provider(pb::AI_PROVIDER_BYOS);
    c->set_endpoint("https://example.com");
    c->set_model_id("model-1");
    c->set_daily_case_limit(20);
    c->set_daily_leads_enabled(true);
    ASSERT_EQ(ai_command(handle, command), "");
  }
  // Returns the id of the prepared request. If the call fails, the reply stays at its defaults and
  // the id is empty, which the caller's assertion catches.
  static std::string prepare_connection_test(CoreHandle handle) {
    pb::AiPrepareRequest request;
    request.set_purpose(pb::AI_PURPOSE_CONNECTION_TEST);
    const std::string bytes = request.SerializeAsString();
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    const bool ok = velk_core_ai_prepare_request(
        handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out, &len, &error);
    EXPECT_TRUE(ok) << (error ? error : "");
    pb::AiReply reply;
    if (ok) {
      EXPECT_TRUE(reply.ParseFromArray(out, static_cast<int>(len)));
    }
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    return reply.prepared().request_id();
  }
  // The AI state as the database holds it, read beside the handle's own connection.
  store::LocalState stored_ai() {
    // A second connection to the same file sees only what the handle has committed, so this checks
    // the stored state and not the session in memory.
    auto opened = store::SqliteStore::open(path());
    EXPECT_TRUE(opened.ok());
    auto loaded = store::load_ai_state(*opened);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(loaded).value() : store::LocalState{};
  }
};

TEST_F(RefreshAiTest, TheRefreshMaintainsTheStoredSessionAndFeedsTheFlowsIntoItsNoveltyMemory) {
  auto catalog = ai::ai_case_catalog();
  ASSERT_TRUE(catalog.ok());
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "AI on" : "AI off");
    // The previous round left the clock 150 seconds ahead, so it is set back before the new handle
    // is created.
    now = kNow;
    CoreHandle handle = create();
    // AI is on in both rounds while the request is prepared; the second round switches it off only
    // once the pending request is stored.
    configure(handle, true);
    ASSERT_FALSE(prepare_connection_test(handle).empty());
    ASSERT_EQ(stored_ai().pending.size(), 1u);
    if (!enabled) configure(handle, false);
    // Two established flows of two programs, one connection that never got established.
    ingest(handle, testing::unsigned_flow(kNow, 1));
    ingest(handle, testing::unsigned_flow(kNow, 2, "/Applications/Other.app/Contents/MacOS/Other",
                                          "198.51.100.7"));
    pb::ObservationEnvelope attempted = testing::unsigned_flow(kNow, 3, kTool, "203.0.113.5");
    attempted.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_ATTEMPTED);
    ingest(handle, attempted);
    ASSERT_EQ(state(handle).detection->flows.size(), 3u);
    // Ingest refreshes were held back by the throttle: nothing fed yet.
    EXPECT_TRUE(stored_ai().metadata.novelty.empty());

    // Past the connection test's lifetime and the refresh interval.
    now = kNow + 150'000;
    snapshot(handle, kNow);

    const store::LocalState after = stored_ai();
    EXPECT_TRUE(after.pending.empty()) << "the expired request left at the refresh";
    // The budget day must follow the clock in both rounds, so this check stands outside the branch
    // on `enabled`.
    EXPECT_EQ(after.metadata.budget_day, ai::ai_day_number(now));
    const ai::NoveltyBaseline& novelty = after.metadata.novelty;
    if (!enabled) {
      EXPECT_TRUE(novelty.empty());
    } else {
      // Three flows are in memory but only two entries are expected, because the attempted
      // connection contributes none.
      EXPECT_EQ(novelty.entries.size(), 2u);
      EXPECT_EQ(novelty.candidates.size(), 2u);
      // The loop covers the attempted flow too. It must have a key like the others, so its absence
      // from the candidates comes from its state and not from a missing key.
      for (const core::NetworkFlow* flow :
           risk::flow_table_sorted_refs(state(handle).detection->flows)) {
        const std::optional<std::string> key =
            ai::novelty_key_for_destination(*flow, *catalog.value());
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(ai::novelty_is_candidate(novelty, *key),
                  flow->state != core::FlowState::kAttempted);
      }
    }
    destroy(handle);
    // The database goes only after the handle is destroyed, together with its write-ahead log and
    // shared-memory file, so the next round starts from an empty store.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
  }
}

TEST_F(RefreshAiTest, AnAiStateThatCannotBeReadEndsTheRefreshBeforeMemoryForgets) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow, 1));
  CoreState& s = state(handle);
  Status refreshed;
  {
    // Only reads of `ai_pending` are denied, so the refresh gets through its earlier statements.
    // The denial ends with this scope, which lets the later refresh succeed.
    DenyStatements deny(s.store->connection(), [](int action, std::string_view table) {
      return action == SQLITE_READ && table == "ai_pending";
    });
    // Retention is one day, so the cutoff falls at kNow + 1, a millisecond after the flow's last
    // sighting. At kNow + kDay the flow would sit exactly on the cutoff and be kept.
    refreshed = engine_refresh(s, kNow + kDay + 1);
  }
  ASSERT_FALSE(refreshed.ok());
  // The full text names the denied column, which shows that the refresh stopped at the AI state
  // and not at some other statement.
  EXPECT_EQ(
      refreshed.error().text(),
      "store.sqlite: SQLite operation failed: access to ai_pending.record_json is prohibited");
  // The store's retention ran before the AI state; memory's did not.
  EXPECT_THAT(stored_flow_ids(), IsEmpty());
  // Store and memory disagree at this point: the row is gone while the flow is still in the table.
  EXPECT_EQ(s.detection->flows.size(), 1u);

  // The next refresh has no flow row left to prune, yet memory must still forget the flow, so the
  // failed refresh leaves no lasting difference between the two.
  ASSERT_TRUE(engine_refresh(s, kNow + kDay + 2).ok());
  EXPECT_EQ(s.detection->flows.size(), 0u);
}

}  // namespace
}  // namespace velk::api
