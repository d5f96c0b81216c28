/*
 * Gives the wire codec a compile-time description of each record: a name, and a tuple that pairs
 * its members with field numbers. Data arrives in AiCommand, which holds one alternative at a
 * time, or in the separate prepare and ingest records, and leaves in AiReply, which nests the
 * status, prepared requests, assessment and remote operations. The records hold values and check
 * nothing, so ranges and agreement between fields are up to the code that fills them. A new member
 * joins the defaulted equality by itself but reaches the codec's tuple only through an entry in
 * fields().
 */
#pragma once

// The records of the AI exchange between the application and the core: the commands
// and requests that arrive, and the reply with its status, prepared requests,
// assessments and remote operations.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/schema/wire_codec.h"

namespace velk::wire {

// A default-constructed configuration is disabled, has a daily case limit of 0 and leaves every
// text empty, so it differs from an absent one, which AiStatus expresses with its optional.
struct AiConfiguration {
  static constexpr std::string_view kName = "AiConfiguration";

  bool enabled = false;
  // Held as a plain integer, so a number that AiProvider does not name fits as well; code that
  // converts it has to allow for that.
  int32_t provider = 0;  // AiProvider
  std::string endpoint;
  std::string model_id;
  uint32_t daily_case_limit = 0;
  std::vector<std::string> always_mask;
  bool daily_leads_enabled = false;

  friend bool operator==(const AiConfiguration&, const AiConfiguration&) = default;
  static constexpr auto fields() {
    using M = AiConfiguration;
    // The numbers follow the declaration order from 1 to 7. They are written by hand, so moving a
    // member does not renumber it, and a new entry needs a number not yet used in this record.
    return std::make_tuple(VELK_WIRE_FIELD(1, enabled), VELK_WIRE_FIELD(2, provider),
                           VELK_WIRE_FIELD(3, endpoint), VELK_WIRE_FIELD(4, model_id),
                           VELK_WIRE_FIELD(5, daily_case_limit), VELK_WIRE_FIELD(6, always_mask),
                           VELK_WIRE_FIELD(7, daily_leads_enabled));
  }
};

// Equality compares the references in order: the same evidence listed in another sequence makes a
// different concern.
struct AiConcern {
  static constexpr std::string_view kName = "AiConcern";

  std::string text;
  std::vector<std::string> evidence_refs;

  friend bool operator==(const AiConcern&, const AiConcern&) = default;
  static constexpr auto fields() {
    using M = AiConcern;
    return std::make_tuple(VELK_WIRE_FIELD(1, text), VELK_WIRE_FIELD(2, evidence_refs));
  }
};

// Optional members keep "absent" apart from an empty string: an assessment without a finding_id is
// not equal to one whose finding_id is "".
struct AiAssessment {
  static constexpr std::string_view kName = "AiAssessment";

  std::string id;
  std::optional<std::string> finding_id;
  int32_t purpose = 0;  // AiPurpose
  std::string verdict;
  // The defaulted equality compares this float exactly, and a NaN here would make an assessment
  // unequal even to its own copy, and with it any AiStatus or AiReply that holds it.
  float confidence = 0.0f;
  std::vector<std::string> benign_explanations;
  std::vector<AiConcern> concerns;
  std::vector<std::string> verification_steps;
  std::string requested_model;
  std::string prompt_version;
  // The plain integer has no separate "not set" state; an unfilled time reads as 0, the start of
  // 1970. The same goes for the expiry below.
  int64_t created_at_unix_ms = 0;
  int64_t expires_at_unix_ms = 0;
  std::optional<std::string> feedback;
  int32_t quality = 0;  // EvidenceQuality
  // Optional, unlike requested_model, so a record can leave open which model answered.
  std::optional<std::string> actual_model;

  friend bool operator==(const AiAssessment&, const AiAssessment&) = default;
  static constexpr auto fields() {
    using M = AiAssessment;
    return std::make_tuple(VELK_WIRE_FIELD(1, id), VELK_WIRE_FIELD(2, finding_id),
                           VELK_WIRE_FIELD(3, purpose), VELK_WIRE_FIELD(4, verdict),
                           VELK_WIRE_FIELD(5, confidence), VELK_WIRE_FIELD(6, benign_explanations),
                           VELK_WIRE_FIELD(7, concerns), VELK_WIRE_FIELD(8, verification_steps),
                           VELK_WIRE_FIELD(9, requested_model), VELK_WIRE_FIELD(10, prompt_version),
                           VELK_WIRE_FIELD(11, created_at_unix_ms),
                           VELK_WIRE_FIELD(12, expires_at_unix_ms), VELK_WIRE_FIELD(13, feedback),
                           VELK_WIRE_FIELD(14, quality), VELK_WIRE_FIELD(15, actual_model));
  }
};

// The outcome is split between a status text, which is always present, and an error code, which
// may be absent. Nothing here ties the two together, so the writer has to keep them consistent.
struct AiAuditRecord {
  static constexpr std::string_view kName = "AiAuditRecord";

