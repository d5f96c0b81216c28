// Icons: all 32 strings are parsed once per process; every later draw is a table lookup and
// one transform. Targets: parsing all 32 well under a millisecond; placing one icon under a
// microsecond.
#include <benchmark/benchmark.h>

#include <variant>

#include "app/ui/velk_icon.h"

namespace {

using velk::app::ui::allIcons;

void BM_ParseAllIcons(benchmark::State& state) {
  for (auto _ : state) {
    for (auto icon : allIcons()) {
      auto parsed = velk::app::ui::SVGPathParser::parse(velk::app::ui::pathData(icon));
      benchmark::DoNotOptimize(parsed);
    }
  }
  // The time column is the figure; the target is beside it.
  state.counters["target_ns"] = 1000000;
}
BENCHMARK(BM_ParseAllIcons);

void BM_PlaceIcon(benchmark::State& state) {
  velk::app::ui::iconPath(velk::app::ui::VelkIcon::kGrid);  // table built outside the timing
  for (auto _ : state) {
    auto placed = velk::app::ui::placedIconPath(velk::app::ui::VelkIcon::kGrid, 4, 4, 16, 16);
    benchmark::DoNotOptimize(placed);
  }
  state.counters["target_ns"] = 1000;
}
BENCHMARK(BM_PlaceIcon);

}  // namespace
