#pragma once

// The frame every AI operation of the engine runs in, and the AI exchange at the boundary.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/schema/ai_messages.h"

namespace velk::ai {
class CaseCatalog;  // case_catalog.h
struct AiSession;   // session_state.h
}  // namespace velk::ai

namespace velk::core {
struct HostInventory;  // host_state_record.h
}  // namespace velk::core

namespace velk::risk {
class FlowTable;  // flow_table.h
}  // namespace velk::risk

namespace velk::api {

// Maintenance of the session at `now` against the process's public catalogue (none when it
// cannot be loaded, which empties the profile cache) and the novelty window.
void ai_maintain_session(ai::AiSession& session, int64_t now);

// Feeds the destinations of the in-memory flows into the session's novelty memory at `now`,
// so a destination counts as new only on the first day it is seen. With AI off the memory is
// emptied instead. Flows that never got established (attempted, or establishment unconfirmed)
// and flows last seen at or before the session's network-observation watermark are left out.
void ai_observe_flow_novelty(const risk::FlowTable& flows, ai::AiSession& session,
                             const ai::CaseCatalog& catalog, int64_t now);

// The AI part of a refresh at `t`: loads the session (a store error ends it, nothing saved),
// maintains it, feeds the flows into the novelty memory while AI is on and the catalogue
// loads, and saves it (the save writes only what changed).
Status ai_refresh_session(CoreState& state, int64_t t);

// The AI part of a host inventory ingest: loads the session (a store error ends it), and
// while AI is on records the changes from `previous` (the stored inventory of the same
// section, or none) to `current` as host candidates observed at `wall_time`, noted at
// `now`, then saves it (a store error ends it). With AI off nothing is changed or saved.
Status ai_note_host_inventory(CoreState& state, const core::HostInventory* previous,
                              const core::HostInventory& current, int64_t wall_time, int64_t now);

// The operation's own steps: they change the session and fill the reply's fields besides the
// status, or return the error the call ends with. Clearing `save` ends a failed call without
// saving (a store read that must not be followed by a write).
using AiOperation = std::function<std::optional<Error>(ai::AiSession&, wire::AiReply&, bool& save)>;

// Loads the session (a store error ends the call, nothing saved), runs `operation`, saves the
// session whether or not it failed (a save error wins over the operation's), then fails with
// the operation's error or answers with the status of the saved session.
Result<wire::AiReply> run_ai_operation(CoreState& state, int64_t now, const AiOperation& operation);

}  // namespace velk::api
