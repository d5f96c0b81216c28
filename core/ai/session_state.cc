/*
 * Keeps an AI session within its time, size and day limits by changing the struct it is given;
 * nothing here loads or saves it. Maintenance settles novelty and profiles, ends dead requests
 * together with their audit records, ages out old records, bounds the metadata and then rolls the
 * budget day. Noting an inventory runs that pass before adding, to free room, and again
 * afterwards, to restore the bounds. The lead batch query reads no clock: it trusts the budget day
 * that maintenance last set.
 */
#include "core/ai/session_state.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/ai/endpoint.h"
#include "core/base/saturating.h"

namespace velk::ai {
namespace {

// One reason is enough, and every time limit is inclusive: a request whose `expires_at` equals
// `now` has already ended.
bool request_has_ended(const PendingRequest& request, const Metadata& metadata, int64_t now,
                       int64_t today) {
  if (request.prepared.expires_at <= now) return true;
  if (request.remote_job) {
    const RemoteJob& job = *request.remote_job;
    if (job.terminal || now >= job.deadline) return true;
    if (job.job && now >= job.job->expires_at) return true;
  }
  // Unsent leads also depend on the batch: with a batch of day 20,000 they end on day 20,001,
  // whatever their own expiry. Sent ones are left to the time checks above.
  if (request.purpose == core::AiPurpose::kLeads && !request.sent) {
    const std::optional<LeadBatch>& batch = metadata.lead_batch;
    if (!batch || batch->day != today || !request.lead_batch_id ||
        *request.lead_batch_id != batch->id) {
      return true;
    }
  }
  return false;
}

// A 500-byte seen key counts as 6 * 500 + 32 = 3,032. Saturation keeps a huge size from wrapping
// round to a small estimate.
uint64_t entry_estimate(size_t bytes, uint64_t overhead) {
  return saturating_add(saturating_mul(uint64_t{bytes}, uint64_t{6}), overhead);
}

// Keeps the metadata's stored size bounded without writing it: every byte of a mask entry
// (as the user stored it) or a seen key is counted as if it needed a six-byte escape.
void bound_metadata_size(Metadata& metadata) {
  uint64_t estimate = 0;
  for (const std::string& term : metadata.configuration.always_mask) {
    estimate = saturating_add(estimate, entry_estimate(term.size(), 8));
  }
  for (const auto& [key, time] : metadata.seen_pairs) {
    estimate = saturating_add(estimate, entry_estimate(key.size(), 32));
  }
  if (estimate <= kMaxMetadataEstimate) return;
  // Oldest first; among equal times the first in key order.
  std::vector<std::pair<int64_t, const std::string*>> order;
  order.reserve(metadata.seen_pairs.size());
  for (const auto& [key, time] : metadata.seen_pairs) order.emplace_back(time, &key);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // `order` points at keys inside the map, so the doomed ones are copied and erased only after the
  // walk. Mask entries are not dropped: if they alone exceed the limit, every seen key goes.
  std::vector<std::string> doomed;
  for (const auto& [time, key] : order) {
    if (estimate <= kMaxMetadataEstimate) break;
    estimate -= std::min(estimate, entry_estimate(key->size(), 32));
    doomed.push_back(*key);
  }
  for (const std::string& key : doomed) metadata.seen_pairs.erase(key);
}

}  // namespace

int64_t ai_day_number(int64_t unix_ms) {
  int64_t day = unix_ms / kDayMs;
  // Division truncates toward zero, so -1 ms gives 0 with a negative remainder and must step down
  // to -1; exactly -86,400,000 has no remainder and stays -1.
  if (unix_ms % kDayMs < 0) --day;
  return day;
}

int64_t ai_time_add(int64_t t, int64_t duration) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The limit is moved to the other side of the comparison so that the test itself cannot
  // overflow.
  if (duration > 0 && t > kMax - duration) return kMax;
  if (duration < 0 && t < kMin - duration) return kMin;
  return t + duration;
}

