// What a random id costs: the product's (the kernel's random source read in bulk into a buffer
// per thread) against four reads of std::random_device an id, the way ids were made before.
// On this processor std::random_device asks the processor's random instruction, whose cost
// grows with the number of cores asking at once (on a shared host, with other guests too);
// the runs on 8 threads show it.

#include <benchmark/benchmark.h>

#include <random>

#include "app/model/uuid.h"

namespace {

void BM_RandomUuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velk::app::randomUuid());
}
BENCHMARK(BM_RandomUuid)->Threads(1)->Threads(8)->UseRealTime();

void BM_RandomDeviceUuid(benchmark::State& state) {
  thread_local std::random_device device;
  for (auto _ : state) {
    velk::app::Uuid uuid;
    for (size_t i = 0; i < uuid.bytes.size(); i += 4) {
      const uint32_t word = device();
      for (size_t k = 0; k < 4; ++k) uuid.bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    benchmark::DoNotOptimize(uuid);
  }
}
BENCHMARK(BM_RandomDeviceUuid)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
