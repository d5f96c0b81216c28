/*
 * Moves AI requests through three lists of the session: creation puts a PendingRequest into
 * pending, sending marks it sent and appends an AuditRecord, and ingestion removes it and appends
 * a StoredAssessment under the same id. Ingestion refuses a request that was not sent, so the
 * order is create, send, ingest. The functions that change the session call ai_maintain_session
 * before they look at its lists. Daily cases are tested when a lead batch is prepared but charged
 * only as its requests are sent.
 */
#include "core/api/ai_requests.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/ai/answer_check.h"
#include "core/ai/answer_document.h"
#include "core/ai/canonical_uuid.h"
#include "core/ai/case_document.h"
#include "core/ai/chat_request.h"
#include "core/ai/endpoint.h"
#include "core/ai/json_value.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_catalog.h"
#include "core/ai/validate.h"
#include "core/api/ai_operation.h"
#include "core/base/saturating.h"
#include "core/records/json_reader.h"

namespace velk::api {
namespace {

using ai::AiErrorCode;

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// The capacity test with `adding` new requests counted as pending.
bool has_room(const ai::AiSession& session, size_t adding) {
  // Pending requests count against both histories too, because a pending request may yet add an
  // audit when sent and an assessment when answered. With 250 audits and 6 pending requests,
  // adding 1 gives 257, over the limit of 256, and is refused.
  const size_t pending = session.pending.size() + adding;
  return pending <= kMaxPendingRequests &&
         session.audits.size() + pending <= kMaxRequestsWithHistory &&
         session.assessments.size() + pending <= kMaxRequestsWithHistory;
}

// The pointer leads into session.pending, so it holds only until that vector grows or loses an
// element. Null means no request with this id is pending.
ai::PendingRequest* find_pending(ai::AiSession& session, std::string_view id) {
  for (ai::PendingRequest& request : session.pending) {
    if (request.prepared.id == id) return &request;
  }
  return nullptr;
}

// The stored case written again and validated against the current catalogue.
ai::AiResult<ai::ValidatedCase> revalidate(const ai::Payload& payload) {
  // Sending, ingestion and export all come through here, so a stored case that the catalogue no
  // longer admits fails at whichever of them comes next.
  ai::AiResult<const ai::CaseCatalog*> catalog = ai::ai_case_catalog();
  if (!catalog) return catalog.error();
  return ai::ai_wire_payload_to_validated_json(payload, *catalog.value());
}

}  // namespace

// Capacities and the daily budget are left to the callers, which also append the result to the
// pending list. The body is built before the request is filled in, so nothing after that point
// returns an error.
ai::AiResult<ai::PendingRequest> ai_session_create_request(
    const ai::AiSession& session, RequestCase request_case, core::AiPurpose purpose,
    std::optional<std::string> finding_id, int64_t now, std::optional<std::string> lead_batch_id) {
  const ai::Configuration& configuration = session.metadata.configuration;
  if (!configuration.enabled) return AiErrorCode::kDisabled;
  if (configuration.provider == core::AiProvider::kVelk) return AiErrorCode::kServiceUnavailable;
  ai::AiResult<std::string> recipient = ai::ai_endpoint_normalize(configuration.endpoint);
  if (!recipient) return recipient.error();
  if (request_case.case_count < 1 || request_case.case_count > kMaxCaseCount) {
    return AiErrorCode::kInvalidCase;
  }
  if (request_case.source_expires_at <= now) return AiErrorCode::kExpired;
  const int64_t lifetime =
      purpose == core::AiPurpose::kLeads ? kLeadsLifetimeMs : kRequestLifetimeMs;
  ai::AiResult<std::string> body =
      ai::ai_wire_build_chat_request(configuration, request_case.built.text);
  if (!body) return body.error();

  ai::PendingRequest request;
  request.prepared.id = ai::new_canonical_uuid();
  request.prepared.body.assign(body->begin(), body->end());
  request.prepared.recipient = std::move(recipient).value();
  request.prepared.model_id = configuration.model_id;
  // A request does not outlive the data it was built from. An explanation prepared at 1,000,000
  // would last until 1,600,000, but if its source expires at 1,200,000 it ends there. A lead
  // request gets 30 minutes instead of 10.
  request.prepared.expires_at =
      std::min(ai::ai_time_add(now, lifetime), request_case.source_expires_at);
  request.prepared.case_count = request_case.case_count;
  request.purpose = purpose;
  request.finding_id = std::move(finding_id);
  // The body was built from this case above, so its parts can be moved out only now. The payload
  // is kept to rebuild the body at sending, the originals to restore the answer at ingestion.
  request.payload = std::move(request_case.built.payload);
  request.originals = {request_case.built.originals.begin(), request_case.built.originals.end()};
  request.sent = false;
  request.candidate_keys = std::move(request_case.candidate_keys);
  request.lead_batch_id = std::move(lead_batch_id);
  return request;
}

// Passes no candidate keys and no batch id, so sending such a request forgets no candidates. The
// daily case budget is not consulted here, and ai_session_begin_send charges it only for the leads
// purpose.
ai::AiResult<ai::PreparedRequest> ai_session_prepare_explanation(
    ai::AiSession& session, ai::BuiltCase built, core::AiPurpose purpose,
    std::optional<std::string> finding_id, int64_t now, int64_t source_expires_at,
    uint32_t case_count) {
  ai_maintain_session(session, now);
  RequestCase request_case{std::move(built), {}, source_expires_at, case_count};
  if (!has_room(session, 1)) return AiErrorCode::kBudget;
  ai::AiResult<ai::PendingRequest> created = ai_session_create_request(
      session, std::move(request_case), purpose, std::move(finding_id), now, std::nullopt);
  if (!created) return created.error();
  session.pending.push_back(std::move(created).value());
  // The caller gets a copy; the stored request stays as the reference that the rebuilt body is
  // compared with at sending.
  return session.pending.back().prepared;
}

// Creates and queues the batch as well as testing whether it may be made. The requests are built
// in a local list and reach the session only when every one of them succeeded.
ai::AiResult<std::vector<ai::PreparedRequest>> ai_session_check_can_prepare(
    ai::AiSession& session, std::vector<RequestCase> cases, int64_t now) {
  ai_maintain_session(session, now);
  const ai::Metadata& metadata = session.metadata;
  const ai::Configuration& configuration = metadata.configuration;
  if (!configuration.enabled) return AiErrorCode::kDisabled;
  if (configuration.provider == core::AiProvider::kVelk) return AiErrorCode::kServiceUnavailable;
  ai::AiResult<std::string> endpoint = ai::ai_endpoint_normalize(configuration.endpoint);
  if (!endpoint) return endpoint.error();
  if (cases.empty()) return AiErrorCode::kInvalidCase;
  uint32_t total = 0;
  for (const RequestCase& c : cases) {
    // Subtracting first keeps the sum from wrapping: at a total of 4,294,967,290 only 5 more fit,
    // so a count of 6 is refused. The range of 1 to 20 for one case is tested later, in
    // ai_session_create_request.
    if (c.case_count > kU32Max - total) return AiErrorCode::kBudget;
    total += c.case_count;
  }
  if (!configuration.daily_leads_enabled) return AiErrorCode::kBudget;
  // Sending the first request of a batch sets last_leads_day, which closes the day for new
  // batches. The rest of that batch can still go out, since sending does not test this field.
  if (metadata.last_leads_day == metadata.budget_day) return AiErrorCode::kBudget;
  // An unsent request of today's batch blocks a second batch, because a new batch id would leave
  // the older requests unsendable.
  if (metadata.lead_batch && metadata.lead_batch->day == metadata.budget_day) {
    for (const ai::PendingRequest& request : session.pending) {
      if (!request.sent && request.purpose == core::AiPurpose::kLeads &&
          request.lead_batch_id == metadata.lead_batch->id) {
        return AiErrorCode::kBudget;
      }
    }
  }
  // The total is tested here but not charged. With 15 cases used and a limit of 20, a batch of 5
  // passes, while one of 6 gives 21 and is refused as a whole.
  if (saturating_add(metadata.used_cases, total) > configuration.daily_case_limit) {
    return AiErrorCode::kBudget;
  }
  if (!has_room(session, cases.size())) return AiErrorCode::kBudget;

  const std::string batch_id = ai::new_canonical_uuid();
  std::vector<ai::PendingRequest> created;
  created.reserve(cases.size());
  for (RequestCase& c : cases) {
    ai::AiResult<ai::PendingRequest> request = ai_session_create_request(
        session, std::move(c), core::AiPurpose::kLeads, std::nullopt, now, batch_id);
    // Nothing of a failed batch stays: the list and the batch are changed only below.
    if (!request) return request.error();
    created.push_back(std::move(request).value());
  }
  std::vector<ai::PreparedRequest> prepared;
  prepared.reserve(created.size());
  // These copies have to be made before the last loop moves the requests into the session.
  for (const ai::PendingRequest& request : created) prepared.push_back(request.prepared);
  // Sending accepts only lead requests with this batch id and day, so storing it retires any
  // unsent ones of an earlier batch.
  session.metadata.lead_batch = ai::LeadBatch{batch_id, session.metadata.budget_day};
  for (ai::PendingRequest& request : created) session.pending.push_back(std::move(request));
  return prepared;
}

// A refusal leaves the request pending and unsent. After the budget test nothing returns an error,
// so the charge, the sent flag, the forgotten candidates and the audit record come together.
ai::AiResult<ai::PreparedRequest> ai_session_begin_send(ai::AiSession& session,
                                                        std::string_view request_id, int64_t now) {
  ai_maintain_session(session, now);
  ai::Metadata& metadata = session.metadata;
  const ai::Configuration& configuration = metadata.configuration;
  if (!configuration.enabled) return AiErrorCode::kDisabled;
  if (configuration.provider == core::AiProvider::kVelk) return AiErrorCode::kServiceUnavailable;
  ai::AiResult<std::string> recipient = ai::ai_endpoint_normalize(configuration.endpoint);
  if (!recipient) return recipient.error();
  ai::PendingRequest* request = find_pending(session, request_id);
  if (request == nullptr) return AiErrorCode::kExpired;
  ai::AiResult<ai::ValidatedCase> validated = revalidate(request->payload);
  if (!validated) return validated.error();
  // A second call for the same id is refused here at the latest, so a request is charged and
  // audited once.
  if (request->sent) return AiErrorCode::kInvalidRequest;
  ai::AiResult<std::string> body = ai::ai_wire_build_chat_request(configuration, validated->text);
  if (!body) return body.error();
  // What leaves the machine is exactly what the user was shown and the audit record keeps.
  const std::vector<uint8_t>& stored = request->prepared.body;
  // Body and recipient are derived anew, so a change of configuration or catalogue that alters
  // either of them since preparation makes the request unsendable.
  if (!std::equal(body->begin(), body->end(), stored.begin(), stored.end()) ||
      recipient.value() != request->prepared.recipient) {
    return AiErrorCode::kInvalidRequest;
  }
  if (request->purpose == core::AiPurpose::kLeads) {
    // The budget is tested again because the day, the limit or the batch may have changed since
    // preparation. With 18 cases used and a limit of 20, a request for 3 gives 21 and is refused
    // before anything is charged.
    const uint32_t used = saturating_add(metadata.used_cases, request->prepared.case_count);
    if (!configuration.daily_leads_enabled || used > configuration.daily_case_limit ||
        !metadata.lead_batch || metadata.lead_batch->day != metadata.budget_day ||
        request->lead_batch_id != metadata.lead_batch->id) {
      return AiErrorCode::kBudget;
    }
    // The charge falls at the hand-over, and a failed answer does not give the cases back.
    metadata.used_cases = used;
    metadata.last_leads_day = metadata.budget_day;
  }
  request->sent = true;
  // Candidates are dropped only on sending, so a request that is never sent leaves them in place.
  // The key host:abc removes the host candidate with id abc; a key without the prefix goes to the
  // novelty digest whole.
  for (const std::string& key : request->candidate_keys) {
    constexpr std::string_view kHost = "host:";
    if (key.starts_with(kHost)) {
      const std::string_view id = std::string_view(key).substr(kHost.size());
      std::erase_if(session.candidates,
                    [&](const ai::HostCandidate& candidate) { return candidate.id == id; });
    } else {
      ai::novelty_forget_candidate(metadata.novelty, key);
    }
  }
  // The audit holds its own copy of the body because ingestion erases the pending request.
  // Ingestion later finds this record by id to set its final status.
  ai::AuditRecord audit;
  audit.id = request->prepared.id;
  audit.body = request->prepared.body;
  audit.recipient = std::move(recipient).value();
  audit.sent_at = now;
  audit.status = "sent";
  session.audits.push_back(std::move(audit));
  return request->prepared;
}

// Reads the reply in one pass and mostly just notes what it sees; the shape is judged after the
// whole document has been read. Keys not named here are skipped, so additional fields do not
// matter.
ai::AiResult<std::string> ai_chat_answer_content(std::string_view body) {
  // A missing key reads as null, as does an explicit null.
  size_t choices = 0;
  bool choices_is_array = false;
  std::optional<std::string> finish_reason, role, content;
  bool tool_calls = false, function_call = false, refusal = false;
  bool bad_type = false;

  // Reads a text where one is wanted; anything else but null is marked and skipped.
  const auto text = [&](records::ValueReader& r, std::optional<std::string>& out) -> Status {
    bool is_null = false;
    VELK_RETURN_IF_ERROR(r.read_null(is_null));
    if (is_null) return Status::Ok();
    records::ValueStart start;
    VELK_RETURN_IF_ERROR(r.peek_value_start(start));
    if (start != records::ValueStart::kOther) {
      bad_type = true;
      return r.skip_value();
    }
    std::string value;
    Status read = r.read_string(value);
    if (!read.ok()) {
      bad_type = true;  // a number or a boolean where a text belongs
      // Returning Ok does not let the wrong type through: bad_type is never reset, so the reply is
      // refused at the end in any case.
      return Status::Ok();
    }
    out = std::move(value);
    return Status::Ok();
  };
  // Presence counts, not content: an empty tool_calls list or a refusal of false sets the flag and
  // gets the reply refused.
  const auto present = [&](records::ValueReader& r, bool& out) -> Status {
    bool is_null = false;
    VELK_RETURN_IF_ERROR(r.read_null(is_null));
    if (is_null) return Status::Ok();
    out = true;
    return r.skip_value();
  };
  const auto message = [&](records::ValueReader& r) -> Status {
    records::ValueStart start;
    VELK_RETURN_IF_ERROR(r.peek_value_start(start));
    // A null message is a wrong type, while a missing one leaves role empty and fails the role
    // test at the end.
    if (start != records::ValueStart::kObject) {
      bad_type = true;
      return r.skip_value();
    }
    return r.read_object("a map", [&](std::string_view key, records::ValueReader& v) -> Status {
      if (key == "role") return text(v, role);
      if (key == "content") return text(v, content);
      if (key == "tool_calls") return present(v, tool_calls);
      if (key == "function_call") return present(v, function_call);
      if (key == "refusal") return present(v, refusal);
      return v.skip_value();
    });
  };
  const auto choice = [&](records::ValueReader& r) -> Status {
    records::ValueStart start;
    VELK_RETURN_IF_ERROR(r.peek_value_start(start));
    if (start != records::ValueStart::kObject) {
      bad_type = true;
      return r.skip_value();
    }
    return r.read_object("a map", [&](std::string_view key, records::ValueReader& v) -> Status {
      if (key == "finish_reason") return text(v, finish_reason);
      if (key == "message") return message(v);
      return v.skip_value();
    });
  };

  records::JsonReader reader(body);
  records::ValueStart start;
  Status read = reader.peek_value_start(start);
  if (!read.ok() || start != records::ValueStart::kObject) return AiErrorCode::kInvalidResponse;
  read = reader.read_object("a map", [&](std::string_view key, records::ValueReader& v) -> Status {
    if (key != "choices") return v.skip_value();
    records::ValueStart s;
    VELK_RETURN_IF_ERROR(v.peek_value_start(s));
    if (s != records::ValueStart::kArray) {
      choices_is_array = false;
      return v.skip_value();
    }
    choices_is_array = true;
    choices = 0;
    return v.read_sequence("a sequence", [&](records::ValueReader& element) -> Status {
      ++choices;
      // Only the first choice is read. The others are skipped but counted, so a reply with two
      // choices fails the test for exactly one.
      if (choices == 1) return choice(element);
      return element.skip_value();
    });
  });
  if (!read.ok() || !reader.finish().ok()) return AiErrorCode::kInvalidResponse;
  if (bad_type || !choices_is_array || choices != 1) return AiErrorCode::kInvalidResponse;
  // An empty optional compares unequal, so a missing finish_reason or role is refused like a wrong
  // one, as is a reply cut off with the reason "length". An empty content text passes and is left
  // to the assessment parser.
  if (finish_reason != "stop" || role != "assistant") return AiErrorCode::kInvalidResponse;
  if (tool_calls || function_call || refusal || !content) return AiErrorCode::kInvalidResponse;
  return std::move(*content);
}

ai::AiResult<ai::StoredAssessment> ai_session_ingest_response(ai::AiSession& session,
                                                              std::string_view request_id,
                                                              std::string_view response,
                                                              int64_t now) {
  ai_maintain_session(session, now);
  const ai::Configuration& configuration = session.metadata.configuration;
  // This test comes before the lookup, so an answer that arrives while AI is disabled does not use
  // up its request.
  if (!configuration.enabled) return AiErrorCode::kDisabled;
  auto found =
      std::find_if(session.pending.begin(), session.pending.end(),
                   [&](const ai::PendingRequest& r) { return r.prepared.id == request_id; });
  if (found == session.pending.end()) return AiErrorCode::kExpired;
  // Found means consumed: an answer is taken at most once, whatever its fate.
  ai::PendingRequest request = std::move(*found);
  session.pending.erase(found);

  // The lambda gathers every refusal into one outcome, so the audit record is updated in one place
  // whichever step failed.
  const auto outcome = [&]() -> ai::AiResult<ai::StoredAssessment> {
    // A reply of 131,072 bytes passes, one of 131,073 does not. The provider is tested here, after
    // the erase, so switching it after sending still uses up the request.
    if (!request.sent || request.remote_job || response.size() > kMaxResponseBytes ||
        configuration.provider != core::AiProvider::kByos) {
      return AiErrorCode::kInvalidResponse;
    }
    ai::AiResult<std::string> content = ai_chat_answer_content(response);
    if (!content) return content.error();
    ai::AiResult<ai::ValidatedCase> validated = revalidate(request.payload);
    if (!validated) return validated.error();
    // The same answer is parsed twice against the same case: without originals for the copy that
    // samples are made from, then with them for the restored assessment. Both must pass before
    // anything is stored.
    ai::AiResult<ai::Assessment> redacted =
        ai::ai_response_parse_assessment(content.value(), validated->payload, ai::Originals{});
    if (!redacted) return redacted.error();
    const ai::Originals originals(request.originals.begin(), request.originals.end());
    ai::AiResult<ai::Assessment> restored =
        ai::ai_response_parse_assessment(content.value(), validated->payload, originals);
    if (!restored) return restored.error();

    ai::StoredAssessment stored;
    stored.id = request.prepared.id;
    stored.finding_id = request.finding_id;
    stored.purpose = request.purpose;
    stored.assessment = std::move(restored).value();
    stored.model_id = request.prepared.model_id;
    stored.created_at = now;
    stored.expires_at = ai::ai_time_add(now, ai::kDayMs);
    stored.prompt_version = std::string(ai::kPromptVersion);
    stored.redacted_request.assign(validated->text.begin(), validated->text.end());
    stored.redacted_assessment = std::move(redacted).value();
    return stored;
  }();
  if (!outcome) {
    ai::ai_audit_set_status(session.audits, request.prepared.id, "failed",
                            ai::ai_error_code(outcome.error()));
    return outcome.error();
  }
  ai::ai_audit_set_status(session.audits, request.prepared.id, "completed", std::nullopt);
  session.assessments.push_back(outcome.value());
  return outcome;
}

// Works from the redacted copies and does not read the restored assessment. Both copies are
// validated again, so a sample that the current catalogue refuses is not exported.
ai::AiResult<std::string> ai_session_export_sample(const ai::AiSession& session,
                                                   std::string_view assessment_id) {
  const ai::StoredAssessment* stored = nullptr;
  for (const ai::StoredAssessment& a : session.assessments) {
    if (a.id == assessment_id) {
      stored = &a;
      break;
    }
  }
  if (stored == nullptr) return AiErrorCode::kExpired;
  const std::string_view request_text(
      reinterpret_cast<const char*>(stored->redacted_request.data()),
      stored->redacted_request.size());
  Result<ai::Payload> payload = ai::ai_wire_payload_parse(request_text);
  if (!payload.ok()) return AiErrorCode::kInvalidRequest;
  ai::AiResult<ai::ValidatedCase> validated = revalidate(*payload);
  if (!validated) return validated.error();
  // The stored answer is written as JSON and parsed back, so it passes the same check as at
  // ingestion.
  const std::string answer = ai::ai_wire_assessment_to_json(stored->redacted_assessment);
  ai::AiResult<ai::Assessment> checked =
      ai::ai_response_parse_assessment(answer, validated->payload, ai::Originals{});
  if (!checked) return checked.error();

  ai::JsonValue sample = ai::JsonValue::object();
  sample.set("assessment", ai::ai_wire_assessment_to_value(checked.value()));
  sample.set("bundle", ai::ai_wire_payload_to_value(validated->payload));
  // Without feedback the key is still written, as null, so each sample has the same five keys.
  sample.set("feedback",
             stored->feedback ? ai::JsonValue::of_text(*stored->feedback) : ai::JsonValue::null());
  sample.set("prompt_version", ai::JsonValue::of_text(stored->prompt_version));
  sample.set("schema_version", ai::JsonValue::of_unsigned(1));
  return ai::json_value_text(sample);
}

}  // namespace velk::api
