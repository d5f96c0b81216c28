/*
 * Answers the case layer's catalogue questions from small in-memory lists that a test can edit
 * before use. Host questions, apart from the exact lookup of a public domain, first normalise the
 * name, and several then cut it to its last two labels; a name that fails there yields an empty
 * answer or false. Entries marked sensitive are withheld from the public answers, and the two
 * lookups that take mask terms also withhold what matches them.
 */
#pragma once

// A small public catalogue for tests, benchmarks and fuzzing of the AI case layer. Its
// registrable domain is the last two labels of a normalised name, which is all the case
// layer's own logic needs; the real suffix rules belong to the catalogue component.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/case_catalog.h"
#include "core/base/ascii.h"

namespace velk::ai::testing {

struct TestApp {
  std::string bundle_id;
  std::string team_id;
  std::string label;
  bool sensitive = false;
};

class TestCatalog final : public CaseCatalog {
 public:
  std::string version_text = "2026-10-22.2";
  std::vector<TestApp> apps = {
      {"com.google.Chrome", "EQHXZ8M8AV", "Google Chrome", false},
      {"com.microsoft.VSCode", "UBF8T346G9", "Visual Studio Code", false},
      {"com.example.Diary", "DIARY12345", "Secret Diary", true},
  };
  std::set<std::string, std::less<>> public_domains = {"example.com", "github.com", "apple.com",
                                                       "cloudflare.com"};
  std::set<std::string, std::less<>> sensitive_domains = {"clinic.example"};
  std::map<std::string, std::string, std::less<>> categories = {{"pastebin.com", "paste"},
                                                                {"ngrok.io", "tunnel"}};
  std::set<std::string, std::less<>> top_level_labels = {"com", "net", "org", "io", "local"};

  std::string_view version() const override { return version_text; }

  std::optional<std::string> public_app_label(std::string_view bundle_id,
                                              std::optional<std::string_view> team_id,
                                              const MaskTerms& terms) const override {
    // A bundle id without a team never gets a label, and both must match the same entry. A mask
    // term that hits the bundle id, the team or the label itself suppresses the answer.
    if (!team_id || matches_mask_term(terms, bundle_id) || matches_mask_term(terms, *team_id)) {
      return std::nullopt;
    }
    for (const TestApp& app : apps) {
      if (!app.sensitive && app.bundle_id == bundle_id && app.team_id == *team_id &&
          !matches_mask_term(terms, app.label)) {
        return app.label;
      }
    }
    return std::nullopt;
  }
  bool is_public_app_label(std::string_view label) const override {
    for (const TestApp& app : apps) {
      if (!app.sensitive && app.label == label) return true;
    }
    return false;
  }
  bool is_public_app_team_id(std::string_view team_id) const override {
    for (const TestApp& app : apps) {
      if (!app.sensitive && app.team_id == team_id) return true;
    }
    return false;
  }
  bool is_public_app_bundle_id(std::string_view bundle_id) const override {
    for (const TestApp& app : apps) {
      if (!app.sensitive && app.bundle_id == bundle_id) return true;
    }
    return false;
  }

  // Trailing dots go before the length check, so the limit of 253 counts the name without them:
  // "GitHub.COM." becomes "github.com". Non-ASCII bytes are refused, so lower-casing byte by byte
  // is enough.
  std::optional<std::string> normalize_host(std::string_view host) const override {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return std::nullopt;
    std::string out(host);
    for (char& c : out) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      c = ascii_lower(c);
    }
    return out;
  }
  std::optional<std::string> registrable_domain(std::string_view host) const override {
    std::optional<std::string> name = normalize_host(host);
    if (!name) return std::nullopt;
    const size_t last = name->rfind('.');
    // A single label has no registrable domain. The test for 0 also keeps `last - 1` from wrapping
    // round.
    if (last == std::string::npos || last == 0) return std::nullopt;
    // For "api.github.com" the dots are at 10 and 3, so the text from 4, "github.com", is
    // returned.
    const size_t before = name->rfind('.', last - 1);
    return before == std::string::npos ? *name : name->substr(before + 1);
  }
  std::optional<std::string> public_domain_for(std::string_view host,
                                               const MaskTerms& terms) const override {
    std::optional<std::string> name = normalize_host(host);
    std::optional<std::string> domain = registrable_domain(host);
    if (!name || !domain) return std::nullopt;
    // The full name is tested too, so a term found only in a subdomain still hides the domain.
    if (matches_mask_term(terms, *name) || matches_mask_term(terms, *domain)) return std::nullopt;
    if (sensitive_domains.contains(*domain) || !public_domains.contains(*domain))
      return std::nullopt;
    return domain;
  }
  // Looks the name up as given, so it must already be lower case and without a trailing dot.
  bool is_public_domain(std::string_view name) const override {
    return public_domains.contains(name) && !sensitive_domains.contains(name);
  }
  bool imitates_public_domain(std::string_view host) const override {
    std::optional<std::string> domain = registrable_domain(host);
    if (!domain) return false;
    for (const std::string& known : public_domains) {
      if (one_edit_apart(*domain, known)) return true;
    }
    return false;
  }
  std::optional<std::string> domain_category(std::string_view host) const override {
    std::optional<std::string> name = normalize_host(host);
    if (!name) return std::nullopt;
    // `rest` is a view into `name` that loses its first label each turn, so the longest listed
    // suffix wins: "a.ngrok.io" misses, then "ngrok.io" gives "tunnel".
    std::string_view rest = *name;
    while (true) {
      auto it = categories.find(rest);
      if (it != categories.end()) return it->second;
      const size_t dot = rest.find('.');
      if (dot == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(dot + 1);
    }
  }
  std::optional<std::string> lookup_domain_label(std::string_view host) const override {
    std::optional<std::string> name = normalize_host(host);
    if (!name) return std::nullopt;
    const size_t dot = name->rfind('.');
    std::string last = dot == std::string::npos ? *name : name->substr(dot + 1);
    if (!top_level_labels.contains(last)) return std::nullopt;
    return last;
  }

 private:
  // True for exactly one substituted, inserted or deleted character. Equal names give false, and
  // two swapped neighbours count as two changes.
  static bool one_edit_apart(std::string_view a, std::string_view b) {
    if (a == b) return false;
    if (a.size() == b.size()) {
      size_t diff = 0;
      for (size_t i = 0; i < a.size(); ++i) diff += a[i] != b[i];
      return diff == 1;
    }
    if (a.size() + 1 == b.size()) std::swap(a, b);
    if (b.size() + 1 != a.size()) return false;
    // `a` is now longer by one. After the common start one character of `a` is dropped:
    // "gitthub.com" and "github.com" part at 3, and both leave "hub.com". As `i` is at most
    // `b.size()`, `i + 1` stays within `a`.
    size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    return a.substr(i + 1) == b.substr(i);
  }
};

}  // namespace velk::ai::testing
