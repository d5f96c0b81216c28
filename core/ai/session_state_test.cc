/*
 * Exercises session upkeep on small hand-built sessions around one fixed time, so no test depends
 * on the real clock. Most limits are probed in pairs, one record exactly at the limit and one a
 * millisecond inside it. The context argument matters: `{}` means no catalogue and the default
 * novelty expiry, while `{&catalog, {}}` supplies a catalogue and an empty function, which
 * maintenance skips.
 */
#include "core/ai/session_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velk::ai {
namespace {

// Being an hour past midnight, the offsets of a few seconds used below stay on day 20,000, and a
// test must move by hours to change the day.
constexpr int64_t kNow = 20'000 * kDayMs + 3'600'000;  // one hour into day 20,000

// Treats every host as a public domain unless a mask term matches it, and knows no labels or
// categories. Its version is the one the cached profiles in these tests carry.
class EmptyCatalog : public ProfileCatalog {
 public:
  std::string_view version() const override { return "v1"; }
  std::optional<std::string> public_app_label(std::string_view, std::string_view,
                                              const MaskTerms&) const override {
    return std::nullopt;
  }
  std::optional<std::string> app_category(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> public_domain_for(std::string_view host,
                                               const MaskTerms& terms) const override {
    if (matches_mask_term(terms, host)) return std::nullopt;
    return std::string(host);
  }
  std::optional<std::string> domain_category(std::string_view) const override {
    return std::nullopt;
  }
};

// The budget day already equals the day of `kNow`, so maintenance at `kNow` leaves the budget
// alone unless a test changes that day.
AiSession EnabledSession() {
  AiSession s;
  s.metadata = ai_metadata_default();
  s.metadata.configuration.enabled = true;
  s.metadata.configuration.provider = core::AiProvider::kByos;
  s.metadata.budget_day = ai_day_number(kNow);
  return s;
}

// The defaults give an unsent explanation request, which needs no lead batch: while AI is enabled,
// only its expiry or a remote job added by the test can end it.
PendingRequest Request(std::string id, int64_t expires_at,
                       core::AiPurpose purpose = core::AiPurpose::kExplanation, bool sent = false) {
  PendingRequest r;
  r.prepared.id = std::move(id);
  r.prepared.expires_at = expires_at;
  r.purpose = purpose;
  r.sent = sent;
  return r;
}

AuditRecord Audit(std::string id, int64_t sent_at, std::string status = "sent") {
  AuditRecord a;
  a.id = std::move(id);
  a.sent_at = sent_at;
  a.status = std::move(status);
  return a;
}

HostCandidate Candidate(std::string key, int64_t observed_at = kNow) {
  HostCandidate c;
  // The id must be built before `key` is moved from on the next line.
  c.id = "id-" + key;
  c.key = std::move(key);
  c.observed_at = observed_at;
  return c;
}

// The cases sit on both sides of midnight, before and after the epoch. The smallest time is not a
// whole number of days, so its truncated quotient must drop by one, and it must do so without
// overflowing.
TEST(SessionStateTest, DayNumbersRoundDown) {
  struct Case {
    int64_t ms;
    int64_t day;
  };
  for (const Case& c : std::vector<Case>{{-1, -1},
                                         {0, 0},
                                         {86'399'999, 0},
                                         {86'400'000, 1},
                                         {-86'400'000, -1},
                                         {-86'400'001, -2},
                                         {std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::min() / kDayMs - 1}}) {
    EXPECT_EQ(ai_day_number(c.ms), c.day) << c.ms;
  }
  // One below the maximum plus a day would overflow, so the sum is held at the maximum.
  EXPECT_EQ(ai_time_add(std::numeric_limits<int64_t>::max() - 1, kDayMs),
            std::numeric_limits<int64_t>::max());
}

TEST(SessionStateTest, BudgetRollsForwardOnly) {
  AiSession s = EnabledSession();
  s.metadata.budget_day = ai_day_number(kNow) - 3;
  s.metadata.used_cases = 7;
  ai_session_maintain(s, kNow, {});
  EXPECT_EQ(s.metadata.budget_day, ai_day_number(kNow));
  EXPECT_EQ(s.metadata.used_cases, 0u);

  // The stored day is 20,001 while today is 20,000, so the five used cases stay. Two days after
  // `kNow` is day 20,002, which is past the stored day and clears them.
  s.metadata.budget_day = ai_day_number(kNow) + 1;  // the clock was set back
  s.metadata.used_cases = 5;
  ai_session_maintain(s, kNow, {});
  EXPECT_EQ(s.metadata.used_cases, 5u);
  ai_session_maintain(s, kNow + 2 * kDayMs, {});
  EXPECT_EQ(s.metadata.used_cases, 0u);
}

// "a" expires exactly at `kNow` and goes, while "b" has one millisecond left and stays. "c" has no
// audit record, and ending it must not create one, so two records remain.
TEST(SessionStateTest, ExpiredRequestsEndAsExpired) {
  AiSession s = EnabledSession();
  s.pending = {Request("a", kNow, core::AiPurpose::kExplanation, true),
               Request("b", kNow + 1, core::AiPurpose::kExplanation, true), Request("c", kNow - 5)};
  s.audits = {Audit("a", kNow - 10), Audit("b", kNow - 10)};
  ai_session_maintain(s, kNow, {});
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].prepared.id, "b");
  ASSERT_EQ(s.audits.size(), 2u);
  EXPECT_EQ(s.audits[0].status, "expired");
  EXPECT_EQ(s.audits[0].error_code, "ai.expired");
  EXPECT_EQ(s.audits[1].status, "sent");
}

