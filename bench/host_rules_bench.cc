// The host rules over one round of inventories of a well-stocked machine: 1,000 installed
// applications and 500 launch items, each compared with the previous inventory of its
// section, and 2,000 running processes. Target: the three evaluations within 20 ms.
//
// The machine is mostly in order: most programs are signed by a handful of teams and live in
// the usual places. A few per cent are not (unsigned helpers in user folders, ad hoc signed
// tools, interpreters started by office applications, a program named like a system process
// in Downloads, applications whose signature changed), so every rule of the three sections
// has work to do and the findings list grows as it would.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/records/host_state_record.h"
#include "core/risk/host_rule_engine.h"

namespace {

namespace core = velk::core;
namespace risk = velk::risk;

constexpr int64_t kBaselineAt = 1'700'000'000'000;
constexpr int64_t kNowAt = kBaselineAt + 3'600'000;

core::CodeSignature signature(std::mt19937_64& rng, bool risky) {
  core::CodeSignature s;
  const uint64_t roll = rng() % 100;
  if (risky && roll < 50) {
    s.status = core::SigningStatus::kUnsigned;
  } else if (risky) {
    s.status = core::SigningStatus::kTrusted;  // ad hoc
  } else {
    s.status = core::SigningStatus::kTrusted;
    s.team_identifier = "TEAM00000" + std::to_string(roll % 8);
    s.signing_identifier = "com.vendor" + std::to_string(roll % 8) + ".app" + std::to_string(roll);
  }
  return s;
}

std::vector<core::InstalledApplication> applications(std::mt19937_64& rng, bool changed) {
  std::vector<core::InstalledApplication> apps;
  apps.reserve(1'000);
  for (int i = 0; i < 1'000; ++i) {
    core::InstalledApplication a;
    a.bundle_path = "/Applications/App" + std::to_string(i) + ".app";
    a.bundle_id = "com.vendor.app" + std::to_string(i);
    core::CodeSignature s;
    s.status = core::SigningStatus::kTrusted;
    s.team_identifier = "TEAM00000" + std::to_string(i % 8);
    s.signing_identifier = *a.bundle_id;
    // Two per cent changed since the baseline: invalidated, removed or re-signed.
    if (changed && i % 50 == 7) {
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 0) s.status = core::SigningStatus::kInvalid;
      if (kind == 1) s.team_identifier.reset();
      if (kind == 2) s.team_identifier = "OTHERTEAM1";
    }
    a.signature = s;
    apps.push_back(std::move(a));
  }
  return apps;
}

std::vector<core::LaunchItem> launch_items(std::mt19937_64& rng, bool current) {
  std::vector<core::LaunchItem> items;
  items.reserve(500);
  for (int i = 0; i < 500; ++i) {
    core::LaunchItem item;
    item.kind = static_cast<core::LaunchItemKind>(i % 4);
    item.identifier = "/Library/LaunchAgents/com.vendor.agent" + std::to_string(i) + ".plist";
    item.label = (i % 10 == 0 ? "com.google.keystone." : "com.vendor.agent") + std::to_string(i);
    const bool risky = i % 25 == 3;
    std::string path = risky
                           ? "/Users/alice/Library/Application Support/agent" + std::to_string(i)
                           : "/Applications/App" + std::to_string(i) + ".app/Contents/MacOS/agent";
    // Five per cent of the current items are new or moved since the baseline.
    if (current && i % 20 == 11) path += "-moved";
    core::ExecutableFacts program;
    program.path = std::move(path);
    program.signature = signature(rng, risky);
    item.program = std::move(program);
    item.run_at_load = i % 2 == 0;
    item.keep_alive = i % 3 == 0;
    if (i % 7 == 0) item.start_interval_seconds = 60 * static_cast<uint32_t>(1 + i % 10);
    items.push_back(std::move(item));
  }
  if (current) {
    for (int i = 0; i < 10; ++i) {
      core::LaunchItem item;
      item.identifier = "/Users/alice/Library/LaunchAgents/new" + std::to_string(i) + ".plist";
      item.run_at_load = true;
      core::ExecutableFacts program;
      program.path = "/Users/alice/.cache/new" + std::to_string(i);
      program.signature = signature(rng, true);
      item.program = std::move(program);
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<core::ProcessRecord> processes(std::mt19937_64& rng) {
  static const char* kInterpreters[] = {"zsh", "bash", "python3", "curl", "osascript"};
  std::vector<core::ProcessRecord> procs;
  procs.reserve(2'000);
  for (uint32_t i = 0; i < 2'000; ++i) {
    core::ProcessRecord p;
    p.process_id = 100 + i;
    p.parent_process_id = i < 10 ? 1 : 100 + static_cast<uint32_t>(rng() % i);
    p.start_unix_ms = kBaselineAt + i;
    p.effective_user_id = 501;
    p.real_user_id = 501;
    const bool risky = i % 40 == 9;
    core::ExecutableFacts exe;
    if (i % 100 == 50) {
      p.name = kInterpreters[i % 5];
      exe.path = std::string("/bin/") + p.name;
      p.parent_process_id = 100 + 20;  // an office application, below
    } else if (i == 20) {
      p.name = "Microsoft Word";
      p.bundle_id = "com.microsoft.Word";
      p.start_unix_ms = kBaselineAt;
      exe.path = "/Applications/Microsoft Word.app/Contents/MacOS/Microsoft Word";
    } else if (i == 77) {
      p.name = "Finder";
      exe.path = "/Users/alice/Downloads/Finder";
    } else {
      p.name = "proc" + std::to_string(i % 600);
      exe.path = risky ? "/tmp/tool" + std::to_string(i)
                       : "/Applications/App" + std::to_string(i % 600) + ".app/Contents/MacOS/proc";
    }
    exe.signature = signature(rng, risky || i == 77);
    if (risky) {
      exe.quarantined = false;
      exe.signature->entitlement_keys = {"com.apple.security.cs.disable-library-validation"};
    }
    if (i % 250 == 5) {
      p.effective_user_id = 0;
      exe.path = "/usr/local/libexec/helper" + std::to_string(i);
    }
    p.executable = std::move(exe);
    procs.push_back(std::move(p));
  }
  return procs;
}

core::HostInventory complete(core::HostInventoryData::Value data) {
  core::HostInventory inventory;
  inventory.data.value = std::move(data);
  return inventory;
}

void BM_HostInventoryRound(benchmark::State& state) {
  std::mt19937_64 rng(16);
  risk::HostRuleEngine prepared = risk::risk_host_engine_new();
  risk::risk_evaluate_host_inventory(prepared, complete(applications(rng, false)), kBaselineAt,
                                     false);
  risk::risk_evaluate_host_inventory(prepared, complete(launch_items(rng, false)), kBaselineAt,
                                     false);
  const core::HostState baseline = prepared.state();
  const core::HostInventory apps = complete(applications(rng, true));
  const core::HostInventory items = complete(launch_items(rng, true));
  const core::HostInventory procs = complete(processes(rng));

  size_t findings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    risk::HostRuleEngine engine = risk::risk_host_engine_with_state(baseline);
    core::HostInventory a = apps, l = items, p = procs;
    state.ResumeTiming();
    risk::risk_evaluate_host_inventory(engine, std::move(a), kNowAt, false);
    risk::risk_evaluate_host_inventory(engine, std::move(l), kNowAt, false);
    risk::risk_evaluate_host_inventory(engine, std::move(p), kNowAt, false);
    findings = engine.state().findings.size();
    benchmark::DoNotOptimize(engine);
    state.PauseTiming();
    {
      risk::HostRuleEngine discarded = std::move(engine);  // freed outside the timing
    }
    state.ResumeTiming();
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["target_ms"] = 20.0;
}

BENCHMARK(BM_HostInventoryRound)->Unit(benchmark::kMillisecond);

}  // namespace
