/*
 * Spells out the evidence text that rules attach to findings: a keyed record, a canonical list and
 * an endpoint.
 */
#include "core/risk/evidence.h"

#include <algorithm>
#include <utility>

namespace velk::risk {

core::FindingEvidence finding_evidence_new(std::string_view key, std::string value,
                                           core::EvidenceQuality quality, std::string_view source) {
  return core::FindingEvidence{std::string(key), std::move(value), quality, std::string(source)};
}

std::string evidence_list(std::vector<std::string> items) {
  // std::string compares as unsigned bytes, which is the order every list value uses.
  std::sort(items.begin(), items.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  items.erase(std::unique(items.begin(), items.end()), items.end());
  // One comma between items: "a" and "bc" need 3 + 1 = 4 bytes. The empty case is split off
  // because size() - 1 would wrap around.
  size_t total = items.empty() ? 0 : items.size() - 1;
  for (const std::string& item : items) total += item.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(items[i]);
  }
  return out;
}

std::string evidence_endpoint(const IpAddress& address, uint16_t port) {
  std::string out = format_ip(address);
  out.push_back(':');
  out.append(std::to_string(port));
  return out;
}

}  // namespace velk::risk