// A remote job with this deadline, bound to a job that lives until `job_expires_at` when
// one is given, every other member at its default.
RemoteJob remote_job(int64_t deadline, std::optional<int64_t> job_expires_at = std::nullopt,
                     bool terminal = false) {
  RemoteJob job;
  job.deadline = deadline;
  if (job_expires_at) job.job = BoundJob{"j", *job_expires_at, 0};
  job.terminal = terminal;
  return job;
}

// All four requests have a day left of their own, so the remote job alone decides. "t" is terminal
// before its deadline, "d" has reached its deadline, and "b" is within its deadline but its bound
// job expires now. "l" passes every check by at least a millisecond.
TEST(SessionStateTest, RemoteJobsEndWhenTheirTimeIsUp) {
  AiSession s = EnabledSession();
  PendingRequest terminal = Request("t", kNow + kDayMs);
  terminal.remote_job = remote_job(kNow + 100, std::nullopt, /*terminal=*/true);
  PendingRequest deadline = Request("d", kNow + kDayMs);
  deadline.remote_job = remote_job(kNow);
  PendingRequest bound = Request("b", kNow + kDayMs);
  bound.remote_job = remote_job(kNow + 100, kNow);
  PendingRequest live = Request("l", kNow + kDayMs);
  live.remote_job = remote_job(kNow + 100, kNow + 1);
  s.pending = {terminal, deadline, bound, live};
  ai_session_maintain(s, kNow, {});
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].prepared.id, "l");
}

// Only "cur" carries the id of today's batch. "oth" names another batch and "non" names none, so
// both end although they have a day left. "snt" has no batch id either, but it was sent and the
// batch rule no longer applies.
TEST(SessionStateTest, UnsentLeadsLiveOnlyWithTodaysBatch) {
  AiSession s = EnabledSession();
  s.metadata.lead_batch = LeadBatch{"batch-1", ai_day_number(kNow)};
  PendingRequest current = Request("cur", kNow + kDayMs, core::AiPurpose::kLeads);
  current.lead_batch_id = "batch-1";
  PendingRequest other = Request("oth", kNow + kDayMs, core::AiPurpose::kLeads);
  other.lead_batch_id = "batch-0";
  PendingRequest none = Request("non", kNow + kDayMs, core::AiPurpose::kLeads);
  PendingRequest sent = Request("snt", kNow + kDayMs, core::AiPurpose::kLeads, true);
  s.pending = {current, other, none, sent};
  ai_session_maintain(s, kNow, {});
  ASSERT_EQ(s.pending.size(), 2u);
  EXPECT_EQ(s.pending[0].prepared.id, "cur");
  EXPECT_EQ(s.pending[1].prepared.id, "snt");

  const std::vector<PreparedRequest> batch = ai_session_current_lead_batch(s);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].id, "cur");

  // A new day ends it before its own expiry.
  const int64_t tomorrow = (ai_day_number(kNow) + 1) * kDayMs;
  // Tomorrow's midnight is 23 hours after `kNow`, an hour before "cur" would expire, so it is the
  // day change that ends it.
  ai_session_maintain(s, tomorrow, {});
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].prepared.id, "snt");
  // Maintenance moved the budget day to 20,001, which no longer matches the batch of day 20,000.
  EXPECT_TRUE(ai_session_current_lead_batch(s).empty());
}

