/*
 * The flow, activity and correlation builders turn a small number into an id through one shared
 * function, so a test refers to a record again by repeating its number. Times, severities and
 * finding ids come from the caller, while the remaining filled fields are fixed or derived.
 */
#pragma once

// Small records for the store's tests: ids, flows, file activities, findings and
// correlations with only the fields the tables key on filled in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"

namespace velk::store::testing {

inline Uuid uuid_n(uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  // The high half of byte 6 holds the UUID version, here 4.
  id.bytes[6] = 0x40;
  return id;
}
inline std::string id_text(uint8_t n) { return format_uuid(uuid_n(n)); }

inline core::ApplicationIdentity application(std::string key) {
  core::ApplicationIdentity identity;
  identity.stable_id = std::move(key);
  return identity;
}

inline core::NetworkFlow flow(uint8_t n, int64_t last_seen, std::string_view ip = "10.0.0.1") {
  core::NetworkFlow f;
  f.id = uuid_n(n);
  // A last_seen of 1000 gives a first_seen of 990.
  f.first_seen_unix_ms = last_seen - 10;
  f.last_seen_unix_ms = last_seen;
  // Dereferenced unchecked, so ip must be a valid address literal.
  f.destination.ip_address = *parse_ip_literal(ip);
  f.destination.port = 443;
  f.collector_version = "1.0";
  return f;
}

inline core::FileActivityRecord activity(uint8_t n, int64_t at,
                                         std::optional<uint32_t> pid = std::nullopt) {
  core::FileActivityRecord a;
  a.id = uuid_n(n);
  a.timestamp_unix_ms = at;
  // Activities with different n belong to different process instances, even when given the same
  // pid.
  a.process_instance_id = "instance-" + std::to_string(n);
  a.process_id = pid;
  a.path = "/Users/a/file" + std::to_string(n);
  a.executable_path = "/Applications/A.app/Contents/MacOS/A";
  return a;
}

inline core::SecurityFinding finding(std::string id, core::Severity severity, int64_t detected,
                                     std::optional<std::string> application = std::nullopt) {
  core::SecurityFinding f;
  f.id = std::move(id);
  // Reads f.id because id has been moved from. "R1|x" gives "R1"; without a '|', the whole id is
  // used.
  f.rule_id = f.id.substr(0, f.id.find('|'));
  f.severity = severity;
  f.detected_at_unix_ms = detected;
  f.application_id = std::move(application);
  f.confidence = 0.5f;
  return f;
}

inline core::FileFlowCorrelation correlation(uint8_t flow_n) {
  core::FileFlowCorrelation c;
  c.flow_id = uuid_n(flow_n);
  // Flow 1 refers to activity(101, ...). The cast wraps from flow_n 156, which gives 0.
  c.file_event_ids = {uuid_n(static_cast<uint8_t>(100 + flow_n))};
  c.file_event_kinds = {core::FileEventKind::kOpenedForRead};
  c.paths = {"/Users/a/secret"};
  c.confidence = 0.85f;
  c.explanation_key = "correlation.file_activity_near_network_flow";
  return c;
}

}  // namespace velk::store::testing
