// Building and validating an AI case of the largest size the builder accepts (40 records,
// 20 findings). Target: at most 2 ms per case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/ai/case_builder.h"
#include "core/ai/testing_catalog.h"
#include "core/ai/testing_material.h"

namespace {

// Only reported beside the measured time; a slower run still succeeds.
constexpr double kTargetMs = 2.0;

// The catalogue, the mask terms and the material are made once, before the loop, so the measured
// time is that of turning the same material into a case again and again.
void BM_BuildAndValidateMaximumCase(benchmark::State& state) {
  const velk::ai::testing::TestCatalog catalog;
  const velk::ai::MaskTerms terms = {"secret-project"};
  const velk::ai::CaseMaterial material = velk::ai::testing::maximum_material();
  size_t text_bytes = 0;
  size_t entities = 0;
  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Every case gets a new table, so no pseudonym carries over from the iteration before and
    // building the table is part of the cost.
    velk::ai::AiResult<velk::ai::BuiltCase> built =
        velk::ai::pseudonymize_case(velk::ai::PseudonymTable(catalog, terms), material);
    if (!built.ok()) {
      state.SkipWithError("the maximum case did not build");
      return;
    }
    text_bytes = built->text.size();
    entities = built->payload.entities.size();
    benchmark::DoNotOptimize(built);
    // built is released after this line, so its destruction is left out of total, though the
    // library's own time includes it.
    total += std::chrono::steady_clock::now() - start;
  }
  state.counters["case_bytes"] = static_cast<double>(text_bytes);
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["target_ms"] = kTargetMs;
  const double ms_per_case =
      state.iterations() == 0 ? 0.0 : total.count() / static_cast<double>(state.iterations());
  state.counters["ms_per_case"] = ms_per_case;
  std::printf("ai case build+validate (maximum size): %.3f ms per case, target <= %.1f ms\n",
              ms_per_case, kTargetMs);
}
BENCHMARK(BM_BuildAndValidateMaximumCase)->Unit(benchmark::kMicrosecond);

}  // namespace
