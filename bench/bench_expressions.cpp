// Compile speed of statement-heavy scripts: 10,000 lines of assignments, operations and calls
// of script and host procedures. Reported as lines compiled per second.

#include <benchmark/benchmark.h>

#include <string>

#include "uPSCompiler.h"

namespace {

// Builds a prelude that declares every type, variable and routine the statements use. Then come
// `lines` statements and the closing "end.".
std::string AssignmentsAndCalls(int lines) {
  std::string s =
      "type TR = record a, b: Integer; s: string; end;\n"
      "var i, j, k: Integer; d: Double; s: string; r: TR; a: array[0..9] of Integer; b: Boolean;\n"
      "function Twice(x: Integer): Integer; begin Result := x * 2; end;\n"
      "procedure Touch(var x: Integer; y: Integer); begin x := x + y; end;\n"
      "begin\n";
  // The eight statements repeat in order through n % 8. For 10,000 lines that gives 1,250 copies
  // of each.
  static const char* const kStatements[] = {
      "  i := i + 1;\n",
      "  j := (i * 3 + k) div 2 - Twice(i);\n",
      "  d := d * 0.5 + i / 3.0;\n",
      "  s := s + 'x';\n",
      "  r.a := r.b + a[i mod 10];\n",
      "  Touch(k, j);\n",
      "  b := (i > j) and (k <> 0) or not b;\n",
      "  a[3] := Twice(Twice(k)) + Ord('a');\n",
  };
  for (int n = 0; n < lines; ++n) s += kStatements[n % 8];
  s += "end.\n";
  return s;
}

void BM_CompileAssignmentsAndCalls(benchmark::State& state) {
  const int lines = 10000;
  const std::string script = AssignmentsAndCalls(lines);
  TPSPascalCompiler compiler;
  tbtString module;
  for (auto _ : state) {
    if (!compiler.Compile(script)) state.SkipWithError("compile failed");
    // GetOutput runs inside the timed loop, so writing the module is measured along with
    // compiling, as in the empty-program benchmark.
    compiler.GetOutput(module);
    benchmark::DoNotOptimize(module.data());
  }
  // Only the 10,000 statement lines are counted, not the five prelude lines or "end.". The rate is
  // iterations × 10,000 divided by elapsed time.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * lines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompileAssignmentsAndCalls)->Unit(benchmark::kMillisecond);

}  // namespace
