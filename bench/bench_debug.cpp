// The cost of source tracking: the same compiled loop run by the plain executor, by the debug
// executor with its debug data and tracking on (as the script component runs scripts), and
// with tracking switched off.
#include <benchmark/benchmark.h>

#include "uPSCompiler.h"
#include "uPSDebugger.h"

namespace {

const char* const kScript =
    "var i, s, k: Integer;\r\n"
    "begin\r\n"
    "  s := 0;\r\n"
    "  for i := 1 to 200000 do\r\n"
    "  begin\r\n"
    "    k := i mod 7;\r\n"
    "    if k = 3 then s := s + i else s := s - 1;\r\n"
    "    while k > 0 do k := k - 2;\r\n"
    "  end;\r\n"
    "end.";

struct Compiled {
  tbtString module, debug;
  Compiled() {
    TPSPascalCompiler c;
    if (c.Compile(kScript)) {
      c.GetOutput(module);
      c.GetDebugOutput(debug);
    }
  }
};

const Compiled& Script() {
  static const Compiled c;
  return c;
}

template <typename Exec>
void RunLoop(benchmark::State& state, Exec& x) {
  if (Script().module.empty() || !x.LoadData(Script().module)) {
    state.SkipWithError("the script does not compile or load");
    return;
  }
  for (auto _ : state)
    if (!x.RunScript()) state.SkipWithError("run failed");
}

void BM_LoopPlainExecutor(benchmark::State& state) {
  TPSExec x;
  RunLoop(state, x);
}
BENCHMARK(BM_LoopPlainExecutor)->Unit(benchmark::kMillisecond);

void BM_LoopDebugOn(benchmark::State& state) {
  TPSDebugExec x;
  if (x.LoadData(Script().module)) x.LoadDebugData(Script().debug);
  for (auto _ : state)
    if (!x.RunScript()) state.SkipWithError("run failed");
  if (x.CurrentRow() == 0) state.SkipWithError("no source tracking");
}
BENCHMARK(BM_LoopDebugOn)->Unit(benchmark::kMillisecond);

void BM_LoopDebugOff(benchmark::State& state) {
  TPSDebugExec x;
  if (x.LoadData(Script().module)) x.LoadDebugData(Script().debug);
  x.SetDebugEnabled(false);
  for (auto _ : state)
    if (!x.RunScript()) state.SkipWithError("run failed");
}
BENCHMARK(BM_LoopDebugOff)->Unit(benchmark::kMillisecond);

}  // namespace
