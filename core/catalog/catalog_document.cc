#include "core/catalog/catalog_document.h"

#include "core/records/json_reader.h"

namespace velk::catalog {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;
using records::ValueReader;

// Optional application members may be left out of the object form and off the end of the
// array form; null is no value for any of them.
constexpr MemberSpec kAppMembers[] = {
    {"bundle_id"},
    {"team_id"},
    {"label"},
    {"sensitive"},
    {"vendor", MemberKind::kDefaulted},
    {"category", MemberKind::kDefaulted},
    {"usual_ports", MemberKind::kDefaulted},
    {"launch_label_prefixes", MemberKind::kDefaulted},
};
constexpr RecordShape kAppShape{"struct PublicApp", kAppMembers};

constexpr MemberSpec kCatalogMembers[] = {
    {"version"},           {"public_domains"},     {"applications"},
    {"sensitive_domains"}, {"sensitive_patterns"}, {"domain_categories"},
};
constexpr RecordShape kCatalogShape{"struct CatalogDocument", kCatalogMembers};

// Arrays and objects may nest at most this deep anywhere in the document, skipped members
// included (the reader itself skips unknown values without counting their depth).
constexpr size_t kMaxNesting = 128;

bool nesting_within_limit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

Status read_json_value(ValueReader& r, RawApp& app) {
  app = RawApp{};
  return r.read_record(kAppShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, app.bundle_id, app.team_id, app.label, app.sensitive, app.vendor,
                             app.category, app.usual_ports, app.launch_label_prefixes);
  });
}

Status read_json_value(ValueReader& r, RawCatalog& raw) {
  raw = RawCatalog{};
  return r.read_record(kCatalogShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, raw.version, raw.public_domains, raw.applications,
                             raw.sensitive_domains, raw.sensitive_patterns, raw.domain_categories);
  });
}

std::optional<RawCatalog> read_catalog_document(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  Result<RawCatalog> raw = records::read_record_json<RawCatalog>(text);
  if (!raw.ok()) return std::nullopt;
  return std::move(raw).value();
}

}  // namespace velk::catalog
