#include "core/ai/stored_session_records.h"

#include <utility>

#include "core/ai/tagged_value.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::ai {

namespace {

using records::BufferedReader;
using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;
using records::UnknownMembers;
using records::ValueReader;

constexpr MemberSpec kConfigurationMembers[] = {
    {"enabled"},
    {"provider"},
    {"endpoint"},
    {"model_id"},
    {"daily_case_limit"},
    {"always_mask"},
    {"daily_leads_enabled"},
};
constexpr RecordShape kConfigurationShape{"struct Configuration", kConfigurationMembers,
                                          UnknownMembers::kReject};

constexpr MemberSpec kMetadataMembers[] = {
    {"configuration"},
    {"budget_day"},
    {"used_cases"},
    {"last_leads_day", MemberKind::kOptional},
    {"lead_batch", MemberKind::kOptional},
    {"seen_pairs"},
    {"novelty", MemberKind::kDefaulted},  // missing: the empty baseline; null: refused
    {"network_observations_after", MemberKind::kOptional},
};
constexpr RecordShape kMetadataShape{"struct Metadata", kMetadataMembers, UnknownMembers::kReject};

constexpr MemberSpec kPreparedMembers[] = {{"id"},       {"body"},       {"recipient"},
                                           {"model_id"}, {"expires_at"}, {"case_count"}};
constexpr RecordShape kPreparedShape{"struct PreparedRequest", kPreparedMembers,
                                     UnknownMembers::kReject};

constexpr MemberSpec kPendingMembers[] = {
    {"prepared"},
    {"purpose"},
    {"finding_id", MemberKind::kOptional},
    {"payload"},
    {"originals"},
    {"sent"},
    {"candidate_keys"},
    {"lead_batch_id", MemberKind::kOptional},
    {"source_expires_at", MemberKind::kOptional},
    {"remote_job", MemberKind::kOptional},
};
constexpr RecordShape kPendingShape{"struct PendingRequest", kPendingMembers,
                                    UnknownMembers::kReject};

constexpr MemberSpec kAuditMembers[] = {
    {"id"}, {"body"}, {"recipient"}, {"sent_at"}, {"status"}, {"error_code", MemberKind::kOptional},
};
constexpr RecordShape kAuditShape{"struct AuditRecord", kAuditMembers, UnknownMembers::kReject};

constexpr MemberSpec kStoredAssessmentMembers[] = {
    {"id"},
    {"finding_id", MemberKind::kOptional},
    {"purpose"},
    {"assessment"},
    {"model_id"},
    {"actual_model", MemberKind::kOptional},
    {"created_at"},
    {"expires_at"},
    {"feedback", MemberKind::kOptional},
    {"prompt_version"},
    {"redacted_request"},
    {"redacted_assessment"},
};
constexpr RecordShape kStoredAssessmentShape{"struct StoredAssessment", kStoredAssessmentMembers,
                                             UnknownMembers::kReject};

constexpr MemberSpec kCachedProfileMembers[] = {
    {"key"}, {"catalog_version"}, {"expires_at"}, {"profile"}};
constexpr RecordShape kCachedProfileShape{"struct CachedProfile", kCachedProfileMembers,
                                          UnknownMembers::kReject};

constexpr std::string_view kProfileCases[] = {"application", "domain"};
constexpr std::string_view kProfileExpected = "internally tagged enum Profile";
constexpr MemberSpec kApplicationCaseMembers[] = {
    {"bundle"}, {"team"}, {"major_version", MemberKind::kOptional}, {"category"}};
constexpr RecordShape kApplicationCaseShape{"struct variant Profile::Application",
                                            kApplicationCaseMembers, UnknownMembers::kReject};
constexpr MemberSpec kDomainCaseMembers[] = {{"registrable_domain"},
                                             {"purpose", MemberKind::kOptional}};
constexpr RecordShape kDomainCaseShape{"struct variant Profile::Domain", kDomainCaseMembers,
                                       UnknownMembers::kReject};

// Writes a member only when the value is present: the keys the stored form leaves out.
template <class T>
void member_if_present(records::ObjectWriter& object, std::string_view key,
                       const std::optional<T>& value) {
  if (value) object.member(key, *value);
}

}  // namespace

Configuration ai_configuration_default() {
  Configuration c;
  c.enabled = false;
  c.provider = core::AiProvider::kVelk;
  c.endpoint = std::string(kVelkServiceEndpoint);
  c.model_id.clear();
  c.daily_case_limit = 20;
  c.daily_leads_enabled = true;
  return c;
}

