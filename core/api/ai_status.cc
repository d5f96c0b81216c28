/*
 * Turns the session's AI state into wire messages and works out when pending remote jobs next need
 * attention. ai_reply_status assembles the full status from the configuration, the stored
 * assessments, the audits and the result of ai_session_remote_wake, while the smaller converters
 * map single values and records. The session is only read here.
 */
#include "core/api/ai_status.h"

#include <algorithm>
#include <string_view>

#include "core/ai/remote_job.h"
#include "core/base/error_codes.h"
#include "core/catalog/app_lookup.h"
#include "core/catalog/catalog.h"

namespace velk::api {
namespace {

// The prompt version every request of this build is written for.
constexpr std::string_view kPromptVersion = "velk-ai-2.7";
constexpr int32_t kEvidenceQualityInferred = 3;

std::string verdict_text(ai::Verdict verdict) {
  switch (verdict) {
    case ai::Verdict::kBenign:
      return "benign";
    case ai::Verdict::kSuspicious:
      return "suspicious";
    case ai::Verdict::kUnknown:
      // Leaves the switch for the shared return, which also covers a value outside the enum.
      break;
  }
  return "unknown";
}

wire::AiAuditRecord audit_to_proto(const ai::AuditRecord& record) {
  wire::AiAuditRecord out;
  out.request_id = record.id;
  out.body = record.body;
  out.recipient = record.recipient;
  out.sent_at_unix_ms = record.sent_at;
  out.status = record.status;
  out.error_code = record.error_code;
  return out;
}

}  // namespace

int32_t ai_provider_to_proto(core::AiProvider provider) {
  return provider == core::AiProvider::kByos ? 2 : 1;
}

// The inverse of ai_provider_to_proto for 1 and 2. Any other number, 0 included, gives no
// provider, so the caller has to handle that case.
std::optional<core::AiProvider> ai_provider_from_proto(int32_t value) {
  if (value == 1) return core::AiProvider::kVelk;
  if (value == 2) return core::AiProvider::kByos;
  return std::nullopt;
}

int32_t ai_purpose_to_proto(core::AiPurpose purpose) {
  switch (purpose) {
    case core::AiPurpose::kExplanation:
      return 1;
    case core::AiPurpose::kLeads:
      return 2;
    case core::AiPurpose::kConnectionTest:
      return 3;
  }
  // Reached only by a value outside the enum; 0 is used for none of the known purposes.
  return 0;
}

wire::AiConfiguration ai_configuration_to_proto(const ai::Configuration& configuration) {
  wire::AiConfiguration out;
  out.enabled = configuration.enabled;
  out.provider = ai_provider_to_proto(configuration.provider);
  out.endpoint = configuration.endpoint;
  out.model_id = configuration.model_id;
  out.daily_case_limit = configuration.daily_case_limit;
  out.always_mask = configuration.always_mask;
  out.daily_leads_enabled = configuration.daily_leads_enabled;
  return out;
}

wire::AiAssessment ai_assessment_to_proto(const ai::StoredAssessment& stored) {
  wire::AiAssessment out;
  out.id = stored.id;
  out.finding_id = stored.finding_id;
  out.purpose = ai_purpose_to_proto(stored.purpose);
  // The restored assessment, never the redacted copy kept for samples.
  const ai::Assessment& a = stored.assessment;
  out.verdict = verdict_text(a.verdict);
  out.confidence = a.confidence;
  out.benign_explanations = a.benign_explanations;
  for (const ai::Concern& concern : a.concerns) {
    out.concerns.push_back(wire::AiConcern{concern.text, concern.evidence_refs});
  }
  out.verification_steps = a.verification_steps;
  out.requested_model = stored.model_id;
  out.prompt_version = stored.prompt_version;
  out.created_at_unix_ms = stored.created_at;
  out.expires_at_unix_ms = stored.expires_at;
  out.feedback = stored.feedback;
  // The same quality is set for every assessment, whatever its verdict or confidence.
  out.quality = kEvidenceQualityInferred;
  out.actual_model = stored.actual_model;
  return out;
}

// Recipient and model come from the request as it was prepared, but the provider is read from the
// session's present configuration.
wire::AiPreparedRequest ai_prepared_request_to_proto(const ai::PreparedRequest& request,
                                                     const ai::AiSession& session) {
  wire::AiPreparedRequest out;
  out.request_id = request.id;
  out.body = request.body;
  out.endpoint = request.recipient;
  out.provider = ai_provider_to_proto(session.metadata.configuration.provider);
  out.model_id = request.model_id;
  out.prompt_version = std::string(kPromptVersion);
  // A missing catalogue only leaves the version empty.
  if (const catalog::CatalogData* data = catalog::catalog_get())
    out.catalog_version = data->version;
  out.case_count = request.case_count;
  out.expires_at_unix_ms = request.expires_at;
  return out;
}

// Lists the sent requests whose remote job is not terminal, with the earliest time at which one of
// them is due. With AI disabled or another provider chosen, the list is empty and no time is set.
RemoteWake ai_session_remote_wake(const ai::AiSession& session) {
  RemoteWake wake;
  const ai::Configuration& configuration = session.metadata.configuration;
  if (!configuration.enabled || configuration.provider != core::AiProvider::kVelk) return wake;
  for (const ai::PendingRequest& pending : session.pending) {
    if (!pending.sent || !pending.remote_job || pending.remote_job->terminal) continue;
    const ai::RemoteJob& job = *pending.remote_job;
    wake.request_ids.push_back(pending.prepared.id);
    // A job that fails validation keeps 0, which becomes the earliest time and so makes the wake
    // due at once.
    int64_t at = 0;
    if (ai::remote_job_is_valid(job)) {
      const int64_t since = job.in_flight ? job.in_flight->until : job.created_at;
      int64_t limit = job.deadline;
      if (job.job) limit = std::min(limit, job.job->expires_at);
      // The job waits for next_at and for the end of a call in flight, but not beyond its limit.
      // With next_at 5,000, created_at 2,000, no call in flight and deadline 9,000, it is due at
      // 5,000; if the inner job expires at 4,500, it is due then.
      at = std::min(std::max(job.next_at, since), limit);
    }
    wake.wake_at = wake.wake_at ? std::min(*wake.wake_at, at) : at;
  }
  return wake;
}

ai::AiResult<wire::AiStatus> ai_reply_status(const ai::AiSession& session,
                                             const Result<std::string>& identity) {
  wire::AiStatus status;
  if (identity.ok()) {
    status.installation_id = identity.value();
  } else {
    // A failed identity is reported in its own field and the status still goes out, whereas a
    // missing catalogue fails the whole reply.
    status.installation_id_error_code = errors::core::installation_identity(identity.error()).code;
  }
  const catalog::CatalogData* data = catalog::catalog_get();
  if (data == nullptr) return ai::ai_error_from_catalog(ai::CatalogFailure::kLoadFailed);
  RemoteWake wake = ai_session_remote_wake(session);

  const ai::Metadata& metadata = session.metadata;
  status.configuration = ai_configuration_to_proto(metadata.configuration);
  // Entries are appended as they arise, so walking backwards puts the latest first; the audits
  // below follow the same order.
  for (auto it = session.assessments.rbegin(); it != session.assessments.rend(); ++it) {
    status.assessments.push_back(ai_assessment_to_proto(*it));
  }
  for (auto it = session.audits.rbegin(); it != session.audits.rend(); ++it) {
    status.audit_records.push_back(audit_to_proto(*it));
  }
  const uint32_t limit = metadata.configuration.daily_case_limit;
  status.used_cases_today = metadata.used_cases;
  // The values are unsigned, so the comparison keeps the difference from wrapping. With a limit of
  // 20 and 8 used, 12 remain; with a limit of 5 and 8 used, the result is 0.
  status.remaining_cases_today = metadata.used_cases > limit ? 0 : limit - metadata.used_cases;
  status.default_service_ready = false;
  status.catalog_version = data->version;
  const size_t count = catalog::catalog_public_app_count(*data);
  // The count is capped before the cast, since a larger size_t would otherwise lose its upper
  // bits.
  status.verified_public_app_count = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
  status.pending_remote_request_ids = std::move(wake.request_ids);
  status.remote_wake_at_unix_ms = wake.wake_at;
  return status;
}

}  // namespace velk::api
