#pragma once

// The coarse attributes that describe a thing in a case without naming it: the signing
// state of a program instead of its identity, the shape of a path instead of the path,
// the class of an address instead of the address, the entropy of a domain label instead
// of the label.

#include <optional>
#include <string>
#include <string_view>

#include "core/ai/case_catalog.h"
#include "core/ai/case_document.h"
#include "core/base/ip_address.h"
#include "core/records/enums.h"
#include "core/records/inventory_item_records.h"

namespace velk::ai {

// "unknown", "valid", "adhoc", "apple_platform", "developer_id", "app_store", "unsigned"
// or "invalid": trusted signatures are told apart by kind; a trusted signature of unknown
// or Windows kind reads "valid".
std::string_view case_signing_status(core::SigningStatus status, core::SignatureKind kind);

// `path_class`, `hidden`, `sensitive_file` and `extension` of a path, plus
// `signing_status`, `quarantined` and `setuid` from the evidence texts when they are
// given (a signature text maps by its part before the first ":"; the two flags only when
// exactly "true" or "false").
Attributes case_path_attributes(std::string_view path,
                                std::optional<std::string_view> signature = std::nullopt,
                                std::optional<std::string_view> quarantine = std::nullopt,
                                std::optional<std::string_view> set_user_id = std::nullopt);

// The path attributes of an executable's path, `signing_status` from its code signature
// when it has one, and `quarantined` and `setuid` when those flags are known.
Attributes case_executable_attributes(const core::ExecutableFacts& facts);

// "loopback", "private", "link_local", "public" or "unknown".
std::string_view case_address_class(const IpAddress& address);

// The short name of a platform tool, only for an Apple platform signature at one of the
// seven tool paths, when neither identifier, the path nor the name matches a mask term.
std::optional<std::string_view> case_platform_tool_label(core::SignatureKind kind,
                                                         std::string_view executable_path,
                                                         std::optional<std::string_view> bundle_id,
                                                         std::optional<std::string_view> team_id,
                                                         const MaskTerms& terms);

// Shannon entropy of the label's bytes in bits, bucketed: "low" (empty or below 2.0),
// "medium" (below 3.5) or "high".
std::string_view label_entropy_bucket(std::string_view label);

// Integer part of the base-2 logarithm of a positive byte count; nothing for 0.
std::optional<uint8_t> bytes_bucket(uint64_t bytes);

}  // namespace velk::ai