Metadata ai_metadata_default() {
  Metadata m;
  m.configuration = ai_configuration_default();
  return m;
}

// ---- Writing --------------------------------------------------------------------------------

void write_json_value(records::JsonWriter& w, const Configuration& value) {
  w.open_object()
      .member("enabled", value.enabled)
      .member("provider", value.provider)
      .member("endpoint", value.endpoint)
      .member("model_id", value.model_id)
      .member("daily_case_limit", value.daily_case_limit)
      .member("always_mask", value.always_mask)
      .member("daily_leads_enabled", value.daily_leads_enabled)
      .close();
}

void write_json_value(records::JsonWriter& w, const Metadata& value) {
  records::ObjectWriter object = w.open_object();
  object.member("configuration", value.configuration)
      .member("budget_day", value.budget_day)
      .member("used_cases", value.used_cases)
      .member("last_leads_day", value.last_leads_day)
      .member("lead_batch", value.lead_batch)
      .member("seen_pairs", value.seen_pairs);
  if (!value.novelty.empty()) object.member("novelty", value.novelty);
  member_if_present(object, "network_observations_after", value.network_observations_after);
  object.close();
}

void write_json_value(records::JsonWriter& w, const PreparedRequest& value) {
  w.open_object()
      .member("id", value.id)
      .member("body", value.body)
      .member("recipient", value.recipient)
      .member("model_id", value.model_id)
      .member("expires_at", value.expires_at)
      .member("case_count", value.case_count)
      .close();
}

void write_json_value(records::JsonWriter& w, const PendingRequest& value) {
  records::ObjectWriter object = w.open_object();
  object.member("prepared", value.prepared)
      .member("purpose", value.purpose)
      .member("finding_id", value.finding_id)
      .member("payload", value.payload)
      .member("originals", value.originals)
      .member("sent", value.sent)
      .member("candidate_keys", value.candidate_keys)
      .member("lead_batch_id", value.lead_batch_id);
  member_if_present(object, "source_expires_at", value.source_expires_at);
  member_if_present(object, "remote_job", value.remote_job);
  object.close();
}

void write_json_value(records::JsonWriter& w, const AuditRecord& value) {
  w.open_object()
      .member("id", value.id)
      .member("body", value.body)
      .member("recipient", value.recipient)
      .member("sent_at", value.sent_at)
      .member("status", value.status)
      .member("error_code", value.error_code)
      .close();
}

void write_json_value(records::JsonWriter& w, const StoredAssessment& value) {
  records::ObjectWriter object = w.open_object();
  object.member("id", value.id)
      .member("finding_id", value.finding_id)
      .member("purpose", value.purpose)
      .member("assessment", value.assessment)
      .member("model_id", value.model_id);
  member_if_present(object, "actual_model", value.actual_model);
  object.member("created_at", value.created_at)
      .member("expires_at", value.expires_at)
      .member("feedback", value.feedback)
      .member("prompt_version", value.prompt_version)
      .member("redacted_request", value.redacted_request)
      .member("redacted_assessment", value.redacted_assessment)
      .close();
}

void write_json_value(records::JsonWriter& w, const Profile& value) {
  if (const auto* app = std::get_if<ApplicationProfile>(&value)) {
    w.open_object()
        .member("kind", kProfileCases[0])
        .member("bundle", app->bundle)
        .member("team", app->team)
        .member("major_version", app->major_version)
        .member("category", app->category)
        .close();
    return;
  }
  const auto& domain = std::get<DomainProfile>(value);
  w.open_object()
      .member("kind", kProfileCases[1])
      .member("registrable_domain", domain.registrable_domain)
      .member("purpose", domain.purpose)
      .close();
}

void write_json_value(records::JsonWriter& w, const CachedProfile& value) {
  w.open_object()
      .member("key", value.key)
      .member("catalog_version", value.catalog_version)
      .member("expires_at", value.expires_at)
      .member("profile", value.profile)
      .close();
}

void ai_json_configuration_serialize(const Configuration& value, records::JsonWriter& w) {
  write_json_value(w, value);
}
void ai_json_prepared_request_serialize(const PreparedRequest& value, records::JsonWriter& w) {
  write_json_value(w, value);
}
void ai_json_profile_serialize(const Profile& value, records::JsonWriter& w) {
  write_json_value(w, value);
}

