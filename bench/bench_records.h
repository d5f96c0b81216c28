#pragma once

// Records shaped like what the collectors report, for the benchmarks: full application
// identities, host names, capability records, ids spread over all bytes like random UUIDs.

#include <cstdint>
#include <string>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/file_activity_record.h"
#include "core/records/flow_record.h"

namespace velk::bench {

inline constexpr int64_t kBenchStart = 1'765'800'000'000;

inline uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A version-4 id for counter `n` in the family `tag`.
inline Uuid bench_id(uint64_t n, uint8_t tag) {
  uint64_t state = (n << 8) | tag;
  Uuid id;
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t v = splitmix(state);
    for (size_t b = 0; b < 8; ++b) id.bytes[i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  id.bytes[6] = static_cast<uint8_t>(0x40 | (id.bytes[6] & 0x0f));
  id.bytes[8] = static_cast<uint8_t>(0x80 | (id.bytes[8] & 0x3f));
  return id;
}

// Program `p` of 300: a signed application bundle with every identity field a filter fills.
inline core::ApplicationIdentity bench_application(size_t p) {
  const std::string k = std::to_string(p % 300);
  core::ApplicationIdentity app;
  app.stable_id = "bundle:com.example.app" + k;
  app.display_name = "Example App " + k;
  app.bundle_id = "com.example.app" + k;
  app.process_id = static_cast<uint32_t>(1'000 + p);
  app.process_instance_id = "instance-" + std::to_string(p);
  app.executable_path = "/Applications/Example " + k + ".app/Contents/MacOS/Example";
  app.signing_status = core::SigningStatus::kTrusted;
  app.signature_kind = core::SignatureKind::kDeveloperId;
  app.signing_identifier = app.bundle_id;
  app.team_identifier = "Q7R2M4K8T1";
  app.version = "2.1";
  return app;
}

// Flow `n`: an established outbound TCP connection to one of 5,000 hosts, seen `n` * 300 ms
// after the start.
inline core::NetworkFlow bench_flow(size_t n) {
  core::NetworkFlow flow;
  flow.id = bench_id(n, 0xf0);
  flow.last_seen_unix_ms = kBenchStart + static_cast<int64_t>(n) * 300;
  flow.first_seen_unix_ms = flow.last_seen_unix_ms - 1'500;
  flow.application = bench_application(n % 2'000);
  flow.destination.hostname = "host" + std::to_string(n % 5'000) + ".example.com";
  flow.destination.ip_address =
      IpAddress::v4(203, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
  flow.destination.port = 443;
  flow.bytes_sent = 5'120 + n;
  flow.bytes_received = 88'211 + 3 * n;
  flow.state = core::FlowState::kEstablished;
  flow.collector_version = "macos-ne/0.1.0";
  flow.capabilities.network_metadata = true;
  flow.capabilities.application_attribution = true;
  flow.capabilities.exact_byte_counters = true;
  flow.capabilities.application_signature = true;
  flow.capabilities.executable_path = true;
  flow.application_quality = core::EvidenceQuality::kExact;
  flow.hostname_quality = core::EvidenceQuality::kCorrelated;
  flow.bytes_sent_changed_unix_ms = flow.last_seen_unix_ms;
  return flow;
}

// File activity `n`: a read of a document by one of 2,000 processes.
inline core::FileActivityRecord bench_file_activity(size_t n) {
  core::FileActivityRecord activity;
  activity.id = bench_id(n, 0xa0);
  activity.timestamp_unix_ms = kBenchStart + static_cast<int64_t>(n) * 300;
  activity.process_instance_id = "instance-" + std::to_string(n % 2'000);
  activity.process_id = static_cast<uint32_t>(1'000 + n % 2'000);
  activity.event_kind = core::FileEventKind::kOpenedForRead;
  activity.path = "/Users/user/Documents/report-" + std::to_string(n) + ".pdf";
  activity.file_size = 2'048 + n;
  activity.process_quality = core::EvidenceQuality::kExact;
  activity.executable_path =
      "/Applications/Example " + std::to_string(n % 300) + ".app/Contents/MacOS/Example";
  activity.signing_identifier = "com.example.app" + std::to_string(n % 300);
  return activity;
}

}  // namespace velk::bench
