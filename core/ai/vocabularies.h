#pragma once

// The fixed vocabularies of the AI case, shared by the case builder and the outbound
// validation: the rule identifiers a finding may name, the country codes an address may
// carry, the public directory tokens of path templates, the platform tools and the
// network operators by autonomous system number.
//
// The rule list and the country set are embedded JSON texts parsed once, on first use
// (a second thread waits for the first), and read-only afterwards. An embedded text that
// does not parse leaves its vocabulary empty for the life of the process: every case
// with a finding (or with a country) then fails validation, and the builder leaves
// countries out.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::ai {

// The 26 rule identifiers, in their embedded order.
const std::vector<std::string>& ai_rule_identifiers();
bool ai_is_known_rule(std::string_view rule_id);

// The 249 ISO 3166-1 alpha-2 codes, upper case.
const std::set<std::string, std::less<>>& ai_country_codes();
bool ai_is_country_code(std::string_view code);

// Parsers of the two embedded forms, exposed so tests can feed broken texts: a JSON array
// of texts, and an object whose member "codes" is an array of texts (other members are
// not read). Both give nothing when the text does not read.
std::optional<std::vector<std::string>> parse_rule_identifier_list(std::string_view json);
std::optional<std::set<std::string, std::less<>>> parse_country_code_set(std::string_view json);

// The 33 public directory tokens, compared exactly.
std::span<const std::string_view> path_tokens();
bool is_path_token(std::string_view component);

struct PlatformTool {
  std::string_view path;
  std::string_view label;
};
// The seven platform tools whose short name may label an entity without a catalogue entry.
std::span<const PlatformTool> platform_tools();
std::optional<std::string_view> platform_tool_label_for_path(std::string_view path);
bool is_platform_tool_label(std::string_view label);

struct AsnOperator {
  uint64_t asn = 0;
  std::string_view name;
  std::string_view operator_class;
};
std::optional<AsnOperator> asn_operator(uint64_t asn);

// A public autonomous system number: at least 1, below 4,200,000,000, not 23,456 and not
// within 64,496 to 131,071.
bool is_public_asn(uint64_t asn);

}  // namespace velk::ai
