// The core client's two speed figures: projecting a full snapshot (10,000 flows and 2,000
// findings, the limits every snapshot read asks for) and how many snapshot reads a burst of
// 1,000 ingests costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/client/snapshot_projection.h"
#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "platform/exec/manual_executor.h"
#include "schema/message_util.h"

namespace {

using namespace velk;

std::string uuidText(uint32_t kind, uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, n);
  return text;
}

const char* const kRules[] = {"NET-BEACON-001", "NET-PORT-001",   "APP-SIGN-001",
                              "FILE-NET-001",   "NET-UPLOAD-001", "NET-ASN-001"};

velk::v1::SnapshotResponse fullSnapshot() {
  velk::v1::SnapshotResponse r;
  for (uint32_t i = 0; i < 10'000; ++i) {
    velk::v1::NetworkFlow* f = r.add_flows();
    f->set_id(uuidText(1, i));
    f->set_first_seen_unix_ms(1'800'000'000'000 + i);
    f->set_last_seen_unix_ms(1'800'000'000'500 + i);
    velk::v1::ApplicationIdentity* a = f->mutable_application();
    a->set_stable_id("app-" + std::to_string(i % 300));
    a->set_executable_path("/opt/app" + std::to_string(i % 300) + "/bin/app");
    a->set_process_id(1000 + i % 300);
    a->set_signing_status(velk::v1::SIGNING_STATUS_TRUSTED);
    f->set_application_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
    velk::v1::Destination* d = f->mutable_destination();
    d->set_ip_address("203.0." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256));
    d->set_port(443);
    d->set_hostname("host" + std::to_string(i % 500) + ".example.com");
    d->set_autonomous_system_number(13335);
    f->set_bytes_sent(1000 + i);
    f->set_bytes_received(5000 + i);
    f->set_state(velk::v1::FLOW_STATE_ESTABLISHED);
    velk::v1::DestinationContext* c = f->mutable_destination_context();
    c->set_address_scope(velk::v1::ADDRESS_SCOPE_PUBLIC);
    c->set_address_block_key("public");
    c->set_service_key("https");
    c->add_caveat_keys("shared_hosting");
  }
  for (uint32_t i = 0; i < 2'000; ++i) {
    velk::v1::FileActivityRecord* a = r.add_file_activities();
    a->set_id(uuidText(2, i));
    a->set_process_instance_id("1000:1800000000:" + std::to_string(i));
    a->set_path("/home/user/Documents/file" + std::to_string(i));
    velk::v1::FileFlowCorrelation* c = r.add_file_flow_correlations();
    c->set_flow_id(uuidText(1, i * 5));
    c->add_file_event_ids(uuidText(2, i));
    c->set_confidence(0.6f);
  }
  for (uint32_t i = 0; i < 2'000; ++i) {
    velk::v1::SecurityFinding* f = r.add_findings();
    f->set_id(std::string(kRules[i % 6]) + "|" + std::to_string(i));
    f->set_rule_id(kRules[i % 6]);
    f->set_severity(velk::v1::SEVERITY_MEDIUM);
    f->set_application_id("app-" + std::to_string(i % 300));
    for (uint32_t k = 0; k < 3; ++k) f->add_related_flow_ids(uuidText(1, (i * 5 + k) % 10'000));
    f->set_related_flow_count(3);
    f->set_confidence(0.8f);
    const char* keys[] = {"process.executable_path", "network.bytes_sent", "network.destination",
                          "code_signing.signer"};
    for (const char* key : keys) {
      velk::v1::FindingEvidence* e = f->add_evidence();
      e->set_key(key);
      e->set_value("value-" + std::to_string(i));
      e->set_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
      e->set_source("risk_engine");
    }
  }
  for (const char* rule : kRules) r.add_rules()->set_rule_id(rule);
  return r;
}

void BM_ProjectFullSnapshot(benchmark::State& state) {
  const velk::v1::SnapshotResponse response = fullSnapshot();
  const std::string bytes = *schema::encode(response);
  double worst_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // What a snapshot read does after the core answered: decode, then project.
    velk::v1::SnapshotResponse decoded;
    schema::decode(bytes, decoded);
    app::Result<app::CoreSnapshotProjection> projection = app::projectSnapshot(decoded);
    benchmark::DoNotOptimize(projection);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst_ms = std::max(worst_ms, ms);
    if (!projection.ok()) state.SkipWithError("projection failed");
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["target_ms"] = 150;
  std::printf(
      "decode + projection of 10,000 flows and 2,000 findings: worst %.1f ms (target <= 150 ms)\n",
      worst_ms);
}
BENCHMARK(BM_ProjectFullSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

// 1,000 ingests: all at once, or one each millisecond for one second. Each is answered by
// the gate; the figure is how many snapshot reads the whole burst caused.
void BM_IngestBurst(benchmark::State& state) {
  const bool spread = state.range(0) != 0;
  int reads = 0;
  for (auto _ : state) {
    app::testing::FakeCore fake;
    platform::FakeClock clock;
    platform::ManualExecutor main(clock);
    platform::ManualExecutor core(clock);
    app::VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreQueue = &core;
    options.functions = &fake.functions();
    options.dataHome = [] {
      return std::optional<std::filesystem::path>(std::filesystem::temp_directory_path());
    };
    auto client = std::move(app::VelkCoreClient::create(options)).value();
    int answered = 0;
    for (int i = 0; i < 1'000; ++i) {
      client->ingestObservation("observation",
                                [&](app::Result<app::CoreSnapshotProjection>) { ++answered; });
      if (spread) core.advance(std::chrono::milliseconds(1));
      core.run_until_idle();
      main.run_until_idle();
    }
    for (int step = 0; step < 5; ++step) {
      core.advance(std::chrono::seconds(1));
      while (core.run_until_idle() + main.run_until_idle() > 0) {
      }
    }
    reads = fake.count("snapshot");
    benchmark::DoNotOptimize(answered);
    client.reset();
  }
  state.counters["snapshot_reads"] = reads;
  state.counters["target_max_reads"] = 2;
  std::printf("burst of 1,000 ingests (%s): %d snapshot read(s) (target <= 2)\n",
              spread ? "one per millisecond" : "all at once", reads);
}
BENCHMARK(BM_IngestBurst)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