TEST(SessionStateTest, DisablingCancelsAndEmpties) {
  AiSession s = EnabledSession();
  // Neither request is due to expire, so the disabled flag is the only reason for them to go.
  s.pending = {Request("a", kNow + kDayMs, core::AiPurpose::kExplanation, true),
               Request("b", kNow + kDayMs)};
  s.audits = {Audit("a", kNow - 10)};
  s.candidates = {Candidate("k1")};
  s.profiles = {CachedProfile{"domain:x", "v1", kNow + 10, DomainProfile{"x", std::nullopt}}};
  s.metadata.seen_pairs = {{"k1", kNow}};
  s.metadata.novelty.salt = std::array<uint8_t, 32>{};
  StoredAssessment stored;
  stored.expires_at = kNow + 10;
  s.assessments = {stored};
  s.metadata.configuration.enabled = false;
  EmptyCatalog catalog;
  // The catalogue is supplied so that the empty profile cache can only come from disabling, not
  // from a failed lookup of the catalogue.
  ai_session_maintain(s, kNow, {&catalog, {}});
  EXPECT_TRUE(s.pending.empty());
  ASSERT_EQ(s.audits.size(), 1u);
  EXPECT_EQ(s.audits[0].status, "cancelled");
  EXPECT_EQ(s.audits[0].error_code, "ai.disabled");
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.profiles.empty());
  EXPECT_TRUE(s.metadata.novelty.empty());
  // Assessments and seen pairs are not cleared by disabling; they wait for their own time limits.
  EXPECT_EQ(s.assessments.size(), 1u);
  EXPECT_EQ(s.metadata.seen_pairs.size(), 1u);
}

// In each list the first record is exactly at its limit and goes, and the second is a millisecond
// inside it and stays. Audits, candidates and seen pairs add a day to a stored time, whereas
// assessments carry their own expiry.
TEST(SessionStateTest, DayOldRecordsAgeOut) {
  AiSession s = EnabledSession();
  s.audits = {Audit("old", kNow - kDayMs), Audit("young", kNow - kDayMs + 1)};
  StoredAssessment gone, kept;
  gone.id = "gone";
  gone.expires_at = kNow;
  kept.id = "kept";
  kept.expires_at = kNow + 1;
  s.assessments = {gone, kept};
  s.candidates = {Candidate("old", kNow - kDayMs), Candidate("young", kNow - kDayMs + 1)};
  s.metadata.seen_pairs = {{"old", kNow - kDayMs}, {"young", kNow - kDayMs + 1}};
  ai_session_maintain(s, kNow, {});
  ASSERT_EQ(s.audits.size(), 1u);
  EXPECT_EQ(s.audits[0].id, "young");
  ASSERT_EQ(s.assessments.size(), 1u);
  EXPECT_EQ(s.assessments[0].id, "kept");
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].key, "young");
  EXPECT_EQ(s.metadata.seen_pairs.size(), 1u);
  EXPECT_TRUE(s.metadata.seen_pairs.contains("young"));
}

TEST(SessionStateTest, ProfilesPrunedOrDroppedWithoutCatalogueOrTerms) {
  EmptyCatalog catalog;
  auto make = [] {
    AiSession s = EnabledSession();
    // One more than the 2,048 profiles the cache holds after pruning, so a single removal shows
    // which end gives way.
    for (int i = 0; i < 2049; ++i) {
      const std::string d = "d" + std::to_string(i) + ".example";
      s.profiles.push_back(CachedProfile{"domain:" + d, "v1", kNow + 10, DomainProfile{d, {}}});
    }
    return s;
  };
  AiSession s = make();
  ai_session_maintain(s, kNow, {&catalog, {}});
  ASSERT_EQ(s.profiles.size(), 2048u);
  // The profile at the front, d0, was dropped to make room.
  EXPECT_EQ(s.profiles.front().key, "domain:d1.example");

  s = make();
  ai_session_maintain(s, kNow, {});  // no catalogue
  EXPECT_TRUE(s.profiles.empty());

  s = make();
  s.metadata.configuration.always_mask = {"   "};  // a refused term list
  ai_session_maintain(s, kNow, {&catalog, {}});
  EXPECT_TRUE(s.profiles.empty());

  s = make();
  // The term differs from the domain in case and must still match. With d7 gone exactly 2,048
  // remain, so d0 is not pushed out and d8 moves up to index 7.
  s.metadata.configuration.always_mask = {"D7.EXAMPLE"};
  ai_session_maintain(s, kNow, {&catalog, {}});
  // The masked one goes; the other 2,048 fit and keep their order.
  ASSERT_EQ(s.profiles.size(), 2048u);
  EXPECT_EQ(s.profiles.front().key, "domain:d0.example");
  EXPECT_EQ(s.profiles[7].key, "domain:d8.example");
}

