/*
 * Builds the detection state so that rule statuses are meaningful before any data arrives, and
 * hashes the addresses that key its enrichment map.
 */
#include "core/api/detection_state.h"

#include <string_view>

#include "core/api/engine_findings.h"
#include "core/api/host_inventory.h"
#include "core/catalog/catalog_lookup.h"

namespace velk::api {

// skipped_rules is filled in the body because it is declared before host_rules and risk; as an
// initializer it would read members not yet constructed.
DetectionState::DetectionState()
    : suppression(std::make_unique<FindingsSuppression>()),
      host_rules(risk::risk_host_engine_new(host_label_catalog())),
      risk(risk::risk_flow_engine_new(catalog::catalog_source())) {
  // Before any data arrives the rule statuses already say which rules lack what.
  skipped_rules =
      skipped_without_data(risk, risk::host_state_current_findings(host_rules), capabilities);
}

DetectionState::DetectionState(DetectionState&&) noexcept = default;
DetectionState& DetectionState::operator=(DetectionState&&) noexcept = default;
DetectionState::~DetectionState() = default;

size_t IpAddressHash::operator()(const IpAddress& address) const {
  // One byte for the family and sixteen for the address.
  char key[17];
  key[0] = static_cast<char>(address.family);
  for (size_t i = 0; i < address.bytes.size(); ++i)
    key[i + 1] = static_cast<char>(address.bytes[i]);
  // The length is passed explicitly because addresses may contain zero bytes, which would end a C
  // string early.
  return std::hash<std::string_view>{}(std::string_view(key, sizeof key));
}

}  // namespace velk::api
