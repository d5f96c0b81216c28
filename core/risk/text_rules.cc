/*
 * Rewrites observation values in place, one canonical form per kind of value, and keeps no state
 * between calls. The text functions trim first and then turn an optional that ends up empty or
 * malformed into an absent one. The list functions sort before they remove repeats, because
 * std::unique drops only equal neighbours.
 */
#include "core/risk/text_rules.h"

#include <algorithm>
#include <climits>

#include "core/base/ascii.h"

namespace velk::risk {
namespace {

constexpr uint64_t kLargestAutonomousSystemNumber = 4'294'967'295ULL;

}  // namespace

void normalize_required_text(std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() == text.size()) return;
  // The view points into text itself, so its characters are copied into a separate string before
  // text is replaced.
  text = std::string(trimmed);
}

void normalize_optional_text(std::optional<std::string>& text) {
  if (!text) return;
  normalize_required_text(*text);
  if (text->empty()) text.reset();
}

void normalize_host_name(std::optional<std::string>& host_name) {
  if (!host_name) return;
  std::string_view name = trim_white_space(*host_name);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) {
    host_name.reset();
    return;
  }
  *host_name = ascii_lowered(name);
}

void normalize_country_code(std::optional<std::string>& country_code) {
  if (!country_code) return;
  const std::string_view code = trim_white_space(*country_code);
  // The size counts bytes, so a single two-byte letter such as "ä" in UTF-8 passes here and is
  // refused by the letter check in the loop.
  if (code.size() != 2) {
    country_code.reset();
    return;
  }
  std::string upper(code);
  for (char& c : upper) {
    c = ascii_upper(c);
    if (!is_ascii_upper(c)) {
      country_code.reset();
      return;
    }
  }
  *country_code = std::move(upper);
}

void normalize_autonomous_system_number(std::optional<uint64_t>& number) {
  if (number && (*number == 0 || *number > kLargestAutonomousSystemNumber)) number.reset();
}

bool address_less(const IpAddress& a, const IpAddress& b) {
  // With different families, a comes first exactly when it is the IPv4 one, which keeps the strict
  // ordering that std::sort requires.
  if (a.family != b.family) return a.is_v4();
  const size_t width = a.is_v4() ? 4 : 16;
  return std::lexicographical_compare(a.bytes.begin(), a.bytes.begin() + width, b.bytes.begin(),
                                      b.bytes.begin() + width);
}

bool same_address(const IpAddress& a, const IpAddress& b) {
  if (a.family != b.family) return false;
  const size_t width = a.is_v4() ? 4 : 16;
  return std::equal(a.bytes.begin(), a.bytes.begin() + width, b.bytes.begin());
}

void normalize_address_list(std::vector<IpAddress>& addresses) {
  std::sort(addresses.begin(), addresses.end(), address_less);
  addresses.erase(std::unique(addresses.begin(), addresses.end(), same_address), addresses.end());
}

void normalize_identifier_list(std::vector<std::string>& identifiers) {
  std::vector<std::string> kept;
  kept.reserve(identifiers.size());
  for (std::string& identifier : identifiers) {
    // Trimming has to come before the sort: " b" and "b" are equal, and so adjacent, only
    // afterwards.
    normalize_required_text(identifier);
    if (!identifier.empty()) kept.push_back(std::move(identifier));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  identifiers = std::move(kept);
}

}  // namespace velk::risk
