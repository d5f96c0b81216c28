/*
 * Builds the process list from a proc tree, reading each pid's stat file first to weed out zombies
 * and then its full facts. A pid that fails either read is left out, so a process exiting during
 * the walk costs just its own entry. An unlistable root gives no list at all, which callers can
 * tell from an empty one.
 */
#include "app/inventory/host_process.h"

#include "platform/inventory/launch_item_scan.h"
#include "platform/process/proc_files.h"
#include "platform/process/process_facts.h"

namespace velk::inventory {

std::optional<std::vector<HostProcess>> list_processes(const std::filesystem::path& proc_root) {
  if (directory_state(proc_root.string()) != DirectoryState::kListable) return std::nullopt;
  std::vector<HostProcess> out;
  for (int32_t pid : platform::list_process_ids(proc_root)) {
    if (pid < 1) continue;
    // A zombie has given up everything but its table entry.
    std::optional<std::string> stat_text =
        read_bounded_file((proc_root / std::to_string(pid) / "stat").string(), 64 * 1024);
    if (!stat_text) continue;
    std::optional<platform::ProcStat> stat = platform::parse_proc_stat(*stat_text);
    if (!stat || stat->state == 'Z') continue;
    std::optional<platform::ProcessFacts> facts = platform::read_process_facts(pid, proc_root);
    if (!facts) continue;  // gone meanwhile
    HostProcess p;
    p.process_id = static_cast<uint32_t>(facts->pid);
    // A negative parent would wrap in the unsigned cast, -1 becoming 4294967295, so it is stored
    // as 0.
    p.parent_process_id = facts->ppid < 0 ? 0 : static_cast<uint32_t>(facts->ppid);
    p.effective_user_id = facts->effective_uid;
    p.real_user_id = facts->real_uid;
    p.name = facts->name;
    p.start_unix_ms = facts->start_time_unix_ms;
    p.path = facts->path;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velk::inventory
