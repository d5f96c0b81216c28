/*
 * Turns a prepare request into one or more pseudonymized AI requests, and takes in the answer that
 * comes back. A prepare call first maintains the session, then looks for an earlier answer it can
 * reuse, and only then gathers findings, flows and host candidates into case material. The
 * material is pseudonymized with the catalogue, the mask terms and the session's profiles before
 * the session prepares a request from it. Both entry points run inside run_ai_operation, which
 * loads the session, saves it and adds the status to the reply.
 */
#include "core/api/ai_prepare.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/case_builder.h"
#include "core/ai/chat_request.h"
#include "core/ai/endpoint.h"
#include "core/ai/lead_batch.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/probe_case.h"
#include "core/ai/profile_cache.h"
#include "core/ai/public_catalog.h"
#include "core/ai/public_profile_catalog.h"
#include "core/api/ai_operation.h"
#include "core/api/ai_requests.h"
#include "core/api/ai_status.h"
#include "core/api/detection_state.h"
#include "core/api/engine_findings.h"
#include "core/api/findings_evaluation.h"
#include "core/base/saturating.h"
#include "core/base/uuid.h"
#include "core/catalog/catalog.h"
#include "core/risk/flow_table.h"
#include "core/risk/host_rule_engine.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

using ai::AiErrorCode;

// These are compared with the purpose number of the incoming request, so they must keep the values
// its sender uses. A number outside the three is refused in prepare_single.
constexpr int32_t kPurposeExplanation = 1;
constexpr int32_t kPurposeLeads = 2;
constexpr int32_t kPurposeConnectionTest = 3;

// Leaves `save` alone, so what the session changed before the refusal is still written.
std::optional<Error> refuse(AiErrorCode kind) { return ai::ai_core_error(kind); }

// What every case needs besides its material: the two views of the catalogue and the terms.
struct CaseContext {
  // Both catalogue pointers are borrowed; only the mask terms belong to this struct.
  const catalog::CatalogData* data = nullptr;
  const ai::CaseCatalog* cases = nullptr;
  ai::MaskTerms terms;
};

ai::AiResult<CaseContext> case_context(const ai::Configuration& configuration) {
  CaseContext context;
  context.data = catalog::catalog_get();
  ai::AiResult<const ai::CaseCatalog*> cases = ai::ai_case_catalog();
  // Both views are required, so one missing view refuses the case before any material is
  // pseudonymized.
  if (context.data == nullptr || !cases) return AiErrorCode::kCatalogUnavailable;
  context.cases = cases.value();
  ai::AiResult<ai::MaskTerms> terms = ai::ai_mask_term_set(configuration.always_mask);
  if (!terms) return AiErrorCode::kInvalidRequest;
  context.terms = std::move(terms).value();
  return context;
}

// Profiles for the case's connections, then the pseudonymized case.
ai::AiResult<ai::BuiltCase> build_case(ai::AiSession& session, const CaseContext& context,
                                       const ai::CaseMaterial& material, int64_t now) {
  const ai::PublicProfileCatalog profiles(*context.data);
  // Comes before the table is made, because the table reads the session's profiles through a
  // pointer. The profiles sit in the session, so they are saved with it.
  ai::ai_profile_lookup_or_build(session.profiles, material.flows, profiles, context.terms, now);
  return ai::pseudonymize_case(ai::PseudonymTable(*context.cases, context.terms, &session.profiles),
                               material);
}

Result<std::vector<core::SecurityFinding>> window_findings(CoreState& state, int64_t now) {
  // The saturating subtraction keeps a very small `now` from wrapping round to a start time in the
  // far future.
  return state.store->recent_findings(saturating_sub(now, kFindingsWindowMs),
                                      kMaxPreparationFindings);
}