  std::string request_id;
  Bytes body;
  std::string recipient;
  int64_t sent_at_unix_ms = 0;
  std::string status;
  std::optional<std::string> error_code;

  friend bool operator==(const AiAuditRecord&, const AiAuditRecord&) = default;
  static constexpr auto fields() {
    using M = AiAuditRecord;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, body),
                           VELK_WIRE_FIELD(3, recipient), VELK_WIRE_FIELD(4, sent_at_unix_ms),
                           VELK_WIRE_FIELD(5, status), VELK_WIRE_FIELD(6, error_code));
  }
};

// Nests the configuration, assessments and audit records by value, so copying a status copies all
// of them, including the audit bodies. The nested types must be complete at this point, which
// fixes their place above.
struct AiStatus {
  static constexpr std::string_view kName = "AiStatus";

  std::optional<AiConfiguration> configuration;
  std::vector<AiAssessment> assessments;
  std::vector<AiAuditRecord> audit_records;
  // This counter, the remaining count and the configured daily_case_limit are stored
  // independently. A default status therefore reads as 0 used and 0 remaining, not as a full
  // allowance.
  uint32_t used_cases_today = 0;
  uint32_t remaining_cases_today = 0;
  bool default_service_ready = false;
  std::string catalog_version;
  uint32_t verified_public_app_count = 0;
  std::optional<std::string> installation_id;
  std::optional<std::string> installation_id_error_code;
  std::vector<std::string> pending_remote_request_ids;
  // Optional, so "no wake time" stays distinct from time 0, which the plain time fields of the
  // other records cannot express.
  std::optional<int64_t> remote_wake_at_unix_ms;

  friend bool operator==(const AiStatus&, const AiStatus&) = default;
  static constexpr auto fields() {
    using M = AiStatus;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, configuration), VELK_WIRE_FIELD(2, assessments),
        VELK_WIRE_FIELD(3, audit_records), VELK_WIRE_FIELD(4, used_cases_today),
        VELK_WIRE_FIELD(5, remaining_cases_today), VELK_WIRE_FIELD(6, default_service_ready),
        VELK_WIRE_FIELD(7, catalog_version), VELK_WIRE_FIELD(8, verified_public_app_count),
        VELK_WIRE_FIELD(9, installation_id), VELK_WIRE_FIELD(10, installation_id_error_code),
        VELK_WIRE_FIELD(11, pending_remote_request_ids),
        VELK_WIRE_FIELD(12, remote_wake_at_unix_ms));
  }
};

// Carries its own endpoint, provider and model id next to the body, so it can be read without the
// configuration, and a later change to an AiConfiguration does not alter it.
struct AiPreparedRequest {
  static constexpr std::string_view kName = "AiPreparedRequest";

  std::string request_id;
  Bytes body;
  std::string endpoint;
  int32_t provider = 0;  // AiProvider
  std::string model_id;
  std::string prompt_version;
  std::string catalog_version;
  uint32_t case_count = 0;
  int64_t expires_at_unix_ms = 0;

  friend bool operator==(const AiPreparedRequest&, const AiPreparedRequest&) = default;
  static constexpr auto fields() {
    using M = AiPreparedRequest;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, body),
                           VELK_WIRE_FIELD(3, endpoint), VELK_WIRE_FIELD(4, provider),
                           VELK_WIRE_FIELD(5, model_id), VELK_WIRE_FIELD(6, prompt_version),
                           VELK_WIRE_FIELD(7, catalog_version), VELK_WIRE_FIELD(8, case_count),
                           VELK_WIRE_FIELD(9, expires_at_unix_ms));
  }
};

// Identified by two ids: AiRemoteResponse and AiRemoteFailure have the same request_id and
// operation_id pair, so an answer can be matched to its operation. The job_id is optional and
// appears in neither answer.
struct AiRemoteOperation {
  static constexpr std::string_view kName = "AiRemoteOperation";

  std::string request_id;
  std::string operation_id;
  int32_t kind = 0;  // AiRemoteOperationKind
  Bytes body;
  std::optional<std::string> job_id;
  int64_t expires_at_unix_ms = 0;

  friend bool operator==(const AiRemoteOperation&, const AiRemoteOperation&) = default;
  static constexpr auto fields() {
    using M = AiRemoteOperation;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, operation_id),
                           VELK_WIRE_FIELD(3, kind), VELK_WIRE_FIELD(4, body),
                           VELK_WIRE_FIELD(5, job_id), VELK_WIRE_FIELD(6, expires_at_unix_ms));
  }
};

// Every part may be missing, and several may be set at once, unlike the single choice in
// AiCommand. A default reply has no part set and empty lists.
struct AiReply {
  static constexpr std::string_view kName = "AiReply";

  std::optional<AiStatus> status;
  std::optional<AiPreparedRequest> prepared;
  std::optional<AiAssessment> assessment;
  // An exported sample that is present but empty is not equal to an absent one.
  std::optional<Bytes> exported_sample;
  // A list has no absent state: an empty batch and no batch look the same. It is also separate
  // from the single prepared request above, and neither is derived from the other.
  std::vector<AiPreparedRequest> prepared_batch;
  std::vector<AiRemoteOperation> remote_operations;

