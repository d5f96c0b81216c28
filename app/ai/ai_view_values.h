#pragma once

// The one place where the core's AI messages become the model values the AI views show, and
// where the values the views hand back (a configuration to save, a request to send) become
// messages again.

#include "app/model/ai_values.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::ai {

AiProvider aiProviderFromMessage(velk::v1::AiProvider provider);
velk::v1::AiProvider aiProviderMessage(AiProvider provider);
AiPurpose aiPurposeFromMessage(velk::v1::AiPurpose purpose);
velk::v1::AiPurpose aiPurposeMessage(AiPurpose purpose);

AiConfiguration aiConfigurationFromMessage(const velk::v1::AiConfiguration& message);
velk::v1::AiConfiguration aiConfigurationMessage(const AiConfiguration& configuration);

AiAssessment aiAssessmentFromMessage(const velk::v1::AiAssessment& message);
AiAuditRecord aiAuditRecordFromMessage(const velk::v1::AiAuditRecord& message);
// An unset configuration reads as every field at its default.
AiStatus aiStatusFromMessage(const velk::v1::AiStatus& message);

AiPreparedRequest aiPreparedRequestFromMessage(const velk::v1::AiPreparedRequest& message);
velk::v1::AiPreparedRequest aiPreparedRequestMessage(const AiPreparedRequest& request);

}  // namespace velk::app::ai
