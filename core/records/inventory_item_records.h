#pragma once

// The items a host inventory carries: launch items, installed applications, processes,
// listening sockets, per-process traffic, the network configuration, security controls,
// system extensions and the device-management state, with the executable facts and code
// signatures several of them share. The message codec builds them from arriving
// inventories, the host rules read them, and the host state stores them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/records/enums.h"

namespace velk::records {
class JsonWriter;
class ValueReader;
}  // namespace velk::records

namespace velk::core {

struct CodeSignature {
  SigningStatus status = SigningStatus::kUnknown;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_platform_binary = false;
  std::vector<std::string> entitlement_keys;
  SignatureKind signature_kind = SignatureKind::kUnknown;

  friend bool operator==(const CodeSignature&, const CodeSignature&) = default;
};

// What is known about one executable file.
struct ExecutableFacts {
  std::string path;
  std::optional<CodeSignature> signature;
  std::optional<bool> quarantined;
  std::optional<bool> set_user_id;

  friend bool operator==(const ExecutableFacts&, const ExecutableFacts&) = default;
};

// One launch agent, launch daemon or login item.
struct LaunchItem {
  LaunchItemKind kind = LaunchItemKind::kUserAgent;
  std::string identifier;
  std::optional<std::string> label;
  std::optional<ExecutableFacts> program;
  bool run_at_load = false;
  bool keep_alive = false;
  bool disabled = false;
  std::optional<uint32_t> start_interval_seconds;
  bool has_calendar_schedule = false;

  friend bool operator==(const LaunchItem&, const LaunchItem&) = default;
};

struct InstalledApplication {
  std::string bundle_path;
  std::optional<std::string> bundle_id;
  std::optional<CodeSignature> signature;

  friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

struct ProcessRecord {
  uint32_t process_id = 0;
  std::optional<uint32_t> parent_process_id;
  uint32_t effective_user_id = 0;
  uint32_t real_user_id = 0;
  std::string name;
  std::optional<ExecutableFacts> executable;
  std::optional<std::string> bundle_id;
  int64_t start_unix_ms = 0;

  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

struct ListeningSocket {
  uint32_t process_id = 0;
  TransportProtocol transport_protocol = TransportProtocol::kTcp;
  IpAddress local_address;
  uint16_t local_port = 0;
  std::optional<ExecutableFacts> executable;

  friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// The byte counters of one process.
struct ProcessTraffic {
  uint32_t process_id = 0;
  int64_t process_start_unix_ms = 0;
  uint64_t bytes_received = 0;
  uint64_t bytes_sent = 0;
  std::optional<ExecutableFacts> executable;

  friend bool operator==(const ProcessTraffic&, const ProcessTraffic&) = default;
};

// The host's network settings; `dns_servers` keeps the collector's order.
struct NetworkConfiguration {
  std::optional<std::string> primary_interface;
  std::vector<IpAddress> dns_servers;
  std::optional<IpAddress> router;
  bool proxy_auto_config_enabled = false;

  friend bool operator==(const NetworkConfiguration&, const NetworkConfiguration&) = default;
};

struct SecurityControl {
  SecurityControlKind kind = SecurityControlKind::kSystemIntegrityProtection;
  SecurityControlState state = SecurityControlState::kUnknown;

  friend bool operator==(const SecurityControl&, const SecurityControl&) = default;
};

struct SystemExtension {
  std::string identifier;
  std::optional<std::string> team_identifier;
  SystemExtensionState state = SystemExtensionState::kOther;

  friend bool operator==(const SystemExtension&, const SystemExtension&) = default;
};

struct DeviceManagement {
  std::optional<bool> mdm_enrolled;
  std::vector<std::string> profile_identifiers;

  friend bool operator==(const DeviceManagement&, const DeviceManagement&) = default;
};

void write_json_value(records::JsonWriter& w, const CodeSignature& value);
void write_json_value(records::JsonWriter& w, const ExecutableFacts& value);
void write_json_value(records::JsonWriter& w, const LaunchItem& value);
void write_json_value(records::JsonWriter& w, const InstalledApplication& value);
void write_json_value(records::JsonWriter& w, const ProcessRecord& value);
void write_json_value(records::JsonWriter& w, const ListeningSocket& value);
void write_json_value(records::JsonWriter& w, const ProcessTraffic& value);
void write_json_value(records::JsonWriter& w, const NetworkConfiguration& value);
void write_json_value(records::JsonWriter& w, const SecurityControl& value);
void write_json_value(records::JsonWriter& w, const SystemExtension& value);
void write_json_value(records::JsonWriter& w, const DeviceManagement& value);

// Record readers, object or array form. Each serves both the stored text (JsonReader)
// and a value read whole before its type was known (BufferedReader): a payload whose
// `value` precedes its `type`, and the launch items and processes of AI host events.
Status read_json_value(records::ValueReader& r, CodeSignature& out);
Status read_json_value(records::ValueReader& r, ExecutableFacts& out);
Status read_json_value(records::ValueReader& r, LaunchItem& out);
Status read_json_value(records::ValueReader& r, InstalledApplication& out);
Status read_json_value(records::ValueReader& r, ProcessRecord& out);
Status read_json_value(records::ValueReader& r, ListeningSocket& out);
Status read_json_value(records::ValueReader& r, ProcessTraffic& out);
Status read_json_value(records::ValueReader& r, NetworkConfiguration& out);
Status read_json_value(records::ValueReader& r, SecurityControl& out);
Status read_json_value(records::ValueReader& r, SystemExtension& out);
Status read_json_value(records::ValueReader& r, DeviceManagement& out);

}  // namespace velk::core