// Step 1 of a preparation: an earlier answer to the same finding, from the same model, prompt
// version and recipient, given after the finding was detected.
Result<std::optional<ai::StoredAssessment>> reusable_answer(CoreState& state,
                                                            const ai::AiSession& session,
                                                            const std::string& recipient,
                                                            const std::string& finding_id,
                                                            int64_t now) {
  auto findings = window_findings(state, now);
  if (!findings.ok()) return findings.error();
  auto finding = std::find_if(findings->begin(), findings->end(),
                              [&](const core::SecurityFinding& f) { return f.id == finding_id; });
  // A finding that is no longer in the window is not an error here; it only means there is no
  // answer to reuse.
  if (finding == findings->end()) return std::optional<ai::StoredAssessment>{};
  const ai::Configuration& configuration = session.metadata.configuration;
  // Points into session.assessments and is copied out at the end, so the list must not change
  // during the search.
  const ai::StoredAssessment* best = nullptr;
  for (const ai::StoredAssessment& a : session.assessments) {
    // An answer created in the same millisecond as the detection still counts; only an earlier one
    // is passed over.
    if (a.purpose != core::AiPurpose::kExplanation || a.finding_id != finding->id ||
        a.created_at < finding->detected_at_unix_ms || a.model_id != configuration.model_id ||
        a.prompt_version != ai::kPromptVersion) {
      continue;
    }
    // The assessment is matched to its recipient through the audit record with the same id. After
    // a change of endpoint, answers from the former recipient are therefore not reused.
    const bool sent_there = std::any_of(
        session.audits.begin(), session.audits.end(),
        [&](const ai::AuditRecord& r) { return r.id == a.id && r.recipient == recipient; });
    // The newest answer wins, and on equal times the later one in the list: of answers created at
    // 100, 200 and 200, the third is chosen.
    if (sent_there && (best == nullptr || a.created_at >= best->created_at)) best = &a;
  }
  if (best == nullptr) return std::optional<ai::StoredAssessment>{};
  return std::optional<ai::StoredAssessment>{*best};
}

std::optional<Error> prepare_single(CoreState& state, ai::AiSession& session, int32_t purpose,
                                    std::optional<std::string> finding_id, int64_t now,
                                    wire::AiReply& reply) {
  const ai::Configuration& configuration = session.metadata.configuration;
  // The normalized endpoint is not used further here. The call is a check that ends the
  // preparation early when the endpoint is unusable.
  ai::AiResult<std::string> recipient = ai::ai_endpoint_normalize(configuration.endpoint);
  if (!recipient) return refuse(recipient.error());
  ai::AiResult<CaseContext> context = case_context(configuration);
  if (!context) return refuse(context.error());

  ai::CaseMaterial material;
  int64_t source_expires_at = 0;
  core::AiPurpose session_purpose = core::AiPurpose::kExplanation;
  if (purpose == kPurposeConnectionTest) {
    material = ai::ai_build_probe_case(now);
    // A probe case has no finding to take its age from, so its lifetime starts at `now`.
    source_expires_at = saturating_add(now, kConnectionTestLifetimeMs);
    session_purpose = core::AiPurpose::kConnectionTest;
    // Drops an id that came with the request, so a connection test is never tied to a finding.
    finding_id.reset();
  } else if (purpose == kPurposeExplanation) {
    {
      // Pending findings are flushed first because the subject is looked up in the store; one
      // still waiting in memory would not be found. The block ends the engine's life before the
      // later steps.
      FindingsEngine engine = findings_engine_for(state);
      Status flushed = engine_flush_pending_findings(engine, now);
      if (!flushed.ok()) return flushed.error();
    }
    if (!finding_id) return refuse(AiErrorCode::kInvalidCase);
    auto findings = window_findings(state, now);
    if (!findings.ok()) return findings.error();
    auto subject =
        std::find_if(findings->begin(), findings->end(),
                     [&](const core::SecurityFinding& f) { return f.id == *finding_id; });
    if (subject == findings->end()) return refuse(AiErrorCode::kInvalidCase);
    // Counted from the detection, not from `now`, so preparing the same finding again later does
    // not extend the life of its source.
    source_expires_at = saturating_add(subject->detected_at_unix_ms, kFindingsWindowMs);
    for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(state.detection->flows)) {
      // Tested before the match, so the case holds at most the cap, filled in the flow table's
      // sorted order. Related flows after that are left out.
      if (material.flows.size() == kMaxExplanationFlows) break;
      const auto& related = subject->related_flow_ids;
      if (std::find(related.begin(), related.end(), flow->id) != related.end()) {
        material.flows.push_back(*flow);
      }
    }
    // Must follow the loop above, which reads the finding's related flow ids through a reference
    // that the move would empty.
    material.findings.push_back(std::move(*subject));
    material.mode = ai::PayloadMode::kExplain;
  } else {
    return refuse(AiErrorCode::kInvalidRequest);
  }

  ai::AiResult<ai::BuiltCase> built = build_case(session, context.value(), material, now);
  if (!built) return refuse(built.error());
  ai::AiResult<ai::PreparedRequest> prepared =
      ai_session_prepare_explanation(session, std::move(built).value(), session_purpose,
                                     std::move(finding_id), now, source_expires_at, 1);
  if (!prepared) return refuse(prepared.error());
  reply.prepared = ai_prepared_request_to_proto(prepared.value(), session);
  return std::nullopt;
}