  friend bool operator==(const AiReply&, const AiReply&) = default;
  static constexpr auto fields() {
    using M = AiReply;
    return std::make_tuple(VELK_WIRE_FIELD(1, status), VELK_WIRE_FIELD(2, prepared),
                           VELK_WIRE_FIELD(3, assessment), VELK_WIRE_FIELD(4, exported_sample),
                           VELK_WIRE_FIELD(5, prepared_batch),
                           VELK_WIRE_FIELD(6, remote_operations));
  }
};

// Stands alone rather than being one of AiCommand's alternatives, as does AiIngestResponse. A
// missing finding_id is a valid value here, so readers must test it before use.
struct AiPrepareRequest {
  static constexpr std::string_view kName = "AiPrepareRequest";

  int32_t purpose = 0;  // AiPurpose
  std::optional<std::string> finding_id;

  friend bool operator==(const AiPrepareRequest&, const AiPrepareRequest&) = default;
  static constexpr auto fields() {
    using M = AiPrepareRequest;
    return std::make_tuple(VELK_WIRE_FIELD(1, purpose), VELK_WIRE_FIELD(2, finding_id));
  }
};

struct AiIngestResponse {
  static constexpr std::string_view kName = "AiIngestResponse";

  std::string request_id;
  Bytes response;

  friend bool operator==(const AiIngestResponse&, const AiIngestResponse&) = default;
  static constexpr auto fields() {
    using M = AiIngestResponse;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, response));
  }
};

struct AiFeedback {
  static constexpr std::string_view kName = "AiFeedback";

  std::string assessment_id;
  std::string value;

  friend bool operator==(const AiFeedback&, const AiFeedback&) = default;
  static constexpr auto fields() {
    using M = AiFeedback;
    return std::make_tuple(VELK_WIRE_FIELD(1, assessment_id), VELK_WIRE_FIELD(2, value));
  }
};

// Has the operation_id that AiIngestResponse lacks, which lets it name one of several operations
// under the same request.
struct AiRemoteResponse {
  static constexpr std::string_view kName = "AiRemoteResponse";

  std::string request_id;
  std::string operation_id;
  Bytes response;

  friend bool operator==(const AiRemoteResponse&, const AiRemoteResponse&) = default;
  static constexpr auto fields() {
    using M = AiRemoteResponse;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, operation_id),
                           VELK_WIRE_FIELD(3, response));
  }
};

// The flag starts as false, so a failure counts as retryable only when the sender says so.
struct AiRemoteFailure {
  static constexpr std::string_view kName = "AiRemoteFailure";

  std::string request_id;
  std::string operation_id;
  bool retryable = false;

  friend bool operator==(const AiRemoteFailure&, const AiRemoteFailure&) = default;
  static constexpr auto fields() {
    using M = AiRemoteFailure;
    return std::make_tuple(VELK_WIRE_FIELD(1, request_id), VELK_WIRE_FIELD(2, operation_id),
                           VELK_WIRE_FIELD(3, retryable));
  }
};

// Holds at most one command. The variant's index, not the type of its value, tells which one,
// because bool and std::string each serve several cases.
struct AiCommand {
  static constexpr std::string_view kName = "AiCommand";

  // The `command` oneof: index 0 when no case is set, else the case below.
  enum CommandCase : size_t {
    // The enumerators count up from 0 and must match the positions of the variant's alternatives;
    // inserting one in the middle of either list shifts the later cases.
    kNoCommand = 0,
    kStatus,          // 1 status
    kConfigure,       // 2 configure
    kBeginSend,       // 3 begin_send
    kCancel,          // 4 cancel
    kFailed,          // 5 failed
    kClearHistory,    // 6 clear_history
    kFeedback,        // 7 feedback
    kExportSample,    // 8 export_sample
    kResumeRemote,    // 9 resume_remote
    kRemoteResponse,  // 10 remote_response
    kRemoteFailure,   // 11 remote_failure
  };
  // With bool at 1, 6 and 9 and std::string at 3, 4, 5 and 8, access by type does not compile for
  // those two; use the index, as in std::get<kCancel>(command). Equality compares the index first,
  // so cancelling "r1" differs from beginning to send "r1". A case holding false is still set,
  // unlike std::monostate.
  std::variant<std::monostate, bool, AiConfiguration, std::string, std::string, std::string, bool,
               AiFeedback, std::string, bool, AiRemoteResponse, AiRemoteFailure>
      command;

  friend bool operator==(const AiCommand&, const AiCommand&) = default;
  static constexpr auto fields() {
    using M = AiCommand;
    // The whole variant is a single entry; the 1 is the number of its first real case, status, and
    // the case numbers listed above then equal the variant indexes up to 11.
    return std::make_tuple(VELK_WIRE_ONEOF(1, command));
  }
};

}  // namespace velk::wire
