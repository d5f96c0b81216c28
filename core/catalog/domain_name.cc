/*
 * Turns host text into a canonical name and finds its registrable domain from the loaded suffix
 * rules. Every text entry point goes through catalog_normalize_domain, and the rule lookup then
 * works on plain bytes with no checks of its own. Callers that already hold a normalized name can
 * go straight to registrable_domain_of_normalized; passing it raw text would miss rules that
 * differ in case.
 */
#include "core/catalog/domain_name.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/idna.h"
#include "core/base/ip_address.h"

namespace velk::catalog {
namespace {

constexpr size_t kMaxNameBytes = 253;
// Mapping can remove characters (soft hyphens, joiners), so a longer input may still give a
// short name; beyond this no input can, and the converter takes 32-bit lengths.
constexpr size_t kMaxInputBytes = 65'536;
constexpr size_t kMaxLabelBytes = 63;

// Upper-case letters are refused here, so the name has to be lower-cased before its labels are
// checked.
bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty labels are kept, so "a..b" gives "a", "" and "b" and valid_label can refuse the middle
// one. The views point into name, which must outlive them.
std::vector<std::string_view> split_labels(std::string_view name) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      labels.push_back(name.substr(start));
      return labels;
    }
    labels.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> catalog_normalize_domain(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.size() > kMaxInputBytes) return std::nullopt;
  // Hyphen placement, lengths and empty labels are the label checks' to judge (so "ab--cd"
  // labels, which real zones hold, stay valid as in web browsers).
  std::optional<std::string> converted = uts46_to_ascii(text);
  if (!converted) return std::nullopt;
  std::string ascii = std::move(*converted);
  ascii_lower_in_place(ascii);
  if (ascii.empty() || ascii.size() > kMaxNameBytes) return std::nullopt;
  if (parse_ip_literal(ascii).has_value()) return std::nullopt;
  for (std::string_view label : split_labels(ascii)) {
    if (!valid_label(label)) return std::nullopt;
  }
  return ascii;
}

std::optional<std::string> catalog_normalize_host(const CatalogData&, std::string_view text) {
  return catalog_normalize_domain(text);
}

std::optional<std::string> registrable_domain_of_normalized(const CatalogData& catalog,
                                                            std::string_view name) {
  const std::vector<std::string_view> labels = split_labels(name);
  const size_t n = labels.size();
  if (n < 2) return std::nullopt;

  // Byte offset where the suffix of the last k labels starts.
  const auto suffix_of = [&](size_t k) {
    // The last label brings no dot, each further one brings its own. For "a.b.t" and k = 2, start
    // goes 5, 4, 2 and the result is "b.t".
    size_t start = name.size();
    for (size_t i = 0; i < k; ++i) start -= labels[n - 1 - i].size() + (i == 0 ? 0 : 1);
    return name.substr(start);
  };

  // Number of labels in the public suffix found so far; 0 means that no rule matched.
  size_t best = 0;
  bool ended = false;
  if (catalog.exception_rules.contains(name)) {
    best = n - 1;
    ended = true;
  } else if (catalog.suffix_rules.contains(name)) {
    best = n;
  }
  // Suffixes are tried from long to short. A wildcard entry covers one more label than it holds:
  // with "w" as a wildcard, "a.y.w" gets best = 2 and the result is all three labels. An exception
  // overrides whatever longer rules set: with "x.w" as an exception, "a.x.w" gets best = 1 and
  // gives "x.w".
  for (size_t i = 1; i < n && !ended; ++i) {
    const size_t k = n - i;
    const std::string_view suffix = suffix_of(k);
    if (catalog.exception_rules.contains(suffix)) {
      best = k - 1;
      break;
    }
    if (catalog.suffix_rules.contains(suffix)) best = std::max(best, k);
    if (catalog.wildcard_rules.contains(suffix)) best = std::max(best, k + 1);
  }
  // With best equal to n the name is itself a public suffix, leaving no label to put in front of
  // it.
  if (best == 0 || best >= n) return std::nullopt;
  return std::string(suffix_of(best + 1));
}

std::optional<std::string> catalog_registrable_domain(const CatalogData& catalog,
                                                      std::string_view text) {
  const std::optional<std::string> name = catalog_normalize_domain(text);
  if (!name) return std::nullopt;
  return registrable_domain_of_normalized(catalog, *name);
}

std::optional<std::string> catalog_lookup_domain_label(const CatalogData& catalog,
                                                       std::string_view text) {
  const std::optional<std::string> name = catalog_normalize_domain(text);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  std::string last = dot == std::string::npos ? *name : name->substr(dot + 1);
  if (!catalog.suffix_rules.contains(last)) return std::nullopt;
  return last;
}

}  // namespace velk::catalog