// Refuses early where it can, then picks host candidates and flows within what is left of the
// day's case limit, packs them into cases and hands all cases to the session in one call. Findings
// are not sent as material here; they serve to choose the candidates and flows.
std::optional<Error> prepare_leads(CoreState& state, ai::AiSession& session, int64_t now,
                                   wire::AiReply& reply) {
  // The single `prepared` field repeats the first request of the batch, so the list passed in must
  // not be empty.
  const auto answer = [&](const std::vector<ai::PreparedRequest>& prepared) {
    for (const ai::PreparedRequest& p : prepared) {
      reply.prepared_batch.push_back(ai_prepared_request_to_proto(p, session));
    }
    reply.prepared = reply.prepared_batch.front();
  };
  ai::Metadata& metadata = session.metadata;
  if (metadata.configuration.enabled) {
    ai::AiResult<const ai::CaseCatalog*> catalog = ai::ai_case_catalog();
    // Stricter than a refresh, which skips the feed without a catalogue: the flow selection below
    // reads this same metadata, so the call ends instead.
    if (!catalog) return refuse(AiErrorCode::kCatalogUnavailable);
    ai_observe_flow_novelty(state.detection->flows, session, *catalog.value(), now);
  }
  ai::AiResult<std::string> recipient = ai::ai_endpoint_normalize(metadata.configuration.endpoint);
  if (!recipient) return refuse(recipient.error());
  // A batch that is still waiting is answered before the daily checks, so asking again on the same
  // day returns it rather than a budget refusal.
  std::vector<ai::PreparedRequest> waiting = ai::ai_session_current_lead_batch(session);
  if (!waiting.empty()) {
    answer(waiting);
    return std::nullopt;
  }
  // Leads must be switched on, and a budget day already marked as the last leads day gets no new
  // batch.
  if (!metadata.configuration.daily_leads_enabled ||
      metadata.last_leads_day == metadata.budget_day) {
    return refuse(AiErrorCode::kBudget);
  }
  {
    FindingsEngine engine = findings_engine_for(state);
    Status flushed = engine_flush_pending_findings(engine, now);
    if (!flushed.ok()) return flushed.error();
  }
  ai::AiResult<CaseContext> context = case_context(metadata.configuration);
  if (!context) return refuse(context.error());

  auto findings = window_findings(state, now);
  if (!findings.ok()) return findings.error();
  // Host-state findings come from the rule engine in memory, not from the store. They are added so
  // that both selections below see them too.
  for (core::SecurityFinding& f : risk::host_state_findings(state.detection->host_rules)) {
    findings->push_back(std::move(f));
  }

  std::vector<core::NetworkFlow> flows;
  for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(state.detection->flows)) {
    // The same test as in the novelty feed: a connection that was not established is no lead.
    if (flow->state == core::FlowState::kAttempted || flow->establishment_unconfirmed) continue;
    // The suppressed ids are kept as text, in groups, so the flow's id is formatted once and
    // looked for in each group.
    const std::string id = format_uuid(flow->id);
    const bool suppressed = std::any_of(state.detection->suppressed_flow_ids.begin(),
                                        state.detection->suppressed_flow_ids.end(),
                                        [&](const std::vector<std::string>& ids) {
                                          return std::find(ids.begin(), ids.end(), id) != ids.end();
                                        });
    if (!suppressed) flows.push_back(*flow);
  }

  const uint32_t limit = metadata.configuration.daily_case_limit;
  // The values are unsigned, so the comparison guards the subtraction. With a limit of 20, 5 used
  // cases leave 15, while 25 used cases leave 0 instead of a huge number.
  const size_t remaining = metadata.used_cases > limit ? 0 : limit - metadata.used_cases;
  std::vector<ai::HostCandidate> hosts;
  for (const ai::HostCandidate& candidate : session.candidates) {
    // Only candidates that are kept count towards the limit; one covered by a finding takes no
    // place.
    if (hosts.size() >= remaining) break;
    if (!ai::host_candidate_covered_by_findings(candidate, *findings)) hosts.push_back(candidate);
  }
  // Flows get what the host candidates left over: with 15 remaining and 4 hosts, at most 11 flows
  // are asked for. With no room left the count passed is 0.
  std::vector<ai::ChosenFlow> chosen =
      ai::lead_batch_select_flows(flows, *findings, metadata, *context->cases,
                                  remaining > hosts.size() ? remaining - hosts.size() : 0, now);

  std::vector<RequestCase> cases;
  size_t next_host = 0, next_flow = 0;
  // Fills one case per pass, hosts first, then flows in the places left. If the cap were 10, 12
  // hosts and 5 flows would give a case of 10 hosts and a second one of 2 hosts and 5 flows. The
  // two indexes carry over between passes, so no item is used twice.
  while (next_host < hosts.size() || next_flow < chosen.size()) {
    ai::CaseMaterial material;
    material.mode = ai::PayloadMode::kClues;
    RequestCase request_case;
    while (next_host < hosts.size() && material.candidates.size() < kMaxLeadCaseItems) {
      material.candidates.push_back(hosts[next_host++]);
    }
    // Host keys get a prefix that marks them apart from the flow keys. They are held back here and
    // appended after the flow keys, although hosts are picked first.
    std::vector<std::string> host_keys;
    for (const ai::HostCandidate& h : material.candidates) host_keys.push_back("host:" + h.id);
    while (next_flow < chosen.size() &&
           material.candidates.size() + material.flows.size() < kMaxLeadCaseItems) {
      // The index moves on only in the next statement, so the key and the flow come from the same
      // entry.
      request_case.candidate_keys.push_back(chosen[next_flow].key);
      material.flows.push_back(chosen[next_flow++].flow);
    }
    request_case.candidate_keys.insert(request_case.candidate_keys.end(), host_keys.begin(),
                                       host_keys.end());
    // The first item replaces this starting value even when its time is later than `now`; after
    // that the smallest time wins. A host seen at 500 and a flow at 300 give 300, so the case
    // expires with its oldest item.
    int64_t earliest = now;
    bool any = false;
    const auto take = [&](int64_t t) {
      earliest = any ? std::min(earliest, t) : t;
      any = true;
    };
    for (const ai::HostCandidate& h : material.candidates) take(h.observed_at);
    for (const core::NetworkFlow& f : material.flows) take(f.last_seen_unix_ms);
    request_case.source_expires_at = saturating_add(earliest, kFindingsWindowMs);
    // Counts the items inside the case, in the same unit as `remaining` above, not the number of
    // requests.
    request_case.case_count =
        static_cast<uint32_t>(material.candidates.size() + material.flows.size());
    ai::AiResult<ai::BuiltCase> built = build_case(session, context.value(), material, now);
    // One case that cannot be built refuses the whole batch. No case has been handed to the
    // session at this point.
    if (!built) return refuse(built.error());
    request_case.built = std::move(built).value();
    cases.push_back(std::move(request_case));
  }
  ai::AiResult<std::vector<ai::PreparedRequest>> prepared =
      ai_session_check_can_prepare(session, std::move(cases), now);
  if (!prepared) return refuse(prepared.error());
  answer(prepared.value());
  return std::nullopt;
}

}  // namespace

