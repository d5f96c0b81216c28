// Loading and saving the largest AI state the store's bounds allow: 16 pending requests, 256
// audit records and 256 stored assessments each carrying a 64 KiB body (the largest request
// body a preparation makes), 200 host candidates, 2,048 cached profiles, and metadata with
// 4,096 seen pairs and a full novelty baseline. Byte strings are read element by element into
// their bytes, never through a value tree; the per-byte figure below shows it.
//
// Targets (ours; the state is read and written once per AI call): a load of the largest state
// within 1,500 ms, a save that finds every row unchanged within 1,000 ms, and reading a body
// byte string at 40 MB/s of JSON text or more.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records/json_reader.h"
#include "core/store/ai_state.h"

namespace {

using velk::store::LocalState;
using velk::store::SqliteStore;

constexpr double kLoadTargetMs = 1500;
constexpr double kUnchangedSaveTargetMs = 1000;
constexpr double kBodyReadTargetMbPerS = 40;
// Both the size of every generated body and the size BM_ReadAuditBody expects back.
constexpr size_t kBodyBytes = 65536;

// Makes a repeatable body whose values are spread over the whole byte range: 131 is odd, so any
// 256 bytes in a row hold each value once. Seed 1 starts 1, 132, 7. Seeds below 256 give different
// bodies, so records in one list do not share theirs.
std::vector<uint8_t> body(size_t seed) {
  std::vector<uint8_t> bytes(kBodyBytes);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i * 131 + seed) & 0xff);
  return bytes;
}

// Gives n as 64 hexadecimal digits padded with zeros, so 255 becomes 62 zeros and ff. The buffer
// has one byte more for the terminator.
std::string hex64(size_t n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064zx", n);
  return text;
}

// Each loop runs to the store's own bound, so the state grows or shrinks with those constants. The
// index in every id and key keeps the entries of a list distinct.
LocalState largest_state() {
  LocalState state;
  state.metadata = velk::ai::ai_metadata_default();
  for (size_t i = 0; i < velk::store::kMaxSeenPairs; ++i) {
    state.metadata.seen_pairs["pair:" + std::to_string(i)] = static_cast<int64_t>(i);
  }
  state.metadata.novelty.salt.emplace();
  for (size_t i = 0; i < velk::ai::kMaxNoveltyEntries; ++i) {
    state.metadata.novelty.entries[hex64(i)] = 20438;
    // Even numbers only, so half of the entries are candidates too: 2,048 of 4,096.
    if (i % 2 == 0) state.metadata.novelty.candidates[hex64(i)] = 1765843200000;
  }
  for (size_t i = 0; i < velk::store::kMaxPendingRequests; ++i) {
    velk::ai::PendingRequest p;
    p.prepared.id = "pending-" + std::to_string(i);
    p.prepared.body = body(i);
    p.prepared.recipient = "http://127.0.0.1:11434/v1/chat/completions";
    p.prepared.case_count = 20;
    p.originals["<APP_1>"] = "Example";
    state.pending.push_back(std::move(p));
  }
  for (size_t i = 0; i < velk::store::kMaxAuditRecords; ++i) {
    velk::ai::AuditRecord a;
    a.id = "audit-" + std::to_string(i);
    a.body = body(i);
    a.recipient = "http://127.0.0.1:11434/v1/chat/completions";
    a.status = "completed";
    state.audits.push_back(std::move(a));
  }
  for (size_t i = 0; i < velk::store::kMaxStoredAssessments; ++i) {
    velk::ai::StoredAssessment s;
    s.id = "assessment-" + std::to_string(i);
    s.assessment.verdict = velk::ai::Verdict::kSuspicious;
    s.assessment.confidence = 0.7f;
    s.assessment.concerns.assign(8, velk::ai::Concern{std::string(512, 'c'), {"e1", "e2"}});
    // Copied after the concerns are set, so both assessments carry them: eight texts of 512 bytes,
    // twice, make 8 KiB beside the 64 KiB body.
    s.redacted_assessment = s.assessment;
    s.redacted_request = body(i);
    s.prompt_version = "velk-ai-2.7";
    state.assessments.push_back(std::move(s));
  }
  for (size_t i = 0; i < velk::store::kMaxHostCandidates; ++i) {
    velk::ai::HostCandidate c;
    c.id = "candidate-" + std::to_string(i);
    c.key = "launch:/Library/LaunchDaemons/" + std::to_string(i) + ".plist";
    velk::core::LaunchItem item;
    item.identifier = "com.example." + std::to_string(i);
    c.event = velk::ai::LaunchItemEvent{item, velk::ai::LaunchItemChange::kAdded};
    state.candidates.push_back(std::move(c));
  }
  for (size_t i = 0; i < velk::store::kMaxCachedProfiles; ++i) {
    velk::ai::CachedProfile p;
    p.key = "domain:example" + std::to_string(i) + ".com";
    p.catalog_version = "2026.12";
    p.profile = velk::ai::DomainProfile{"example" + std::to_string(i) + ".com", "cdn"};
    state.profiles.push_back(std::move(p));
  }
  return state;
}

// The function load_ai_state is given for configurations; it returns what it gets, so it refuses
// and changes nothing.
std::optional<velk::ai::Configuration> accept(const velk::ai::Configuration& c) { return c; }

// A database in its own temporary directory that already holds the largest state, with the same
// state in memory to compare with or save again. The state is built before the constructor's body
// runs, so it is complete when saved there.
struct Fixture {
  std::filesystem::path dir;
  std::optional<SqliteStore> store;
  LocalState state = largest_state();

