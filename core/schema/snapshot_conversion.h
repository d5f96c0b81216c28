#pragma once

// The records a snapshot returns, turned from the engine's own types into the velk.v1
// messages of the same names. Each conversion is a pure function of one record and cannot
// fail: every record value has a message value.
//
// The shared rules: identifiers become their 36-character lower-case text, addresses their
// standard text, each closed core enum its schema value (the core's position plus 1, so the
// schema's 0 is never produced), optional fields keep their presence (an empty text stays
// present), lists keep their order. The signing status and signature kind of an application
// are kept by the core as the schema numbers themselves and are copied unchanged.

#include <cstdint>
#include <type_traits>

#include "core/records/decision_records.h"
#include "core/records/enums.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/schema/api_messages.h"

namespace velk::wire {

// The schema value of a closed core enum: its position plus 1.
template <class E>
requires std::is_enum_v<E>
constexpr int32_t schema_enum_value(E value) { return static_cast<int32_t>(value) + 1; }

ApplicationIdentity application_message(const core::ApplicationIdentity& identity);
Destination destination_message(const core::Destination& destination);
CollectorCapabilities capabilities_message(const core::CollectorCapabilities& capabilities);

// The flow without its destination context, which only the snapshot attaches.
NetworkFlow flow_message(const core::NetworkFlow& flow);

FileActivityRecord file_activity_message(const core::FileActivityRecord& activity);
FileFlowCorrelation correlation_message(const core::FileFlowCorrelation& correlation);

FindingEvidence evidence_message(const core::FindingEvidence& evidence);
TrustSubject trust_subject_message(const core::TrustSubject& subject);
// `related_flow_count` reports the larger of the stored count and the listed identifiers,
// so a record whose count lags its list never reports fewer flows than it names.
SecurityFinding finding_message(const core::SecurityFinding& finding);

// The block-list entry: source manual 1, automatic 2; the rule id only when set.
BlockedProgram blocked_program_message(const core::BlockedProgram& program);
// An approval with how many findings it hid in the last findings pass; the subject is always
// present.
TrustedBehavior trusted_behavior_message(const core::TrustedBehavior& behavior,
                                         uint32_t suppressed_findings);

}  // namespace velk::wire
