#pragma once

// The ten flow rules. Nine are FlowRule objects held by the FlowRuleEngine in this order:
// APP-SIGN-001, APP-PATH-001 (the program behind a connection), NET-PORT-001,
// NET-UPLOAD-001, NET-BEACON-001, NET-INBOUND-001 (the shape of connections),
// NET-COUNTRY-001, NET-ASN-001, NET-SERVICE-001 (where a program connects to). The tenth,
// FILE-NET-001, also needs the file-to-connection correlations and is run by the engine
// itself after the nine.
//
// Each rule first keeps the flows that carry its required capabilities, then groups them
// (by application key; NET-BEACON-001 by application, address and port) and produces at
// most one finding per group. Exposed here for the engine and for tests.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/file_activity_record.h"
#include "core/records/flow_record.h"
#include "core/risk/catalog_interface.h"
#include "core/risk/risk_engine.h"

namespace velk::risk {

// APP-SIGN-001: network use by a program whose signature is missing (high) or broken
// (critical).
class AppSignRule final : public FlowRule {
 public:
  std::string_view id() const override { return "APP-SIGN-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;
};

// APP-PATH-001: network use by a program running from a download or temporary folder.
class AppPathRule final : public FlowRule {
 public:
  std::string_view id() const override { return "APP-PATH-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;
};

// NET-PORT-001: outbound connections to ports that neither the built-in list nor the
// catalogue entry of the program expects.
class UnusualPortRule final : public FlowRule {
 public:
  explicit UnusualPortRule(CatalogSource catalog);
  std::string_view id() const override { return "NET-PORT-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;

  const std::set<uint16_t> usual_ports{53, 80, 123, 443, 5223, 5353};

 private:
  CatalogSource catalog_;
};

// NET-UPLOAD-001: large uploads to Internet addresses.
class UploadRule final : public FlowRule {
 public:
  std::string_view id() const override { return "NET-UPLOAD-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;

  const uint64_t min_bytes_sent = 5'000'000;
};

// NET-BEACON-001: one program calling the same Internet address and port at a steady
// rhythm. One finding per (application, address, port).
class BeaconRule final : public FlowRule {
 public:
  // One candidate flow of a series. The address is held as family plus the bytes that family
  // uses, which is exactly what its text form distinguishes.
  struct Endpoint {
    IpAddress address;
    uint16_t port = 0;
    uint32_t index = 0;  // the flow's position in the pass
    int64_t first_seen_unix_ms = 0;

    bool same_endpoint(const Endpoint& other) const {
      return address == other.address && port == other.port;
    }
    friend bool operator<(const Endpoint& a, const Endpoint& b) {
      if (a.address != b.address) return a.address < b.address;
      if (a.port != b.port) return a.port < b.port;
      return a.index < b.index;
    }
  };

  std::string_view id() const override { return "NET-BEACON-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;

  const size_t min_flows = 4;
  const int64_t max_interval_ms = 120'000;
  const int64_t max_interval_range_ms = 2'000;

 private:
  // The finding of one series of at least min_flows flows, or none when it has no steady
  // rhythm. Sorts the series by start.
  std::optional<core::SecurityFinding> judge_series(const FlowPass& pass,
                                                    std::vector<Endpoint*>& series) const;
};

// NET-INBOUND-001: connections accepted from Internet addresses.
class InboundRule final : public FlowRule {
 public:
  std::string_view id() const override { return "NET-INBOUND-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;
};

// NET-COUNTRY-001 and NET-ASN-001: after a settled history (at least `baseline_flow_count`
// earlier destinations and `baseline_window_ms` of time), a program reaches a country or
// network operator it had not reached before.
class NewDestinationRule final : public FlowRule {
 public:
  using Attribute = std::optional<std::string> (*)(const core::NetworkFlow& flow);

  NewDestinationRule(std::string_view rule_id, std::string_view evidence_key, Attribute attribute,
                     uint64_t baseline_flow_count, int64_t baseline_window_ms, float confidence);

  std::string_view id() const override { return rule_id; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;

  const std::string_view rule_id;
  const std::string_view evidence_key;
  const Attribute attribute;
  const uint64_t baseline_flow_count;
  const int64_t baseline_window_ms;
  const float confidence;
};

// The two attributes: the destination's country code as stored, and "AS" + its autonomous
// system number.
std::optional<std::string> destination_country_attribute(const core::NetworkFlow& flow);
std::optional<std::string> destination_asn_attribute(const core::NetworkFlow& flow);

// The two rules as the engine runs them (a settled history of 20 flows and one hour;
// confidence 0.5 for a new country, 0.4 for a new network operator). Tests build them here
// too, so they check the parameters the engine really uses.
std::unique_ptr<NewDestinationRule> new_destination_country_rule();
std::unique_ptr<NewDestinationRule> new_destination_asn_rule();

// NET-SERVICE-001: connections to host names the catalogue files under a service category
// often used to move data out. Available only while the catalogue is.
class ServiceCategoryRule final : public FlowRule {
 public:
  explicit ServiceCategoryRule(CatalogSource catalog);
  std::string_view id() const override { return "NET-SERVICE-001"; }
  std::span<const CapabilityId> required_capabilities() const override;
  std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const override;
  bool is_available() const override;

  // The categories that count, ascending.
  static constexpr std::array<std::string_view, 4> kReportedCategories = {"file_transfer", "paste",
                                                                          "tunnel", "webhook"};

 private:
  CatalogSource catalog_;
};

// FILE-NET-001: a program that read files and then sent at least 1,000,000 bytes to an
// Internet address, judged on the correlations of the pass. The engine checks its
// capabilities against its own record before calling this.
std::vector<core::SecurityFinding> file_net_evaluate(
    FlowRefSpan flows, std::span<const core::FileFlowCorrelation> correlations);
inline constexpr uint64_t kFileNetMinBytesSent = 1'000'000;
inline constexpr uint64_t kFileNetHighSeverityBytes = 20'000'000;
inline constexpr float kFileNetUnconfirmedConfidenceCap = 0.55f;

// Whether an executable path lies in a download or temporary folder (ASCII case folded; on
// Windows backslashes count as slashes).
bool risk_is_temporary_path(std::string_view path, core::Platform platform);

// Whether a read file looks like personal documents, keys or secrets (ASCII case folded).
bool risk_is_sensitive_path(std::string_view path);

// Whether the catalogue says the flow's destination port is usual for its program: only for
// an exactly attributed, trusted program with bundle and team identifiers found in the
// catalogue. `catalog` null means the catalogue is unavailable.
bool risk_port_is_usual_for_app(const core::NetworkFlow& flow, const CatalogLookup* catalog);

}  // namespace velk::risk
