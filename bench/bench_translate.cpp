// The byte rule alone, over cache-sized blocks: the ceiling for a conversion's CPU work.
#include "convert/byterule.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The block is translated in place, so each iteration after the first takes the previous one's
// output as its input.
void TranslateBlocks(benchmark::State& state,
                     toravel::TranslateImplementation::Function fnTranslate) {
    std::vector<toravel::BYTE> buffer(static_cast<std::size_t>(state.range(0)));
    // The fixed seed gives every implementation and every run the same starting bytes, which keeps
    // their figures comparable.
    std::mt19937 random(1);
    for (auto& b : buffer) {
        b = static_cast<toravel::BYTE>(random());
    }
    toravel::HeadMask nMask = 0;
    for (auto _ : state) {
        fnTranslate(buffer.data(), buffer.data(), buffer.size(), nMask);
        benchmark::DoNotOptimize(buffer.data());
    }
    // The mask is carried through all iterations and used here, so the compiler cannot discard the
    // work of computing it.
    benchmark::DoNotOptimize(nMask);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same seed and 64 KiB size as the smaller block run, but one call per byte: a baseline to
// compare the block implementations with.
void TranslateBytes(benchmark::State& state) {
    std::vector<toravel::BYTE> buffer(64 << 10);
    std::mt19937 random(1);
    for (auto& b : buffer) {
        b = static_cast<toravel::BYTE>(random());
    }
    toravel::HeadMask nMask = 0;
    for (auto _ : state) {
        for (auto& b : buffer) {
            b = toravel::TranslateMapByte(b, nMask);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(TranslateBytes);

} // namespace

int main(int argc, char** argv) {
    // Registered at run time because the implementations come from a list; this must precede
    // RunSpecifiedBenchmarks. Each runs on 65536 and 1048576 bytes.
    for (const toravel::TranslateImplementation& impl : toravel::TranslateImplementations()) {
        benchmark::RegisterBenchmark((std::string("TranslateBlocks/") + impl.pszName).c_str(),
                                     TranslateBlocks, impl.fnTranslate)
            ->Arg(64 << 10)
            ->Arg(1 << 20);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
