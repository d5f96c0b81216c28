/*
 * Answers membership and lookup questions over small fixed vocabularies. The rule identifiers and
 * country codes come from embedded JSON: a parser here turns the text into a container, an
 * accessor keeps the result in a function-local static, and the yes/no check reads it through that
 * accessor. The path tokens, platform tools and network operators are compile-time tables searched
 * from front to back, so they have no load step that could fail.
 */
#include "core/ai/vocabularies.h"

#include <algorithm>
#include <array>

#include "core/records/json_reader.h"

namespace velk::ai {

namespace embedded {
extern const std::string_view kRuleIdentifiersJson;
extern const std::string_view kCountryCodesJson;
}  // namespace embedded

namespace {

// The size must match the number of entries. With fewer than 33 entries the array would end in
// empty views, and is_path_token("") would become true.
constexpr std::array<std::string_view, 33> kPathTokens = {
    "Applications",  "Library",    "LaunchAgents",
    "LaunchDaemons", "Downloads",  "Documents",
    "Desktop",       "Caches",     "Application Support",
    "Preferences",   ".ssh",       "node_modules",
    "Contents",      "MacOS",      "Resources",
    "System",        "usr",        "bin",
    "sbin",          "lib",        "libexec",
    "etc",           "private",    "var",
    "tmp",           "folders",    "opt",
    "home",          "Users",      ".env",
    "id_rsa",        "id_ed25519", "credentials",
};

// Path and label are looked up apart: /opt/python3 gets no label from its path, yet the label
// python3 is accepted on its own.
constexpr std::array<PlatformTool, 7> kPlatformTools = {{
    {"/usr/bin/curl", "curl"},
    {"/usr/bin/python3", "python3"},
    {"/usr/bin/osascript", "osascript"},
    {"/bin/sh", "sh"},
    {"/bin/bash", "bash"},
    {"/bin/zsh", "zsh"},
    {"/sbin/launchd", "launchd"},
}};

constexpr std::array<AsnOperator, 10> kAsnOperators = {{
    {8075, "microsoft", "cloud"},
    {13335, "cloudflare", "cdn"},
    {14061, "digitalocean", "cloud"},
    {14618, "amazon", "cloud"},
    {15169, "google", "cdn"},
    {16276, "ovh", "cloud"},
    {16509, "amazon", "cloud"},
    {20940, "akamai", "cdn"},
    {24940, "hetzner", "cloud"},
    {54113, "fastly", "cdn"},
}};

// Appends to out. Elements read before an error stay there, so both callers drop the vector when
// the status is not ok.
Status read_text_list(records::ValueReader& r, std::vector<std::string>& out) {
  return r.read_sequence("a sequence", [&](records::ValueReader& element) -> Status {
    std::string text;
    VELK_RETURN_IF_ERROR(element.read_string(text));
    out.push_back(std::move(text));
    return Status();
  });
}

}  // namespace

std::optional<std::vector<std::string>> parse_rule_identifier_list(std::string_view json) {
  records::JsonReader reader(json);
  std::vector<std::string> ids;
  if (!read_text_list(reader, ids).ok() || !reader.finish().ok()) return std::nullopt;
  return ids;
}

std::optional<std::set<std::string, std::less<>>> parse_country_code_set(std::string_view json) {
  records::JsonReader reader(json);
  std::vector<std::string> codes;
  bool found = false;
  Status status =
      reader.read_object("a map", [&](std::string_view key, records::ValueReader& value) -> Status {
        if (key != "codes") return value.skip_value();
        found = true;
        // If the member comes twice, the earlier list is dropped and the last one stands, instead
        // of both being joined.
        codes.clear();
        return read_text_list(value, codes);
      });
  // found tells an absent member from an empty list: {} gives nothing, while {"codes": []} gives
  // an empty set.
  if (!status.ok() || !reader.finish().ok() || !found) return std::nullopt;
  return std::set<std::string, std::less<>>(codes.begin(), codes.end());
}

const std::vector<std::string>& ai_rule_identifiers() {
  // Function-local statics: built once, thread-safe, read-only afterwards.
  static const std::vector<std::string> ids =
      parse_rule_identifier_list(embedded::kRuleIdentifiersJson)
          .value_or(std::vector<std::string>{});
  return ids;
}

bool ai_is_known_rule(std::string_view rule_id) {
  const auto& ids = ai_rule_identifiers();
  return std::find(ids.begin(), ids.end(), rule_id) != ids.end();
}

const std::set<std::string, std::less<>>& ai_country_codes() {
  static const std::set<std::string, std::less<>> codes =
      parse_country_code_set(embedded::kCountryCodesJson)
          .value_or(std::set<std::string, std::less<>>{});
  return codes;
}

// The transparent std::less<> of the set lets contains take the view without building a
// std::string first.
bool ai_is_country_code(std::string_view code) { return ai_country_codes().contains(code); }

std::span<const std::string_view> path_tokens() { return kPathTokens; }

bool is_path_token(std::string_view component) {
  return std::find(kPathTokens.begin(), kPathTokens.end(), component) != kPathTokens.end();
}

std::span<const PlatformTool> platform_tools() { return kPlatformTools; }

std::optional<std::string_view> platform_tool_label_for_path(std::string_view path) {
  for (const PlatformTool& tool : kPlatformTools) {
    if (tool.path == path) return tool.label;
  }
  return std::nullopt;
}

bool is_platform_tool_label(std::string_view label) {
  for (const PlatformTool& tool : kPlatformTools) {
    if (tool.label == label) return true;
  }
  return false;
}

std::optional<AsnOperator> asn_operator(uint64_t asn) {
  for (const AsnOperator& entry : kAsnOperators) {
    if (entry.asn == asn) return entry;
  }
  return std::nullopt;
}

bool is_public_asn(uint64_t asn) {
  // Both ends of the excluded block belong to it: 64,495 and 131,072 pass, while 64,496 and
  // 131,071 do not.
  return asn >= 1 && asn < 4'200'000'000ULL && asn != 23'456 && !(asn >= 64'496 && asn <= 131'071);
}

}  // namespace velk::ai