// The counting function replaces the default expiry. Once AI is disabled, maintenance resets the
// baseline instead of expiring it, so the count stays at one.
TEST(SessionStateTest, NoveltyWindowRunsOnlyWhileEnabled) {
  AiSession s = EnabledSession();
  int calls = 0;
  MaintenanceContext context{nullptr, [&](NoveltyBaseline&, int64_t now) {
                               EXPECT_EQ(now, kNow);
                               ++calls;
                             }};
  ai_session_maintain(s, kNow, context);
  EXPECT_EQ(calls, 1);
  s.metadata.configuration.enabled = false;
  ai_session_maintain(s, kNow, context);
  EXPECT_EQ(calls, 1);
}

TEST(SessionStateTest, NoveltyWindowByDefault) {
  AiSession s = EnabledSession();
  s.metadata.novelty.salt = std::array<uint8_t, 32>{};
  const std::string old_key(64, 'a');
  const std::string recent_key(64, 'b');
  s.metadata.novelty.entries = {{old_key, ai_day_number(kNow) - 40},
                                {recent_key, ai_day_number(kNow)}};
  // The default context runs the real expiry here: an entry 40 days old has left the window, and
  // today's stays.
  ai_session_maintain(s, kNow, {});
  EXPECT_FALSE(s.metadata.novelty.entries.contains(old_key));
  EXPECT_TRUE(s.metadata.novelty.entries.contains(recent_key));
  ai_session_clear_history(s, 0);
  EXPECT_TRUE(s.metadata.novelty.empty());
}

TEST(SessionStateTest, MetadataSizeBoundDropsOldestSeenKeys) {
  AiSession s = EnabledSession();
  // 6 * 500 + 32 = 3,032 per key: 1,037 keys fit under 3,145,728, 1,038 do not.
  for (int i = 0; i < 1038; ++i) {
    std::string key(500, 'k');
    // Overwrites the first four bytes, so each key keeps its 500 bytes and the keys sort in the
    // order of `i`.
    key.replace(0, 4, std::to_string(1000 + i));
    // Two keys share the oldest time; the first in key order goes.
    s.metadata.seen_pairs[key] = kNow - (i < 2 ? 5000 : 1000);
  }
  // All keys are only seconds old, so age removes none of them and any loss is due to size.
  ai_session_maintain(s, kNow, {});
  EXPECT_EQ(s.metadata.seen_pairs.size(), 1037u);
  EXPECT_FALSE(s.metadata.seen_pairs.contains("1000" + std::string(496, 'k')));
  EXPECT_TRUE(s.metadata.seen_pairs.contains("1001" + std::string(496, 'k')));

  // The mask entries count as stored, repeats and blanks included: 6 * 10 + 8 each.
  s.metadata.configuration.always_mask.assign(46, "  Term    ");
  // The 1,037 keys take 3,144,184 and the 46 entries add 46 * 68 = 3,128, which passes the limit
  // by 1,584, so one key goes. Counted once, or trimmed to four bytes each (46 * 32 = 1,472), the
  // entries would still have fitted.
  ai_session_maintain(s, kNow, {});
  EXPECT_EQ(s.metadata.seen_pairs.size(), 1036u);
}

TEST(SessionStateTest, EndRequestAndAuditStatus) {
  AiSession s = EnabledSession();
  s.pending = {Request("a", kNow + 10), Request("b", kNow + 10)};
  // Two records share an id to show that only the first one is changed.
  s.audits = {Audit("a", kNow), Audit("a", kNow, "sent")};
  s.audits[0].error_code = "ai.transport";
  const AiSession before = s;
  ai_session_end_request(s, "zzz", "failed", std::nullopt);
  EXPECT_EQ(s, before);
  // The id passed in belongs to the very request being removed, so this relies on the callee
  // copying it before it erases.
  ai_session_end_request(s, s.pending[0].prepared.id, "cancelled", std::nullopt);
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].prepared.id, "b");
  EXPECT_EQ(s.audits[0].status, "cancelled");
  EXPECT_EQ(s.audits[0].error_code, std::nullopt);
  EXPECT_EQ(s.audits[1].status, "sent");
  // Works on the audit list alone: no pending request with this id is left by now.
  ai_audit_set_status(s.audits, "a", "failed", "ai.transport");
  EXPECT_EQ(s.audits[0].error_code, "ai.transport");
}