  Fixture() {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/velk-ai-state-bench-XXXXXX";
    dir = mkdtemp(pattern);
    store.emplace(std::move(SqliteStore::open((dir / "core.sqlite").string())).value());
    if (!velk::store::save_ai_state(*store, state).ok()) std::abort();
  }
  ~Fixture() {
    // Closes the database before its directory is removed. Left to the members' own destruction,
    // it would close only after its files were deleted.
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

double ms_per_iteration(const benchmark::State& state,
                        std::chrono::duration<double, std::milli> total) {
  return state.iterations() == 0 ? 0.0 : total.count() / static_cast<double>(state.iterations());
}

void BM_LoadLargestAiState(benchmark::State& state) {
  Fixture fixture;
  std::chrono::duration<double, std::milli> total{0};
  size_t records = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto loaded = velk::store::load_ai_state(*fixture.store, accept);
    total += std::chrono::steady_clock::now() - start;
    // Compares the whole state, so a load that is fast but loses something stops the benchmark.
    // The comparison is outside total but inside the library's own time, which makes ms_per_load
    // the figure to hold against the target.
    if (!loaded.ok() || !(loaded.value() == fixture.state)) {
      state.SkipWithError("the largest state did not load back whole");
      return;
    }
    records = loaded->pending.size() + loaded->audits.size() + loaded->assessments.size() +
              loaded->candidates.size() + loaded->profiles.size();
  }
  const double ms = ms_per_iteration(state, total);
  state.counters["records"] = static_cast<double>(records);
  state.counters["ms_per_load"] = ms;
  state.counters["target_ms"] = kLoadTargetMs;
  std::printf("load largest AI state (%zu records + metadata): %.1f ms, target <= %.0f ms\n",
              records, ms, kLoadTargetMs);
}
// A fixed count keeps the library from calling the function again with growing counts to find one;
// each such call would build and save a whole fixture first.
BENCHMARK(BM_LoadLargestAiState)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fixture has already saved this very state, so even the first iteration finds every row as it
// is.
void BM_SaveLargestAiStateUnchanged(benchmark::State& state) {
  Fixture fixture;
  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    velk::Status saved = velk::store::save_ai_state(*fixture.store, fixture.state);
    total += std::chrono::steady_clock::now() - start;
    if (!saved.ok()) {
      state.SkipWithError("the save failed");
      return;
    }
  }
  const double ms = ms_per_iteration(state, total);
  state.counters["ms_per_save"] = ms;
  state.counters["target_ms"] = kUnchangedSaveTargetMs;
  std::printf(
      "save largest AI state, nothing changed (no row written): %.1f ms, target <= %.0f ms\n", ms,
      kUnchangedSaveTargetMs);
}
BENCHMARK(BM_SaveLargestAiStateUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveLargestAiStateIntoEmptyTables(benchmark::State& state) {
  Fixture fixture;
  // Only the metadata is given; every list stays empty.
  const LocalState empty{velk::ai::ai_metadata_default()};
  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    state.PauseTiming();
    // Clears what the fixture or the previous iteration stored. Without it the save below would
    // find its rows unchanged and measure the other case. The pause keeps this step out of the
    // library's time, and total starts only afterwards.
    if (!velk::store::save_ai_state(*fixture.store, empty).ok()) std::abort();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    velk::Status saved = velk::store::save_ai_state(*fixture.store, fixture.state);
    total += std::chrono::steady_clock::now() - start;
    if (!saved.ok()) {
      state.SkipWithError("the save failed");
      return;
    }
  }
  const double ms = ms_per_iteration(state, total);
  state.counters["ms_per_save"] = ms;
  std::printf("save largest AI state, every row new: %.1f ms\n", ms);
}
BENCHMARK(BM_SaveLargestAiStateIntoEmptyTables)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes one audit record as JSON once, then measures reading it back. The size check makes sure
// the whole body was read, not just that the reading succeeded.
void BM_ReadAuditBody(benchmark::State& state) {
  velk::ai::AuditRecord audit;
  audit.id = "a";
  audit.body = body(1);
  const std::string text = velk::ai::ai_json_audit_record_serialize(audit);
  // Counts in seconds, unlike the millisecond totals above, because the rate below divides by it.
  std::chrono::duration<double> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto read = velk::ai::audit_record_from_json(text);
    total += std::chrono::steady_clock::now() - start;
    if (!read.ok() || read->body.size() != kBodyBytes) {
      state.SkipWithError("the audit record did not read");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  // The rate counts bytes of JSON text, not the 65,536 bytes of the body, in units of a million:
  // 250,000 bytes read 100 times in 0.5 s would be 50 MB/s. A total of zero gives 0 instead of a
  // division by zero.
  const double mb_per_s = total.count() == 0
                              ? 0.0
                              : static_cast<double>(text.size()) *
                                    static_cast<double>(state.iterations()) / total.count() / 1e6;
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["mb_per_s"] = mb_per_s;
  state.counters["target_mb_per_s"] = kBodyReadTargetMbPerS;
  std::printf(
      "read a 64 KiB body byte string (%zu bytes of JSON): %.1f MB/s, target >= %.0f MB/s\n",
      text.size(), mb_per_s, kBodyReadTargetMbPerS);
}
BENCHMARK(BM_ReadAuditBody)->Unit(benchmark::kMicrosecond);

}  // namespace
