#pragma once

// Everything the core has learned from host inventories, kept as the single row of
// `host_state`: the latest inventory of each section, the sections that cannot be
// inventoried, the DNS servers seen per network, and the host rules' findings.
// A stored host state that does not read is skipped and the engine starts empty.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/finding_record.h"
#include "core/records/inventory_item_records.h"

namespace velk::records {
class ValueReader;
class JsonWriter;
}  // namespace velk::records

namespace velk::core {

// The payload of one inventory: exactly one section with its data. The alternative's
// index is the InventorySection's value.
struct HostInventoryData {
  using Value = std::variant<std::vector<LaunchItem>,            // launch_items
                             std::vector<InstalledApplication>,  // applications
                             std::vector<ProcessRecord>,         // processes
                             std::vector<ListeningSocket>,       // listening_sockets
                             std::vector<ProcessTraffic>,        // process_traffic
                             NetworkConfiguration,               // network_configuration
                             std::vector<SecurityControl>,       // security_posture
                             std::vector<SystemExtension>,       // system_extensions
                             DeviceManagement>;                  // device_management
  Value value;

  InventorySection section() const { return static_cast<InventorySection>(value.index()); }

  // An empty payload of `section`: empty lists, or an empty single record.
  static HostInventoryData empty(InventorySection section);

  friend bool operator==(const HostInventoryData&, const HostInventoryData&) = default;
};

// One inventory as the core keeps it. `rejected_items` counts arriving entries the codec
// left out; the status is then `partial`.
struct HostInventory {
  InventoryStatus status = InventoryStatus::kComplete;
  std::optional<std::string> status_detail;
  HostInventoryData data;
  uint32_t rejected_items = 0;

  friend bool operator==(const HostInventory&, const HostInventory&) = default;
};

struct StoredInventory {
  int64_t observed_at_unix_ms = 0;
  HostInventory inventory;

  friend bool operator==(const StoredInventory&, const StoredInventory&) = default;
};

struct HostFindingRecord {
  SecurityFinding finding;
  int64_t first_observed_unix_ms = 0;
  int64_t last_observed_unix_ms = 0;

  friend bool operator==(const HostFindingRecord&, const HostFindingRecord&) = default;
};

// Status and optional detail of a section that could not be inventoried.
using UnavailableSection = std::pair<InventoryStatus, std::optional<std::string>>;

struct HostState {
  // Kept in section order (launch_items first), which is also the stored order.
  std::map<InventorySection, StoredInventory> inventories;
  std::map<InventorySection, UnavailableSection> unavailable;
  // Network key ("<primary interface>|<router>", or "<interface>|" without a router) to the
  // DNS servers seen there: every IPv4 address before every IPv6 one, each family in
  // ascending numeric order.
  std::map<std::string, std::set<IpAddress>> known_dns_servers;
  std::vector<HostFindingRecord> findings;

  // A section counts as inventoried only while `inventories` holds it and `unavailable`
  // does not.
  bool is_inventoried(InventorySection section) const {
    return inventories.contains(section) && !unavailable.contains(section);
  }

  friend bool operator==(const HostState&, const HostState&) = default;

  // Appends the record's compact JSON text to `out`. Writing cannot fail.
  void serialize(std::string& out) const;
  // Reads one stored text; nothing but whitespace may follow the record.
  static Result<HostState> from_json(std::string_view text);
};

// The key under which `known_dns_servers` files a network.
std::string network_key(std::string_view primary_interface, const std::optional<IpAddress>& router);

void write_json_value(records::JsonWriter& w, const HostInventoryData& value);
void write_json_value(records::JsonWriter& w, const HostInventory& value);
void write_json_value(records::JsonWriter& w, const StoredInventory& value);
void write_json_value(records::JsonWriter& w, const HostFindingRecord& value);
void write_json_value(records::JsonWriter& w, const HostState& value);

// Record readers at the reader's position; found by the reader through
// argument-dependent lookup.
Status read_json_value(records::ValueReader& r, HostInventoryData& out);
Status read_json_value(records::ValueReader& r, HostInventory& out);
Status read_json_value(records::ValueReader& r, StoredInventory& out);
Status read_json_value(records::ValueReader& r, HostFindingRecord& out);
Status read_json_value(records::ValueReader& r, HostState& out);

}  // namespace velk::core
