#pragma once

// The AI session in memory and its upkeep. The core keeps no AI state between calls: each
// operation loads the session, runs `ai_session_maintain` with the current time, works on it
// and saves it. Maintenance rolls the budget over to a new day, ends requests that can no
// longer be sent or answered, prunes what is older than a day and keeps the lists within
// their bounds. Every sum of a time and a duration saturates.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/profile_cache.h"
#include "core/ai/stored_session_records.h"

namespace velk::ai {

// The whole AI state: the metadata row (configuration, budget, lead batch, seen pairs,
// novelty baseline, observation watermark) and the five keyed lists, each in its own order.
struct AiSession {
  Metadata metadata;
  std::vector<PendingRequest> pending;
  std::vector<AuditRecord> audits;
  std::vector<StoredAssessment> assessments;
  std::vector<HostCandidate> candidates;
  std::vector<CachedProfile> profiles;

  friend bool operator==(const AiSession&, const AiSession&) = default;
};

inline constexpr int64_t kDayMs = 86'400'000;
inline constexpr size_t kMaxSessionCandidates = 200;
inline constexpr size_t kMaxSessionSeenPairs = 4096;
inline constexpr size_t kMaxCandidateKeyBytes = 512;
// The metadata's estimated stored size that maintenance keeps it under.
inline constexpr uint64_t kMaxMetadataEstimate = 3'145'728;

// Unix milliseconds to a whole UTC day, rounded toward minus infinity (-1 ms is day -1).
int64_t ai_day_number(int64_t unix_ms);
// `t` plus `duration`, held at the largest time instead of overflowing.
int64_t ai_time_add(int64_t t, int64_t duration);

// Lets the novelty baseline drop what has left its window.
using NoveltyExpiry = std::function<void(NoveltyBaseline&, int64_t now)>;

// What maintenance reads besides the session: the public catalogue (null when it could not
// be loaded, which empties the profile cache) and the novelty window (replaceable in tests).
struct MaintenanceContext {
  const ProfileCatalog* catalog = nullptr;
  NoveltyExpiry expire_novelty = novelty_baseline_expire;
};

// Brings the session up to date with `now`; never fails and is idempotent for one time.
void ai_session_maintain(AiSession& session, int64_t now, const MaintenanceContext& context);

// Sets status and error code (or clears the code) of the first audit record with this id.
void ai_audit_set_status(std::vector<AuditRecord>& audits, std::string_view request_id,
                         std::string_view status, std::optional<std::string_view> error_code);

// Removes the request from `pending` and sets its audit record; an unknown id changes nothing.
void ai_session_end_request(AiSession& session, std::string_view request_id,
                            std::string_view status, std::optional<std::string_view> error_code);

// Records the host candidates of an inventory: each key at most once a day, at most 200
// candidates held and 4,096 keys remembered; everything is dropped while AI is disabled.
void ai_session_note_inventory(AiSession& session, std::vector<HostCandidate> candidates,
                               int64_t now, const MaintenanceContext& context);

// Copies of the unsent leads requests of the current batch, while the batch is today's.
std::vector<PreparedRequest> ai_session_current_lead_batch(const AiSession& session);

// Forgets the history: pending requests, audits, assessments, seen pairs, novelty,
// candidates and profiles; moves the observation watermark forward to `after` (never below
// 0). Configuration and budget stay.
void ai_session_clear_history(AiSession& session, int64_t after);

}  // namespace velk::ai
