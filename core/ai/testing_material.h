/*
 * Builds fixed case material from small helpers for an id, an unsigned program, a connection and a
 * finding, which the largest case then combines. Times and ids come from arguments and constants,
 * not from a clock or a random source. Findings refer to connections only by id, so both sides
 * must number them through `flow_uuid` in the same way.
 */
#pragma once

// Case material for tests and benchmarks of the case builder: a program, a connection, a
// finding, and the largest material the builder accepts.

#include <string>

#include "core/ai/case_material.h"

namespace velk::ai::testing {

// Spreads `n` big-endian over the last four bytes, so 258 ends in 01 02 and distinct numbers give
// distinct ids. Bytes 6 and 8 carry the marks of a version 4 UUID in the standard variant.
inline Uuid flow_uuid(uint32_t n) {
  Uuid id;
  id.bytes[12] = static_cast<uint8_t>(n >> 24);
  id.bytes[13] = static_cast<uint8_t>(n >> 16);
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

inline core::ApplicationIdentity unsigned_app(const std::string& name) {
  core::ApplicationIdentity app;
  app.stable_id = "path:/Users/ann/bin/" + name;
  app.display_name = name;
  app.bundle_id = "org.ann." + name;
  app.executable_path = "/Users/ann/bin/" + name;
  app.signing_status = core::SigningStatus::kUnsigned;
  return app;
}

inline core::NetworkFlow flow_to(uint32_t n, std::optional<core::ApplicationIdentity> app,
                                 std::optional<std::string> hostname, IpAddress address,
                                 int64_t first_seen, uint64_t bytes_sent = 0) {
  core::NetworkFlow flow;
  flow.id = flow_uuid(n);
  flow.first_seen_unix_ms = first_seen;
  flow.last_seen_unix_ms = first_seen;
  flow.application = std::move(app);
  flow.destination.hostname = std::move(hostname);
  flow.destination.ip_address = address;
  flow.destination.port = 443;
  flow.bytes_sent = bytes_sent;
  flow.hostname_quality = core::EvidenceQuality::kExact;
  return flow;
}

inline core::SecurityFinding finding(std::string rule_id, int64_t detected_at) {
  core::SecurityFinding f;
  // Must come before `rule_id` is moved from. Two findings of one rule get the same id.
  f.id = "finding-" + rule_id;
  f.rule_id = std::move(rule_id);
  f.detected_at_unix_ms = detected_at;
  return f;
}

// 40 connections of 8 programs to 16 addresses under 32 host names, and 20 findings that
// each cite 8 of them: the most the builder takes, 56 entities and 40 events.
inline CaseMaterial maximum_material() {
  CaseMaterial material;
  material.mode = PayloadMode::kExplain;
  const int64_t t0 = 1'800'000'000'000;
  for (uint32_t i = 0; i < 40; ++i) {
    core::ApplicationIdentity app = unsigned_app("tool-number-" + std::to_string(i % 8));
    // Replaces the path only; the stable id made from the name stays, so connections `i` and `i +
    // 8` belong to the same program.
    app.executable_path = "/Users/ann/Library/Application Support/Vendor" + std::to_string(i % 8) +
                          "/Helpers/Agent.app/Contents/MacOS/agent-" + std::to_string(i % 8);
    const uint32_t address = i % 16;
    const uint32_t host = i % 32;
    // The bytes sent double from 1 to 2^39 over the loop; the shift needs a 64-bit one to reach
    // that far.
    core::NetworkFlow flow = flow_to(
        i + 1, app,
        "tenant-" + std::to_string(host) + ".build-" + std::to_string(host) + ".example.com",
        IpAddress::v4(93, 184, 0, static_cast<uint8_t>(address + 1)), t0 + i * 1'000,
        1ULL << (i % 40));
    // Host names map onto addresses so that 32 host entities arise (name and address).
    flow.destination.ip_address = IpAddress::v4(93, 184, 0, static_cast<uint8_t>(host % 16 + 1));
    flow.capabilities.destination_enrichment = true;
    flow.destination.country_code = "DE";
    flow.destination.autonomous_system_number = 24940;
    material.flows.push_back(std::move(flow));
  }
  // The loop below takes one rule per turn, so the length of this array and the bound of 20 must
  // agree.
  const char* rules[] = {
      "APP-ENT-001",     "APP-LABEL-001",  "APP-MASQ-001",        "APP-PATH-001",
      "APP-QUAR-001",    "APP-SIGN-001",   "APP-SIGN-002",        "FILE-NET-001",
      "NET-ASN-001",     "NET-BEACON-001", "NET-COUNTRY-001",     "NET-DNSCFG-001",
      "NET-INBOUND-001", "NET-LISTEN-001", "NET-PORT-001",        "NET-PROCBYTES-001",
      "NET-SERVICE-001", "NET-UPLOAD-001", "PERSIST-LAUNCHD-001", "PERSIST-LOGIN-001"};
  for (uint32_t i = 0; i < 20; ++i) {
    core::SecurityFinding f = finding(rules[i], t0 + 50'000);
    // Cites consecutive connections, starting three further on for each finding. The remainder
    // wraps past the last one and `+ 1` matches the numbering from 1: for `i` = 13, `k` = 0 gives
    // 40 and `k` = 1 gives 1.
    for (uint32_t k = 0; k < 12; ++k) f.related_flow_ids.push_back(flow_uuid((i * 3 + k) % 40 + 1));
    f.evidence.push_back({"network.bytes_sent", "12345", core::EvidenceQuality::kExact, "flow"});
    material.findings.push_back(std::move(f));
  }
  return material;
}

}  // namespace velk::ai::testing
