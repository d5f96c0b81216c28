#pragma once

// The canonical forms into which every text and list of an observation is rewritten before
// the rest of the core reads it, so that two reports of the same thing that differ only in
// surrounding white space, letter case of a host name or country code, trailing dots or the
// order of a list compare equal. Pure functions over values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/white_space.h"

namespace velk::risk {

// The core's one White_Space rule (core/base/white_space.h), named here for the rules.
using velk::is_unicode_white_space;
using velk::trim_white_space;

// Required text: trimmed in place; the caller decides whether empty is an error.
void normalize_required_text(std::string& text);

// Optional text: trimmed; an empty result becomes absent.
void normalize_optional_text(std::optional<std::string>& text);

// Host name: trimmed, then every trailing "." removed (no second trim); empty becomes absent;
// otherwise ASCII A-Z lower-cased and every other byte kept.
void normalize_host_name(std::optional<std::string>& host_name);

// Country code: trimmed and upper-cased; kept only when exactly two ASCII letters.
void normalize_country_code(std::optional<std::string>& country_code);

// Autonomous system number: kept only in 1 to 4,294,967,295.
void normalize_autonomous_system_number(std::optional<uint64_t>& number);

// The standard address order: every IPv4 address before every IPv6 address, each family by
// numeric value. Only the bytes an address family uses take part.
bool address_less(const IpAddress& a, const IpAddress& b);

// Same family and same address bytes.
bool same_address(const IpAddress& a, const IpAddress& b);

// Address list: ascending (every IPv4 before every IPv6, each by value), duplicates removed.
void normalize_address_list(std::vector<IpAddress>& addresses);

// Identifier list: entries trimmed, empty ones removed, sorted by bytes, duplicates removed.
void normalize_identifier_list(std::vector<std::string>& identifiers);

}  // namespace velk::risk
