// The fixed cost of a compile: the standard declarations, the empty main block and the
// writer. Every run of a script pays it.

#include <benchmark/benchmark.h>

#include "uPSCompiler.h"

namespace {

void BM_CompileEmptyProgram(benchmark::State& state) {
  TPSPascalCompiler compiler;
  tbtString module;
  for (auto _ : state) {
    if (!compiler.Compile("begin end.")) state.SkipWithError("compile failed");
    compiler.GetOutput(module);
    benchmark::DoNotOptimize(module.data());
  }
  state.counters["compiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompileEmptyProgram);

}  // namespace
