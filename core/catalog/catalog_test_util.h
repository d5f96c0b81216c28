/*
 * Writes catalogue documents as JSON text and runs catalog_build on them. Entries from app_json go
 * into the applications field of DocumentParts, text() joins the fields, and build_or_fail or
 * builds passes the result on with a suffix list. The pieces are joined without escaping or
 * checking, so a test can also produce malformed documents.
 */
#pragma once

// Small catalogue fixtures: a suffix list with the normal rule t (plus u and s.t), the
// wildcard rule *.w and the exception rule !x.w, and a document builder whose parts a test
// can replace one at a time.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "core/catalog/catalog.h"

namespace velk::catalog::testing {

inline constexpr std::string_view kFixtureSuffixList =
    "// fixture list\n"
    "// ===BEGIN ICANN DOMAINS===\n"
    "t\n"
    "u\n"
    "s.t\n"
    "*.w\n"
    "!x.w\n"
    "\n"
    "// ===END ICANN DOMAINS===\n";

// The extra text adds members after the required ones and replaces the default category. When it
// is empty, the comma is left out too.
inline std::string app_json(std::string_view bundle, std::string_view team, std::string_view label,
                            std::string_view extra = R"("category": "unknown")") {
  std::string text = R"({"bundle_id": ")" + std::string(bundle) + R"(", "team_id": ")" +
                     std::string(team) + R"(", "label": ")" + std::string(label) +
                     R"(", "sensitive": false)";
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

// Fields hold JSON source, not plain values, so a string needs its own quotes.
struct DocumentParts {
  std::string version = R"("v1")";
  std::string public_domains = R"(["abcd.t", "example.t"])";
  std::string applications = "[" + app_json("com.example.App", "ABCDE12345", "Example") + "]";
  std::string sensitive_domains = R"(["private.t"])";
  std::string sensitive_patterns = R"(["sex", "porn"])";
  std::string domain_categories = R"({"k.t": "tunnel", "a.k.t": "webhook"})";
  std::string extra_members;  // written first, e.g. R"("provenance": {}, )"

  // No comma is added after extra_members, so that text has to end with one.
  std::string text() const {
    return "{" + extra_members + R"("version": )" + version + R"(, "public_domains": )" +
           public_domains + R"(, "applications": )" + applications + R"(, "sensitive_domains": )" +
           sensitive_domains + R"(, "sensitive_patterns": )" + sensitive_patterns +
           R"(, "domain_categories": )" + domain_categories + "}";
  }
};

inline CatalogData build_or_fail(std::string_view document,
                                 std::string_view suffix_list = kFixtureSuffixList) {
  // On failure this records a non-fatal error and returns an empty catalogue, so the caller
  // carries on and should check sizes before indexing.
  std::variant<CatalogData, CatalogError> built = catalog_build(document, suffix_list);
  if (auto* data = std::get_if<CatalogData>(&built)) return std::move(*data);
  ADD_FAILURE() << "the catalogue did not build:\n" << document;
  return CatalogData{};
}

inline bool builds(std::string_view document, std::string_view suffix_list = kFixtureSuffixList) {
  return std::holds_alternative<CatalogData>(catalog_build(document, suffix_list));
}

}  // namespace velk::catalog::testing