void ai_session_maintain(AiSession& session, int64_t now, const MaintenanceContext& context) {
  Metadata& metadata = session.metadata;
  const bool enabled = metadata.configuration.enabled;

  // 1. Novelty and profiles.
  if (!enabled) {
    novelty_baseline_reset(metadata.novelty);
    session.profiles.clear();
  } else {
    if (context.expire_novelty) context.expire_novelty(metadata.novelty, now);
    AiResult<MaskTerms> terms = ai_mask_term_set(metadata.configuration.always_mask);
    // Without a catalogue or an accepted term list the cached profiles cannot be checked, so all
    // of them go.
    if (context.catalog == nullptr || !terms) {
      session.profiles.clear();
    } else {
      ai_profiles_prune(session.profiles, *context.catalog, now, terms.value());
    }
  }

  // 2-4. Requests that can no longer be sent or answered.
  const int64_t today = ai_day_number(now);
  // Ids are collected first because ending a request erases from `pending`, which would invalidate
  // this loop.
  std::vector<std::string> ended;
  for (const PendingRequest& request : session.pending) {
    if (!enabled || request_has_ended(request, metadata, now, today)) {
      ended.push_back(request.prepared.id);
    }
  }
  for (const std::string& id : ended) {
    // Disabling wins over expiry: a request that is also past its time is recorded as cancelled.
    if (enabled) {
      ai_session_end_request(session, id, "expired", ai_error_code(AiErrorCode::kExpired));
    } else {
      ai_session_end_request(session, id, "cancelled", ai_error_code(AiErrorCode::kDisabled));
    }
  }

  // 5-8. What is a day old.
  std::erase_if(session.audits, [&](const AuditRecord& audit) {
    // Exactly one day old is already too old. The saturating sum keeps a far-future time from
    // wrapping into the past.
    return ai_time_add(audit.sent_at, kDayMs) <= now;
  });
  std::erase_if(session.assessments,
                [&](const StoredAssessment& stored) { return stored.expires_at <= now; });
  if (!enabled) {
    session.candidates.clear();
  } else {
    std::erase_if(session.candidates, [&](const HostCandidate& candidate) {
      return ai_time_add(candidate.observed_at, kDayMs) <= now;
    });
  }
  // Seen pairs outlive disabling and leave only by age here, so switching AI off and on does not
  // make the same keys new again.
  std::erase_if(metadata.seen_pairs,
                [&](const auto& entry) { return ai_time_add(entry.second, kDayMs) <= now; });

  // 9. Size bound.
  bound_metadata_size(metadata);

  // 10. Budget roll-over; a clock set back does not reset the budget.
  if (metadata.budget_day < today) {
    metadata.budget_day = today;
    metadata.used_cases = 0;
  }
}

void ai_audit_set_status(std::vector<AuditRecord>& audits, std::string_view request_id,
                         std::string_view status, std::optional<std::string_view> error_code) {
  for (AuditRecord& audit : audits) {
    if (audit.id != request_id) continue;
    audit.status = std::string(status);
    audit.error_code =
        error_code ? std::optional<std::string>(std::string(*error_code)) : std::nullopt;
    return;
  }
}

void ai_session_end_request(AiSession& session, std::string_view request_id,
                            std::string_view status, std::optional<std::string_view> error_code) {
  // The id may be a view into the request about to be removed.
  const std::string id(request_id);
  // Every request with this id goes, but only the first matching audit record is updated.
  std::erase_if(session.pending,
                [&](const PendingRequest& request) { return request.prepared.id == id; });
  ai_audit_set_status(session.audits, id, status, error_code);
}

void ai_session_note_inventory(AiSession& session, std::vector<HostCandidate> candidates,
                               int64_t now, const MaintenanceContext& context) {
  ai_session_maintain(session, now, context);
  if (!session.metadata.configuration.enabled) return;
  auto& seen = session.metadata.seen_pairs;
  for (HostCandidate& candidate : candidates) {
    if (session.candidates.size() >= kMaxSessionCandidates || seen.size() >= kMaxSessionSeenPairs) {
      break;
    }
    // Skipped candidates use up no room. As `seen` grows inside the loop, a key repeated within
    // one inventory is also caught.
    if (candidate.key.size() > kMaxCandidateKeyBytes || seen.contains(candidate.key)) continue;
    // The key is copied before the candidate is moved, and its day runs from `now`, not from
    // `observed_at`.
    seen.emplace(candidate.key, now);
    session.candidates.push_back(std::move(candidate));
  }
  ai_session_maintain(session, now, context);
}

std::vector<PreparedRequest> ai_session_current_lead_batch(const AiSession& session) {
  std::vector<PreparedRequest> out;
  const std::optional<LeadBatch>& batch = session.metadata.lead_batch;
  // Compares with the stored budget day, so the session must have been maintained for the current
  // time first.
  if (!batch || batch->day != session.metadata.budget_day) return out;
  for (const PendingRequest& request : session.pending) {
    if (!request.sent && request.purpose == core::AiPurpose::kLeads &&
        request.lead_batch_id == batch->id) {
      out.push_back(request.prepared);
    }
  }
  return out;
}

void ai_session_clear_history(AiSession& session, int64_t after) {
  session.pending.clear();
  session.audits.clear();
  session.assessments.clear();
  session.metadata.seen_pairs.clear();
  novelty_baseline_reset(session.metadata.novelty);
  // The watermark only moves forward: 500 with `after` 100 stays 500, and an unset one with -7
  // becomes 0.
  const int64_t watermark =
      std::max(session.metadata.network_observations_after.value_or(0), after);
  session.metadata.network_observations_after = std::max<int64_t>(watermark, 0);
  session.candidates.clear();
  session.profiles.clear();
}

}  // namespace velk::ai
