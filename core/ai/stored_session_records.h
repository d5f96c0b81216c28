#pragma once

// The records of the AI session as the store keeps them, one JSON text per row: the single
// `Metadata` row (with its `Configuration`), the pending requests (each with its
// `PreparedRequest`), the send history (`AuditRecord`), the stored assessments and the cached
// profiles. Profiles themselves are declared with the profile cache.
//
// Written compactly, keys in the order of their declaration, every key written (an absent
// value as null) except five that are left out when absent: `novelty` and
// `network_observations_after` of the metadata, `source_expires_at` and `remote_job` of a
// pending request, and `actual_model` of a stored assessment. The same record always gives
// the same bytes, so the store rewrites only rows whose text changed.
//
// Read strictly: keys in any order, each once, no other key at any level, values of their
// exact type and width, nothing but white space after the record, at most 127 levels of
// nesting. A missing optional key reads as absent; a missing `novelty` reads as the empty
// baseline, while a `novelty` of null is refused.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/answer_document.h"
#include "core/ai/case_document.h"
#include "core/ai/profile.h"
#include "core/ai/stored_job_records.h"
#include "core/base/result.h"
#include "core/records/enums.h"

namespace velk::records {
class JsonWriter;
class ValueReader;
}  // namespace velk::records

namespace velk::ai {

// The AI settings.
struct Configuration {
  bool enabled = false;
  core::AiProvider provider = core::AiProvider::kVelk;
  std::string endpoint;
  std::string model_id;
  uint32_t daily_case_limit = 0;
  std::vector<std::string> always_mask;
  bool daily_leads_enabled = false;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The origin of the maker's AI service (scheme and host, no port, path or trailing slash),
// which a configuration for that service always carries; the application compares its own
// copy with it byte for byte, so the two must stay equal.
inline constexpr std::string_view kVelkServiceEndpoint = "https://ai.velk.app";

// The configuration of a session that was never configured: off, the maker's service, a case
// limit of 20, no mask terms, daily leads on.
Configuration ai_configuration_default();

// The single row of the AI metadata table.
struct Metadata {
  Configuration configuration;
  int64_t budget_day = 0;
  uint32_t used_cases = 0;
  std::optional<int64_t> last_leads_day;
  std::optional<LeadBatch> lead_batch;
  std::map<std::string, int64_t> seen_pairs;
  NoveltyBaseline novelty;  // written only when not empty
  std::optional<int64_t> network_observations_after;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// A request ready to be shown and sent.
struct PreparedRequest {
  std::string id;
  std::vector<uint8_t> body;
  std::string recipient;
  std::string model_id;
  int64_t expires_at = 0;
  uint32_t case_count = 0;

  friend bool operator==(const PreparedRequest&, const PreparedRequest&) = default;
};

struct PendingRequest {
  PreparedRequest prepared;
  core::AiPurpose purpose = core::AiPurpose::kExplanation;
  std::optional<std::string> finding_id;
  Payload payload;
  std::map<std::string, std::string> originals;  // alias to the value it stands for
  bool sent = false;
  std::vector<std::string> candidate_keys;
  std::optional<std::string> lead_batch_id;
  std::optional<int64_t> source_expires_at;
  std::optional<RemoteJob> remote_job;

  friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
};

// One entry of the send history. `status` is free text ("sent", "completed", ...).
struct AuditRecord {
  std::string id;
  std::vector<uint8_t> body;
  std::string recipient;
  int64_t sent_at = 0;
  std::string status;
  std::optional<std::string> error_code;

  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

struct StoredAssessment {
  std::string id;
  std::optional<std::string> finding_id;
  core::AiPurpose purpose = core::AiPurpose::kExplanation;
  Assessment assessment;
  std::string model_id;
  std::optional<std::string> actual_model;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  std::optional<std::string> feedback;
  std::string prompt_version;
  std::vector<uint8_t> redacted_request;
  Assessment redacted_assessment;

  friend bool operator==(const StoredAssessment&, const StoredAssessment&) = default;
};

// The metadata of a session that was never configured: the default configuration, budget day
// 0, no cases used, and nothing else.
Metadata ai_metadata_default();

// ---- Writers: append the record's text to `out` ---------------------------------------------

void ai_json_configuration_serialize(const Configuration& value, records::JsonWriter& w);
void ai_json_prepared_request_serialize(const PreparedRequest& value, records::JsonWriter& w);
void ai_json_profile_serialize(const Profile& value, records::JsonWriter& w);

std::string ai_json_metadata_serialize(const Metadata& value);
std::string ai_json_pending_request_serialize(const PendingRequest& value);
std::string ai_json_audit_record_serialize(const AuditRecord& value);
std::string ai_json_stored_assessment_serialize(const StoredAssessment& value);
std::string ai_json_cached_profile_serialize(const CachedProfile& value);

// ---- Readers of one whole stored text (errors: code "record.read") --------------------------

Result<Metadata> metadata_from_json(std::string_view text);
Result<PendingRequest> pending_request_from_json(std::string_view text);
Result<AuditRecord> audit_record_from_json(std::string_view text);
Result<StoredAssessment> stored_assessment_from_json(std::string_view text);
Result<CachedProfile> cached_profile_from_json(std::string_view text);

// The tagged profile at a position: `kind` anywhere among the members, the case's members
// refused when unknown or repeated.
Status ai_json_profile_deserialize(records::ValueReader& r, Profile& out);
Status ai_json_provider_deserialize(records::ValueReader& r, core::AiProvider& out);
Status ai_json_purpose_deserialize(records::ValueReader& r, core::AiPurpose& out);

void write_json_value(records::JsonWriter& w, const Configuration& value);
void write_json_value(records::JsonWriter& w, const Metadata& value);
void write_json_value(records::JsonWriter& w, const PreparedRequest& value);
void write_json_value(records::JsonWriter& w, const PendingRequest& value);
void write_json_value(records::JsonWriter& w, const AuditRecord& value);
void write_json_value(records::JsonWriter& w, const StoredAssessment& value);
void write_json_value(records::JsonWriter& w, const Profile& value);
void write_json_value(records::JsonWriter& w, const CachedProfile& value);
Status read_json_value(records::ValueReader& r, Configuration& out);
Status read_json_value(records::ValueReader& r, Metadata& out);
Status read_json_value(records::ValueReader& r, PreparedRequest& out);
Status read_json_value(records::ValueReader& r, PendingRequest& out);
Status read_json_value(records::ValueReader& r, AuditRecord& out);
Status read_json_value(records::ValueReader& r, StoredAssessment& out);
Status read_json_value(records::ValueReader& r, Profile& out);
Status read_json_value(records::ValueReader& r, CachedProfile& out);

}  // namespace velk::ai
