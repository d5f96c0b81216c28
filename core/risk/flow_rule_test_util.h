/*
 * Builds flow records, a catalogue and finding lookups for tests. A FlowBuilder starts from a
 * complete flow derived from one number; its chained setters change that flow in place and return
 * the same builder, and build() or the implicit conversion copies the result out. FakeCatalog
 * answers from two maps the test fills and reaches a rule through source(). After the rule has
 * run, find_finding picks a finding by id, and evidence_value or evidence_keys reads what it
 * reported.
 */
#pragma once

// Small fixtures for the flow rule tests: a flow builder whose defaults make a flow every
// rule could look at (outbound, public address, an attributed program, every capability),
// a catalogue double, and lookups into a rule's findings.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/risk/catalog_interface.h"
#include "core/risk/ip_test_util.h"

namespace velk::risk::testing {

inline constexpr std::string_view kApp = "bundle:com.example.tool";

// Stores n big-endian in the last four bytes, so different numbers give different ids: 0x01020304
// ends in 01 02 03 04.
inline Uuid flow_id(uint32_t n) {
  Uuid id;
  id.bytes[0] = 0xf1;
  id.bytes[12] = static_cast<uint8_t>(n >> 24);
  id.bytes[13] = static_cast<uint8_t>(n >> 16);
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  return id;
}

inline core::CollectorCapabilities all_capabilities() {
  core::CollectorCapabilities caps;
  // Walks the enumeration by value, which relies on the capabilities being numbered from 0 without
  // gaps.
  for (size_t i = 0; i < core::kCapabilityCount; ++i) caps[static_cast<core::Capability>(i)] = true;
  return caps;
}

class FlowBuilder {
 public:
  // The number sets both the id and the start: n = 3 starts at 1,003,000 ms. Consecutive numbers
  // are therefore one second apart with the same address and port, which is already a steady
  // rhythm to BeaconRule once there are four of them.
  explicit FlowBuilder(uint32_t n) {
    flow_.id = flow_id(n);
    flow_.first_seen_unix_ms = 1'000'000 + static_cast<int64_t>(n) * 1'000;
    flow_.last_seen_unix_ms = flow_.first_seen_unix_ms;
    flow_.destination.ip_address = ip("8.8.8.8");
    flow_.destination.port = 443;
    flow_.capabilities = all_capabilities();
    flow_.application_quality = core::EvidenceQuality::kExact;
    flow_.hostname_quality = core::EvidenceQuality::kExact;
    core::ApplicationIdentity app;
    app.stable_id = std::string(kApp);
    app.signing_status = core::SigningStatus::kTrusted;
    flow_.application = app;
  }

  // Works after no_app() too, but the identity created then has only the stable id; the trusted
  // signing status from the constructor is gone.
  FlowBuilder& app(std::string stable_id) {
    if (!flow_.application) flow_.application.emplace();
    flow_.application->stable_id = std::move(stable_id);
    return *this;
  }
  FlowBuilder& no_app() {
    flow_.application.reset();
    return *this;
  }
  FlowBuilder& to(std::string_view address, uint16_t port) {
    flow_.destination.ip_address = ip(address);
    flow_.destination.port = port;
    return *this;
  }
  FlowBuilder& port(uint16_t port) {
    flow_.destination.port = port;
    return *this;
  }
  FlowBuilder& inbound() {
    flow_.direction = core::FlowDirection::kInbound;
    return *this;
  }
  // Moves the start alone. The end stays where it was, so use seen() when the two must remain in
  // order.
  FlowBuilder& first_seen(int64_t t) {
    flow_.first_seen_unix_ms = t;
    return *this;
  }
  FlowBuilder& last_seen(int64_t t) {
    flow_.last_seen_unix_ms = t;
    return *this;
  }
  FlowBuilder& seen(int64_t first, int64_t last) { return first_seen(first).last_seen(last); }
  FlowBuilder& sent(uint64_t bytes) {
    flow_.bytes_sent = bytes;
    return *this;
  }
  // This setter, path() and bundle() dereference the application without creating it. After
  // no_app(), call app() before any of them.
  FlowBuilder& signing(core::SigningStatus status) {
    flow_.application->signing_status = status;
    return *this;
  }
  FlowBuilder& path(std::string executable) {
    flow_.application->executable_path = std::move(executable);
    return *this;
  }
  // Sets both halves of the key that find_app_usual_ports looks up; the port check ignores the
  // catalogue when either is absent.
  FlowBuilder& bundle(std::string bundle_id, std::string team_id) {
    flow_.application->bundle_id = std::move(bundle_id);
    flow_.application->team_identifier = std::move(team_id);
    return *this;
  }
  FlowBuilder& platform(core::Platform platform) {
    flow_.platform = platform;
    return *this;
  }
  FlowBuilder& app_quality(core::EvidenceQuality quality) {
    flow_.application_quality = quality;
    return *this;
  }
  // Takes capabilities away from the current set, so repeated calls add up.
  FlowBuilder& without(std::initializer_list<core::Capability> capabilities) {
    for (core::Capability c : capabilities) flow_.capabilities[c] = false;
    return *this;
  }
  FlowBuilder& only(std::initializer_list<core::Capability> capabilities) {
    // Starts again from a default set, which discards the effect of earlier without() calls.
    flow_.capabilities = core::CollectorCapabilities{};
    for (core::Capability c : capabilities) flow_.capabilities[c] = true;
    return *this;
  }
  FlowBuilder& country(std::string code) {
    flow_.destination.country_code = std::move(code);
    return *this;
  }
  FlowBuilder& asn(uint64_t number) {
    flow_.destination.autonomous_system_number = number;
    return *this;
  }
  FlowBuilder& host(std::string name,
                    core::EvidenceQuality quality = core::EvidenceQuality::kExact) {
    flow_.destination.hostname = std::move(name);
    flow_.hostname_quality = quality;
    return *this;
  }
  // Both fields are assigned outright, so passing nullopt clears an earlier value.
  FlowBuilder& byte_times(std::optional<int64_t> changed, std::optional<int64_t> increased_after) {
    flow_.bytes_sent_changed_unix_ms = changed;
    flow_.bytes_sent_increased_after_unix_ms = increased_after;
    return *this;
  }
  FlowBuilder& state(core::FlowState state) {
    flow_.state = state;
    return *this;
  }

