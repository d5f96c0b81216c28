// Feeds arbitrary bytes to the stored host state as the engine reads it at start-up, then runs
// the host rules over what it holds: every stored inventory is handed back to the engine as a
// new inventory of its section, with and without exact byte counters, at times from the
// edges of the signed range. Stored rows come from a file anyone with the user's rights can
// edit, so nothing in them may crash a rule or overflow its arithmetic. Every finding must
// carry a finite confidence in [0, 1], ids must stay unique, and the stored form must write,
// read and write again to identical bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/host_state_record.h"
#include "core/risk/host_rule_engine.h"

namespace {

namespace core = velk::core;
namespace risk = velk::risk;

void check_engine(const risk::HostRuleEngine& engine) {
  (void)risk::host_state_current_findings(engine);
  std::string first;
  risk::host_state_for_storage(engine).serialize(first);
  auto read = core::HostState::from_json(first);
  if (!read.ok()) __builtin_trap();
  std::string second;
  read.value().serialize(second);
  if (second != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stored = core::HostState::from_json(text);
  if (!stored.ok()) return 0;

  const std::vector<core::StoredInventory> inventories = [&] {
    std::vector<core::StoredInventory> out;
    for (const auto& [section, inventory] : stored.value().inventories) out.push_back(inventory);
    return out;
  }();
  const size_t restored_findings = stored.value().findings.size();
  risk::HostRuleEngine engine = risk::risk_host_engine_with_state(std::move(stored).value());
  const int64_t times[] = {std::numeric_limits<int64_t>::min(), 0, 1'700'000'000'000,
                           std::numeric_limits<int64_t>::max()};
  size_t round = 0;
  for (const core::StoredInventory& stored_inventory : inventories) {
    for (int64_t t : times) {
      risk::risk_evaluate_host_inventory(engine, stored_inventory.inventory, t, (round++ & 1) != 0);
      risk::risk_evaluate_host_inventory(engine, stored_inventory.inventory,
                                         t == std::numeric_limits<int64_t>::max() ? t : t + 1,
                                         false);
    }
  }
  // Every finding raised here is new, and the rules always give a finite confidence.
  const auto& findings = engine.state().findings;
  for (size_t i = restored_findings; i < findings.size(); ++i) {
    const float c = findings[i].finding.confidence;
    if (!std::isfinite(c) || c < 0.0f || c > 1.0f) __builtin_trap();
  }
  std::set<std::string_view> new_ids;
  for (size_t i = restored_findings; i < findings.size(); ++i) {
    if (!new_ids.insert(findings[i].finding.id).second) __builtin_trap();
  }
  check_engine(engine);
  (void)risk::host_state_prune_before(engine, 0);
  risk::host_engine_set_disabled_rules(engine, {"SYS-POSTURE-001", "APP-MASQ-001"});
  check_engine(engine);
  return 0;
}
