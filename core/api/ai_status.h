#pragma once

// What every AI operation answers with: the status of the AI session after the operation,
// and the message forms of its stored assessments and prepared requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/session_state.h"
#include "core/base/result.h"
#include "core/schema/ai_messages.h"

namespace velk::api {

// The message value of a provider (1 for the maker's service, 2 for the user's own).
int32_t ai_provider_to_proto(core::AiProvider provider);
// Nothing for any value but 1 and 2.
std::optional<core::AiProvider> ai_provider_from_proto(int32_t value);
int32_t ai_purpose_to_proto(core::AiPurpose purpose);

wire::AiConfiguration ai_configuration_to_proto(const ai::Configuration& configuration);
wire::AiAssessment ai_assessment_to_proto(const ai::StoredAssessment& stored);
wire::AiPreparedRequest ai_prepared_request_to_proto(const ai::PreparedRequest& request,
                                                     const ai::AiSession& session);

// The sent requests whose remote job still runs, and the earliest time one of them wants
// attention. Only while AI is on with the maker's service; otherwise nothing.
struct RemoteWake {
  std::vector<std::string> request_ids;
  std::optional<int64_t> wake_at;
};
RemoteWake ai_session_remote_wake(const ai::AiSession& session);

// The status of `session`. `identity` is the installation identity read (a failed read shows
// as "core.installation_identity"). Fails only when the public catalogue is unavailable.
ai::AiResult<wire::AiStatus> ai_reply_status(const ai::AiSession& session,
                                             const Result<std::string>& identity);

}  // namespace velk::api
