#pragma once

// The user's three standing decisions: how each detection rule behaves, which programs are
// blocked from the network, and which behaviours are approved. Each change is made on a copy
// of the engine's record, the copy is stored, and only then does it replace the engine's
// record, so a refused or failed change leaves both the store and the engine as they were.
// Rule settings and approvals change what the findings pass produces, so those two
// re-evaluate at once; the block list does not.
//
// The boundary's update calls (update_*_protobuf, below) decode their request and then run
// these.

#include <cstdint>
#include <string_view>

#include "core/api/bytes.h"
#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/records/decision_records.h"
#include "core/schema/update_decoding.h"

namespace velk::api {

// Sets the rule's setting (a default setting removes its entry), stores the settings,
// rewrites the host state and evaluates findings. An id that names none of the 26 rules
// (byte for byte) fails with "core.unknown_rule". A failure of the host-state write or the
// evaluation is returned after the new settings are stored and in force.
Status engine_update_rule_setting(CoreState& state, std::string_view rule_id,
                                  const core::RuleSetting& setting);

// Unblocking removes every entry of the path and remembers the path as allowed by the user,
// so automatic blocking leaves it alone. Blocking refuses a path the filter may not block
// ("core.not_blockable"), forgets the path's user allowance, keeps an existing entry of the
// path unchanged, and adds a new manual entry at `now` unless 1,024 programs are blocked
// ("core.block_list_full"). The list is stored even when nothing in it changed.
Status engine_update_block_list(CoreState& state, const core::BlockRequest& request, int64_t now);

// Settles an owed findings pass first. Trusting an approval already held does nothing more;
// otherwise some stored finding must carry the rule and subject ("core.not_trustable") and
// fewer than 1,024 approvals may exist ("core.trust_list_full"); the approval is added at
// `now`. Untrusting removes every equal entry, whether or not one existed. Both store the
// list and evaluate findings, which recomputes what the approvals hide.
Status engine_update_trust_list(CoreState& state, const core::TrustRequest& request, int64_t now);

// The three user updates, each 1 to 4,096 encoded bytes. Each decodes its message first (a
// failure is "api.invalid_request"), then reads the clock where the update needs a time
// (block and trust lists; "ffi.clock" on failure), then applies it.
Status update_block_list_protobuf(CoreState& state, ByteView update);
Status update_rule_setting_protobuf(CoreState& state, ByteView update);
Status update_trust_list_protobuf(CoreState& state, ByteView update);

}  // namespace velk::api
