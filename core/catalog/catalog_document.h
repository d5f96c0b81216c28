#pragma once

// The catalogue document as read, before any rule is checked: the strict JSON reading step of
// the catalogue build. Kept apart so the fuzzer and the tests can drive the reader alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"

namespace velk::catalog {

struct RawApp {
  std::string bundle_id;
  std::string team_id;
  std::string label;
  bool sensitive = false;
  std::string vendor;    // empty when absent
  std::string category;  // empty when absent, which the build refuses
  std::vector<uint16_t> usual_ports;
  std::vector<std::string> launch_label_prefixes;
};

struct RawCatalog {
  std::string version;
  TextSet public_domains;  // the candidates; a repeated name counts once
  std::vector<RawApp> applications;
  TextSet sensitive_domains;
  std::vector<std::string> sensitive_patterns;
  TextMap domain_categories;  // a name given twice keeps its last value
};

// Reads the document: one JSON object (or an array of the member values in the order
// version, public_domains, applications, sensitive_domains, sensitive_patterns,
// domain_categories) with nothing but white space after it. Member names match exactly;
// unknown members are skipped whatever they hold; a known member given twice, a missing
// required member, null for any member, a port that is not an integer from 0 to 65535, and
// nesting deeper than 128 levels are refused. Nothing when the text is refused.
std::optional<RawCatalog> read_catalog_document(std::string_view text);

}  // namespace velk::catalog