TEST(SessionStateTest, NoteInventoryBounds) {
  AiSession s = EnabledSession();
  for (int i = 0; i < 190; ++i) {
    s.candidates.push_back(Candidate("old" + std::to_string(i)));
    s.metadata.seen_pairs["old" + std::to_string(i)] = kNow;
  }
  std::vector<HostCandidate> incoming;
  // One byte over the key limit, then a key already seen, then a key of exactly 512 bytes; only
  // the last of these is taken.
  incoming.push_back(Candidate(std::string(513, 'x')));
  incoming.push_back(Candidate("old3"));
  incoming.push_back(Candidate(std::string(512, 'y')));
  for (int i = 0; i < 250; ++i) incoming.push_back(Candidate("new" + std::to_string(i)));
  ai_session_note_inventory(s, incoming, kNow, {});
  // Ten places were free: the 512-byte key takes the first and new0 to new8 the other nine. The
  // rest are neither held nor remembered, so a later inventory can still offer them.
  ASSERT_EQ(s.candidates.size(), 200u);
  EXPECT_EQ(s.candidates[190].key, std::string(512, 'y'));
  EXPECT_EQ(s.candidates[191].key, "new0");
  EXPECT_EQ(s.candidates[199].key, "new8");
  EXPECT_FALSE(s.metadata.seen_pairs.contains(std::string(513, 'x')));
  EXPECT_EQ(s.metadata.seen_pairs.size(), 200u);

  // Seen-pair capacity stops it too.
  AiSession full = EnabledSession();
  // These short keys are fresh and far below the metadata size limit, so the first maintenance
  // pass frees no room and the count limit stops the loop at once.
  for (int i = 0; i < 4096; ++i) full.metadata.seen_pairs["s" + std::to_string(i)] = kNow;
  ai_session_note_inventory(full, {Candidate("fresh")}, kNow, {});
  EXPECT_TRUE(full.candidates.empty());

  AiSession off = EnabledSession();
  off.metadata.configuration.enabled = false;
  ai_session_note_inventory(off, {Candidate("k")}, kNow, {});
  EXPECT_TRUE(off.candidates.empty());
  // Nothing is remembered while disabled, so "k" would still count as new after AI is enabled.
  EXPECT_TRUE(off.metadata.seen_pairs.empty());
}

TEST(SessionStateTest, SeenKeyTakenAgainAfterADay) {
  AiSession s = EnabledSession();
  ai_session_note_inventory(s, {Candidate("k", kNow)}, kNow, {});
  ASSERT_EQ(s.candidates.size(), 1u);
  // Emptying the list does not forget the key: `seen_pairs` still holds it, so it is refused a
  // millisecond before the day is over. At exactly one day the maintenance pass at the start drops
  // the key, and it is taken again.
  s.candidates.clear();  // consumed by a leads request
  ai_session_note_inventory(s, {Candidate("k", kNow + kDayMs - 1)}, kNow + kDayMs - 1, {});
  EXPECT_TRUE(s.candidates.empty());
  ai_session_note_inventory(s, {Candidate("k", kNow + kDayMs)}, kNow + kDayMs, {});
  EXPECT_EQ(s.candidates.size(), 1u);
}

TEST(SessionStateTest, ClearHistory) {
  AiSession s = EnabledSession();
  s.pending = {Request("a", kNow + 10)};
  s.audits = {Audit("a", kNow)};
  s.candidates = {Candidate("k")};
  s.metadata.seen_pairs = {{"k", kNow}};
  s.metadata.used_cases = 4;
  s.metadata.network_observations_after = 500;
  // An earlier time must not pull the watermark back from 500, and the used cases stay, so
  // clearing history does not refill the budget.
  ai_session_clear_history(s, 100);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_TRUE(s.audits.empty());
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.metadata.seen_pairs.empty());
  EXPECT_EQ(s.metadata.used_cases, 4u);
  EXPECT_EQ(s.metadata.network_observations_after, 500);
  ai_session_clear_history(s, 900);
  EXPECT_EQ(s.metadata.network_observations_after, 900);

  AiSession fresh = EnabledSession();
  // With no watermark stored, a negative time gives 0 rather than -7.
  ai_session_clear_history(fresh, -7);
  EXPECT_EQ(fresh.metadata.network_observations_after, 0);
}

}  // namespace
}  // namespace velk::ai
