// The fixed cost of a compile: the standard declarations, the empty main block and the
// writer. Every run of a script pays it.

#include <benchmark/benchmark.h>

#include <string>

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

// A script of 10,000 lines of declarations: constants with expressions, types, globals and
// procedure headers with empty bodies.
std::string DeclarationScript() {
  std::string s = "program Decls;\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    s += "const C" + n + " = " + n + " * 2 + (" + n + " shl 1) - 3; S" + n + " = 'ab' + #65;\n";
    s += "type T" + n + " = record a, b: Integer; s: string; e: array of Byte; end;\n";
    s += "var V" + n + ": array[0.." + n + "] of T" + n + "; W" + n + ": array of string;\n";
    s += "function F" + n + "(a: Integer; var b: T" + n + "; const c: string): Boolean;\n";
    s += "var x, y: Integer; begin end;\n";
  }
  return s + "begin end.\n";
}

void BM_CompileDeclarations(benchmark::State& state) {
  const std::string script = DeclarationScript();
  const int64_t lines = 2000 * 5 + 2;
  TPSPascalCompiler compiler;
  for (auto _ : state) {
    if (!compiler.Compile(script)) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(compiler.GetMsgCount());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompileDeclarations)->Unit(benchmark::kMillisecond);

}  // namespace