  core::NetworkFlow build() const { return flow_; }
  // Lets a chain of setters stand directly as an element of a vector of flows.
  operator core::NetworkFlow() const { return flow_; }  // NOLINT(google-explicit-constructor)

 private:
  core::NetworkFlow flow_;
};

// The catalogue double: applications by (bundle, team) and category keys matched as the real
// lookup matches them (the host equals the key or ends with "." + key; the longest key wins).
class FakeCatalog final : public CatalogLookup {
 public:
  std::map<std::pair<std::string, std::string>, std::vector<uint16_t>> apps;
  std::map<std::string, std::string> categories;

  // A program listed with no ports yields an empty span, while an unknown program yields nullopt.
  // The span points into the map's vector, so that entry must not change while a caller holds the
  // answer.
  std::optional<std::span<const uint16_t>> find_app_usual_ports(
      std::string_view bundle_id, std::string_view team_id) const override {
    const auto it = apps.find({std::string(bundle_id), std::string(team_id)});
    if (it == apps.end()) return std::nullopt;
    return std::span<const uint16_t>(it->second);
  }

  // With keys "example.com" and "files.example.com", the host "a.files.example.com" matches both
  // and takes the category of the longer. "badexample.com" matches neither, because the character
  // before the key is not a dot. The size test comes first so that the index of that character
  // cannot wrap below zero. Case is not folded.
  std::optional<std::string_view> domain_category(std::string_view host) const override {
    const std::string* best_key = nullptr;
    const std::string* best = nullptr;
    for (const auto& [key, category] : categories) {
      const bool match = host == key || (host.size() > key.size() && host.ends_with(key) &&
                                         host[host.size() - key.size() - 1] == '.');
      if (match && (best_key == nullptr || key.size() > best_key->size())) {
        best_key = &key;
        best = &category;
      }
    }
    if (best == nullptr) return std::nullopt;
    return std::string_view(*best);
  }

  // The returned function captures this object's address, so the catalogue must outlive each rule
  // built with it.
  CatalogSource source() const {
    return [this]() -> const CatalogLookup* { return this; };
  }
};

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
inline const core::SecurityFinding* find_finding(const std::vector<core::SecurityFinding>& findings,
                                                 std::string_view id) {
  for (const core::SecurityFinding& f : findings) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

inline std::optional<std::string> evidence_value(const core::SecurityFinding& finding,
                                                 std::string_view key) {
  for (const core::FindingEvidence& e : finding.evidence) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

// Keeps the order and any repeats, so a test can compare the whole sequence.
inline std::vector<std::string> evidence_keys(const core::SecurityFinding& finding) {
  std::vector<std::string> keys;
  for (const core::FindingEvidence& e : finding.evidence) keys.push_back(e.key);
  return keys;
}

}  // namespace velk::risk::testing