Result<wire::AiReply> engine_ai_prepare_request(CoreState& state, wire::AiPrepareRequest request,
                                                int64_t now) {
  return run_ai_operation(
      state, now,
      [&](ai::AiSession& session, wire::AiReply& reply, bool& save) -> std::optional<Error> {
        // Runs before anything reads the session, so the search for an answer and the waiting
        // batch see it as maintained at `now`.
        ai_maintain_session(session, now);
        const ai::Configuration& configuration = session.metadata.configuration;
        if (configuration.enabled && request.purpose == kPurposeExplanation && request.finding_id) {
          ai::AiResult<std::string> recipient = ai::ai_endpoint_normalize(configuration.endpoint);
          // An unusable endpoint is not reported here. The call goes on to prepare_single, which
          // normalizes it again and returns the error.
          if (recipient) {
            auto reuse =
                reusable_answer(state, session, recipient.value(), *request.finding_id, now);
            if (!reuse.ok()) {
              // The findings could not be read, so the call ends without a write, and the
              // maintenance done above is not stored either.
              save = false;
              return reuse.error();
            }
            if (*reuse) {
              // A reused answer fills only the assessment: no request is prepared, and the
              // maintained session is still saved.
              reply.assessment = ai_assessment_to_proto(**reuse);
              return std::nullopt;
            }
          }
        }
        if (request.purpose == kPurposeLeads) return prepare_leads(state, session, now, reply);
        // The id is moved out only here, after the reuse search has read it.
        return prepare_single(state, session, request.purpose, std::move(request.finding_id), now,
                              reply);
      });
}

Result<wire::AiReply> engine_ai_ingest_response(CoreState& state, wire::AiIngestResponse response,
                                                int64_t now) {
  return run_ai_operation(
      state, now, [&](ai::AiSession& session, wire::AiReply& reply, bool&) -> std::optional<Error> {
        // A view of the response's own bytes, without a copy. It stays valid because `response`
        // outlives the operation, which runs before this function returns.
        const std::string_view body(reinterpret_cast<const char*>(response.response.data()),
                                    response.response.size());
        ai::AiResult<ai::StoredAssessment> stored =
            ai_session_ingest_response(session, response.request_id, body, now);
        // A refused response still goes through the save, so changes the session made while
        // handling it are kept.
        if (!stored) return refuse(stored.error());
        reply.assessment = ai_assessment_to_proto(stored.value());
        return std::nullopt;
      });
}

}  // namespace velk::api
