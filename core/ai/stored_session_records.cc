#include "core/ai/stored_session_records.h"

#include "core/ai/stored_fields.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::ai {

namespace {

using records::field;
using records::strict_field_table;
using records::ValueReader;

constexpr auto kConfigurationFields = strict_field_table<Configuration>(
    "struct Configuration", field("enabled", &Configuration::enabled),
    field("provider", &Configuration::provider), field("endpoint", &Configuration::endpoint),
    field("model_id", &Configuration::model_id),
    field("daily_case_limit", &Configuration::daily_case_limit),
    field("always_mask", &Configuration::always_mask),
    field("daily_leads_enabled", &Configuration::daily_leads_enabled));

// `novelty` is left out while empty: a missing one reads as the empty baseline, a null one
// is refused.
constexpr auto kMetadataFields = strict_field_table<Metadata>(
    "struct Metadata", field("configuration", &Metadata::configuration),
    field("budget_day", &Metadata::budget_day), field("used_cases", &Metadata::used_cases),
    field("last_leads_day", &Metadata::last_leads_day), field("lead_batch", &Metadata::lead_batch),
    field("seen_pairs", &Metadata::seen_pairs), omitted_when_empty("novelty", &Metadata::novelty),
    omitted_when_empty("network_observations_after", &Metadata::network_observations_after));

constexpr auto kPreparedFields = strict_field_table<PreparedRequest>(
    "struct PreparedRequest", field("id", &PreparedRequest::id),
    field("body", &PreparedRequest::body), field("recipient", &PreparedRequest::recipient),
    field("model_id", &PreparedRequest::model_id),
    field("expires_at", &PreparedRequest::expires_at),
    field("case_count", &PreparedRequest::case_count));

constexpr auto kPendingFields = strict_field_table<PendingRequest>(
    "struct PendingRequest", field("prepared", &PendingRequest::prepared),
    field("purpose", &PendingRequest::purpose), field("finding_id", &PendingRequest::finding_id),
    field("payload", &PendingRequest::payload), field("originals", &PendingRequest::originals),
    field("sent", &PendingRequest::sent), field("candidate_keys", &PendingRequest::candidate_keys),
    field("lead_batch_id", &PendingRequest::lead_batch_id),
    omitted_when_empty("source_expires_at", &PendingRequest::source_expires_at),
    omitted_when_empty("remote_job", &PendingRequest::remote_job));

constexpr auto kAuditFields = strict_field_table<AuditRecord>(
    "struct AuditRecord", field("id", &AuditRecord::id), field("body", &AuditRecord::body),
    field("recipient", &AuditRecord::recipient), field("sent_at", &AuditRecord::sent_at),
    field("status", &AuditRecord::status), field("error_code", &AuditRecord::error_code));

constexpr auto kStoredAssessmentFields = strict_field_table<StoredAssessment>(
    "struct StoredAssessment", field("id", &StoredAssessment::id),
    field("finding_id", &StoredAssessment::finding_id),
    field("purpose", &StoredAssessment::purpose),
    field("assessment", &StoredAssessment::assessment),
    field("model_id", &StoredAssessment::model_id),
    omitted_when_empty("actual_model", &StoredAssessment::actual_model),
    field("created_at", &StoredAssessment::created_at),
    field("expires_at", &StoredAssessment::expires_at),
    field("feedback", &StoredAssessment::feedback),
    field("prompt_version", &StoredAssessment::prompt_version),
    field("redacted_request", &StoredAssessment::redacted_request),
    field("redacted_assessment", &StoredAssessment::redacted_assessment));

constexpr auto kCachedProfileFields = strict_field_table<CachedProfile>(
    "struct CachedProfile", field("key", &CachedProfile::key),
    field("catalog_version", &CachedProfile::catalog_version),
    field("expires_at", &CachedProfile::expires_at), field("profile", &CachedProfile::profile));

// The profile's cases: tag names in variant order, each case a record of its own.
constexpr std::string_view kProfileCases[] = {"application", "domain"};
constexpr std::string_view kProfileExpected = "internally tagged enum Profile";
constexpr auto kApplicationCaseFields = strict_field_table<ApplicationProfile>(
    "struct variant Profile::Application", field("bundle", &ApplicationProfile::bundle),
    field("team", &ApplicationProfile::team),
    field("major_version", &ApplicationProfile::major_version),
    field("category", &ApplicationProfile::category));
constexpr auto kDomainCaseFields = strict_field_table<DomainProfile>(
    "struct variant Profile::Domain",
    field("registrable_domain", &DomainProfile::registrable_domain),
    field("purpose", &DomainProfile::purpose));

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
  write_stored_fields<kConfigurationFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const Metadata& value) {
  write_stored_fields<kMetadataFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const PreparedRequest& value) {
  write_stored_fields<kPreparedFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const PendingRequest& value) {
  write_stored_fields<kPendingFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const AuditRecord& value) {
  write_stored_fields<kAuditFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const StoredAssessment& value) {
  write_stored_fields<kStoredAssessmentFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const Profile& value) {
  write_tagged_variant<kApplicationCaseFields, kDomainCaseFields>(w, kProfileCases, value);
}

void write_json_value(records::JsonWriter& w, const CachedProfile& value) {
  write_stored_fields<kCachedProfileFields>(w, value);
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
  return records::read_fields<kConfigurationFields>(r, out);
}

Status read_json_value(ValueReader& r, Metadata& out) {
  return records::read_fields<kMetadataFields>(r, out);
}

Status read_json_value(ValueReader& r, PreparedRequest& out) {
  return records::read_fields<kPreparedFields>(r, out);
}

Status read_json_value(ValueReader& r, PendingRequest& out) {
  return records::read_fields<kPendingFields>(r, out);
}

Status read_json_value(ValueReader& r, AuditRecord& out) {
  return records::read_fields<kAuditFields>(r, out);
}

Status read_json_value(ValueReader& r, StoredAssessment& out) {
  return records::read_fields<kStoredAssessmentFields>(r, out);
}

Status ai_json_profile_deserialize(ValueReader& r, Profile& out) {
  return read_tagged_variant<kApplicationCaseFields, kDomainCaseFields>(r, kProfileCases,
                                                                        kProfileExpected, out);
}

Status read_json_value(ValueReader& r, Profile& out) { return ai_json_profile_deserialize(r, out); }

Status read_json_value(ValueReader& r, CachedProfile& out) {
  return records::read_fields<kCachedProfileFields>(r, out);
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