std::string ai_json_metadata_serialize(const Metadata& value) {
  return records::write_record_json(value);
}
std::string ai_json_pending_request_serialize(const PendingRequest& value) {
  return records::write_record_json(value);
}
std::string ai_json_audit_record_serialize(const AuditRecord& value) {
  return records::write_record_json(value);
}
std::string ai_json_stored_assessment_serialize(const StoredAssessment& value) {
  return records::write_record_json(value);
}
std::string ai_json_cached_profile_serialize(const CachedProfile& value) {
  return records::write_record_json(value);
}

// ---- Reading --------------------------------------------------------------------------------

Status ai_json_provider_deserialize(ValueReader& r, core::AiProvider& out) {
  return records::read_json_value(r, out);
}

Status ai_json_purpose_deserialize(ValueReader& r, core::AiPurpose& out) {
  return records::read_json_value(r, out);
}

Status read_json_value(ValueReader& r, Configuration& out) {
  out = Configuration{};
  return r.read_record(kConfigurationShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.enabled, out.provider, out.endpoint, out.model_id,
                             out.daily_case_limit, out.always_mask, out.daily_leads_enabled);
  });
}

Status read_json_value(ValueReader& r, Metadata& out) {
  out = Metadata{};
  return r.read_record(kMetadataShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.configuration, out.budget_day, out.used_cases,
                             out.last_leads_day, out.lead_batch, out.seen_pairs, out.novelty,
                             out.network_observations_after);
  });
}

Status read_json_value(ValueReader& r, PreparedRequest& out) {
  out = PreparedRequest{};
  return r.read_record(kPreparedShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.body, out.recipient, out.model_id, out.expires_at,
                             out.case_count);
  });
}

Status read_json_value(ValueReader& r, PendingRequest& out) {
  out = PendingRequest{};
  return r.read_record(kPendingShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.prepared, out.purpose, out.finding_id, out.payload,
                             out.originals, out.sent, out.candidate_keys, out.lead_batch_id,
                             out.source_expires_at, out.remote_job);
  });
}

Status read_json_value(ValueReader& r, AuditRecord& out) {
  out = AuditRecord{};
  return r.read_record(kAuditShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.body, out.recipient, out.sent_at, out.status,
                             out.error_code);
  });
}

Status read_json_value(ValueReader& r, StoredAssessment& out) {
  out = StoredAssessment{};
  return r.read_record(kStoredAssessmentShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.finding_id, out.purpose, out.assessment,
                             out.model_id, out.actual_model, out.created_at, out.expires_at,
                             out.feedback, out.prompt_version, out.redacted_request,
                             out.redacted_assessment);
  });
}

Status ai_json_profile_deserialize(ValueReader& r, Profile& out) {
  return read_tagged_record(
      r, kProfileCases, kProfileExpected,
      [&](size_t case_index, BufferedReader& members) -> Status {
        if (case_index == 0) {
          ApplicationProfile app;
          VELK_RETURN_IF_ERROR(members.read_record(kApplicationCaseShape, [&](size_t i,
                                                                              ValueReader& v) {
            return records::read_nth(i, v, app.bundle, app.team, app.major_version, app.category);
          }));
          out = std::move(app);
          return Status();
        }
        DomainProfile domain;
        VELK_RETURN_IF_ERROR(members.read_record(kDomainCaseShape, [&](size_t i, ValueReader& v) {
          return records::read_nth(i, v, domain.registrable_domain, domain.purpose);
        }));
        out = std::move(domain);
        return Status();
      });
}

Status read_json_value(ValueReader& r, Profile& out) { return ai_json_profile_deserialize(r, out); }

Status read_json_value(ValueReader& r, CachedProfile& out) {
  out = CachedProfile{};
  return r.read_record(kCachedProfileShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.key, out.catalog_version, out.expires_at, out.profile);
  });
}

Result<Metadata> metadata_from_json(std::string_view text) {
  return records::read_record_json<Metadata>(text);
}
Result<PendingRequest> pending_request_from_json(std::string_view text) {
  return records::read_record_json<PendingRequest>(text);
}
Result<AuditRecord> audit_record_from_json(std::string_view text) {
  return records::read_record_json<AuditRecord>(text);
}
Result<StoredAssessment> stored_assessment_from_json(std::string_view text) {
  return records::read_record_json<StoredAssessment>(text);
}
Result<CachedProfile> cached_profile_from_json(std::string_view text) {
  return records::read_record_json<CachedProfile>(text);
}

}  // namespace velk::ai
