/*
 * Copies AI data field by field between protobuf messages and plain model structs, and prints
 * audit records as JSON. Reading a status converts its configuration, then each assessment and
 * audit record through their own functions, with the enum mappings underneath. Optional values are
 * copied only when the source holds one, so set and unset stay distinct. Enum values without a
 * case become unspecified in either direction. Nothing here keeps state between calls.
 */
#include "app/ai/ai_view_values.h"

#include <google/protobuf/util/json_util.h>

#include "app/ai/ai_history_export.h"

namespace velk::app::ai {

namespace {

// Copies the list in order, empty and repeated entries included. The braces hold two iterators,
// which cannot become strings, so the vector's range constructor is chosen and not its element
// list.
std::vector<std::string> strings(const google::protobuf::RepeatedPtrField<std::string>& field) {
  return {field.begin(), field.end()};
}

template <typename Values>
void setStrings(google::protobuf::RepeatedPtrField<std::string>* field, const Values& values) {
  // Clearing first makes the call replace the list; without it, Add would append to whatever the
  // field already held.
  field->Clear();
  for (const std::string& value : values) field->Add()->assign(value);
}

velk::v1::AiAuditRecord aiAuditRecordMessage(const AiAuditRecord& record) {
  velk::v1::AiAuditRecord message;
  message.set_request_id(record.requestID);
  message.set_body(record.body);
  message.set_recipient(record.recipient);
  message.set_sent_at_unix_ms(record.sentAtUnixMs);
  message.set_status(record.status);
  // Set only when the record has a code, because presence shows in the exported JSON: a set code
  // is printed, an unset one leaves no key.
  if (record.errorCode) message.set_error_code(*record.errorCode);
  return message;
}

}  // namespace

AiProvider aiProviderFromMessage(velk::v1::AiProvider provider) {
  switch (provider) {
    case velk::v1::AI_PROVIDER_VELK:
      return AiProvider::maker;
    case velk::v1::AI_PROVIDER_BYOS:
      return AiProvider::ownService;
    // Takes AI_PROVIDER_UNSPECIFIED and every number without a case: a provider of 7 reads as
    // unspecified. Writing that value back gives AI_PROVIDER_UNSPECIFIED, so the 7 does not
    // survive the round trip.
    default:
      return AiProvider::unspecified;
  }
}

velk::v1::AiProvider aiProviderMessage(AiProvider provider) {
  // There is no default label, so a compiler that checks switches over enums can point out an
  // enumerator added later without a case.
  switch (provider) {
    case AiProvider::maker:
      return velk::v1::AI_PROVIDER_VELK;
    case AiProvider::ownService:
      return velk::v1::AI_PROVIDER_BYOS;
    case AiProvider::unspecified:
      break;
  }
  return velk::v1::AI_PROVIDER_UNSPECIFIED;
}

AiPurpose aiPurposeFromMessage(velk::v1::AiPurpose purpose) {
  switch (purpose) {
    case velk::v1::AI_PURPOSE_EXPLANATION:
      return AiPurpose::explanation;
    case velk::v1::AI_PURPOSE_LEADS:
      return AiPurpose::leads;
    case velk::v1::AI_PURPOSE_CONNECTION_TEST:
      return AiPurpose::connectionTest;
    default:
      return AiPurpose::unspecified;
  }
}

// Mirrors aiPurposeFromMessage. A new purpose needs a case in both, or it turns into unspecified
// on the way in or out.
velk::v1::AiPurpose aiPurposeMessage(AiPurpose purpose) {
  switch (purpose) {
    case AiPurpose::explanation:
      return velk::v1::AI_PURPOSE_EXPLANATION;
    case AiPurpose::leads:
      return velk::v1::AI_PURPOSE_LEADS;
    case AiPurpose::connectionTest:
      return velk::v1::AI_PURPOSE_CONNECTION_TEST;
    case AiPurpose::unspecified:
      break;
  }
  return velk::v1::AI_PURPOSE_UNSPECIFIED;
}

AiConfiguration aiConfigurationFromMessage(const velk::v1::AiConfiguration& message) {
  AiConfiguration configuration;
  configuration.enabled = message.enabled();
  configuration.provider = aiProviderFromMessage(message.provider());
  configuration.endpoint = message.endpoint();
  configuration.modelID = message.model_id();
  configuration.dailyCaseLimit = message.daily_case_limit();
  configuration.alwaysMask = strings(message.always_mask());
  configuration.dailyLeadsEnabled = message.daily_leads_enabled();
  return configuration;
}

velk::v1::AiConfiguration aiConfigurationMessage(const AiConfiguration& configuration) {
  velk::v1::AiConfiguration message;
  message.set_enabled(configuration.enabled);
  message.set_provider(aiProviderMessage(configuration.provider));
  message.set_endpoint(configuration.endpoint);
  message.set_model_id(configuration.modelID);
  message.set_daily_case_limit(configuration.dailyCaseLimit);
  setStrings(message.mutable_always_mask(), configuration.alwaysMask);
  message.set_daily_leads_enabled(configuration.dailyLeadsEnabled);
  return message;
}

AiAssessment aiAssessmentFromMessage(const velk::v1::AiAssessment& message) {
  AiAssessment assessment;
  assessment.id = message.id();
  assessment.findingID = message.finding_id();
  assessment.purpose = aiPurposeFromMessage(message.purpose());
  assessment.benignExplanations = strings(message.benign_explanations());
  // The braces fill each concern by position, text first and then its evidence references, so this
  // line depends on the field order of AiConcern.
  for (const velk::v1::AiConcern& concern : message.concerns()) {
    assessment.concerns.push_back({concern.text(), strings(concern.evidence_refs())});
  }
  assessment.verificationSteps = strings(message.verification_steps());
  assessment.requestedModel = message.requested_model();
  // An unset field would read as its default text, so presence is checked first; without the
  // check, an absent model would look like one that was set. The finding id above has no such
  // check, and an absent one simply reads as empty.
  if (message.has_actual_model()) assessment.actualModel = message.actual_model();
  if (message.has_feedback()) assessment.feedback = message.feedback();
  return assessment;
}

AiAuditRecord aiAuditRecordFromMessage(const velk::v1::AiAuditRecord& message) {
  AiAuditRecord record;
  record.requestID = message.request_id();
  record.body = message.body();
  record.recipient = message.recipient();
  record.sentAtUnixMs = message.sent_at_unix_ms();
  record.status = message.status();
  if (message.has_error_code()) record.errorCode = message.error_code();
  return record;
}

AiStatus aiStatusFromMessage(const velk::v1::AiStatus& message) {
  AiStatus status;
  // The accessor returns the message type's default instance when no configuration is set, so no
  // presence check is needed.
  status.configuration = aiConfigurationFromMessage(message.configuration());
  status.assessments.reserve(size_t(message.assessments_size()));
  for (const velk::v1::AiAssessment& assessment : message.assessments()) {
    status.assessments.push_back(aiAssessmentFromMessage(assessment));
  }
  status.auditRecords.reserve(size_t(message.audit_records_size()));
  for (const velk::v1::AiAuditRecord& record : message.audit_records()) {
    status.auditRecords.push_back(aiAuditRecordFromMessage(record));
  }
  status.defaultServiceReady = message.default_service_ready();
  return status;
}

AiPreparedRequest aiPreparedRequestFromMessage(const velk::v1::AiPreparedRequest& message) {
  AiPreparedRequest request;
  request.requestID = message.request_id();
  // The body is copied by length, not up to a terminator, so zero bytes and bytes that are not
  // UTF-8 pass through unchanged.
  request.body = message.body();
  request.endpoint = message.endpoint();
  request.provider = aiProviderFromMessage(message.provider());
  request.modelID = message.model_id();
  request.promptVersion = message.prompt_version();
  request.catalogVersion = message.catalog_version();
  request.caseCount = message.case_count();
  request.expiresAtUnixMs = message.expires_at_unix_ms();
  return request;
}

velk::v1::AiPreparedRequest aiPreparedRequestMessage(const AiPreparedRequest& request) {
  velk::v1::AiPreparedRequest message;
  message.set_request_id(request.requestID);
  message.set_body(request.body);
  message.set_endpoint(request.endpoint);
  message.set_provider(aiProviderMessage(request.provider));
  message.set_model_id(request.modelID);
  message.set_prompt_version(request.promptVersion);
  message.set_catalog_version(request.catalogVersion);
  message.set_case_count(request.caseCount);
  message.set_expires_at_unix_ms(request.expiresAtUnixMs);
  return message;
}

std::optional<std::string> aiHistoryExport(const std::vector<AiAuditRecord>& records) {
  // The records are wrapped in a status so that they print under the key auditRecords. Its other
  // fields stay unset and are left out, and with no records the result is {}.
  velk::v1::AiStatus onlyRecords;
  for (const AiAuditRecord& record : records) {
    *onlyRecords.add_audit_records() = aiAuditRecordMessage(record);
  }
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  if (!google::protobuf::util::MessageToJsonString(onlyRecords, &out, options).ok()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace velk::app::ai
