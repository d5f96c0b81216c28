// The cost of showing a text: `localize` in Chinese (one locked read, no table), in English
// (a locked read and one hash lookup in the built table), and `format` of a typical template.
// Target: a text is shown in well under a microsecond, so a screen of hundreds of texts
// redraws in well under a millisecond; Chinese never builds the table.

#include <benchmark/benchmark.h>

#include "app/model/localization.h"
#include "app/model/text_table.h"

namespace {

using velk::app::UILanguage;

void BM_LocalizeChinese(benchmark::State& state) {
  velk::app::setCurrentLanguage(UILanguage::kSimplifiedChinese);
  for (auto _ : state) benchmark::DoNotOptimize(velk::app::localize("真实采集运行中"));
  state.counters["table_built"] = velk::app::textTableIsBuilt() ? 1 : 0;
  state.counters["target_ns"] = 1000;
}
BENCHMARK(BM_LocalizeChinese);

void BM_LocalizeEnglish(benchmark::State& state) {
  velk::app::setCurrentLanguage(UILanguage::kEnglish);
  for (auto _ : state) benchmark::DoNotOptimize(velk::app::localize("真实采集运行中"));
  velk::app::setCurrentLanguage(UILanguage::kSimplifiedChinese);
  state.counters["target_ns"] = 1000;
}
BENCHMARK(BM_LocalizeEnglish);

void BM_LocalizedFormatEnglish(benchmark::State& state) {
  velk::app::setCurrentLanguage(UILanguage::kEnglish);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::app::localizedFormat("自 %@ 起已拦截 %@ 次新连接，最近一次 %@",
                                                        {"2026-12-16", 42, "12:00"}));
  }
  velk::app::setCurrentLanguage(UILanguage::kSimplifiedChinese);
  state.counters["target_ns"] = 1000;
}
BENCHMARK(BM_LocalizedFormatEnglish);

}  // namespace
