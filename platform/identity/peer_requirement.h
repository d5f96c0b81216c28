#pragma once

// The requirement every connection between our three programs carries: the peer must be
// the named program of our own team, where our team is read from our own signature each
// time. Also the sorting of a valid signature into its kind.

#include <optional>
#include <string>
#include <string_view>

#include "platform/identity/code_identity.h"
#include "platform/identity/programs.h"
#include "velk/v1/observation.pb.h"

namespace velk::platform::identity {

// True when every byte is an ASCII digit or upper-case letter (the empty text passes).
bool is_valid_team_identifier(std::string_view team);

// The requirement text for a peer with `identifier` (one of the three of programs.h), built from
// the calling process's own team identifier; nothing without a usable team or for an identifier
// outside the three.
std::optional<std::string> peer_code_signing_requirement(std::string_view identifier,
                                                         CodeIdentityResolver& resolver);
std::optional<std::string> peer_code_signing_requirement(std::string_view identifier);

// The text itself, for a team already read and checked by the caller.
std::optional<std::string> peer_requirement_text(std::string_view identifier,
                                                 std::string_view team);

// Kind of a signature: `validity` is the status of the check the caller already ran on
// `code`, `info` its signing information (or none).
::velk::v1::SignatureKind signature_kind(const CodeIdentity& code, CodeStatus validity,
                                         const SigningInformation* info);

}  // namespace velk::platform::identity
