// The fixed cost of a compile: the standard declarations, the empty main block and the
// writer. Every run of a script pays it. Then long scripts: many declarations, and one
// declaration with a long list of names.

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

// One declaration's own long lists, each checked for duplicates and looked up through its
// name index (a scan of the list per name was quadratic: 40,000 locals took 7.5 s,
// a 40,000-name list 31 s). Arg: the number of names.
enum ListKind { kLocals, kNameList, kFields, kParams, kLabels };

std::string LongListScript(ListKind kind, int n) {
  auto names = [n](const char* prefix, const char* sep) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + std::string(prefix) + std::to_string(i);
    return s;
  };
  switch (kind) {
    case kLocals: {
      std::string s = "procedure P;\nvar\n";
      for (int i = 0; i < n; ++i) s += "  v" + std::to_string(i) + ": Integer;\n";
      s += "begin\n";
      for (int i = 0; i < n; ++i) s += "  v" + std::to_string(i) + " := " + std::to_string(i) + ";\n";
      return s + "end;\nbegin P; end.\n";
    }
    case kNameList: return "var " + names("v", ", ") + ": Integer;\nbegin v0 := 1; end.\n";
    case kFields: return "type R = record " + names("f", ", ") + ": Integer; end;\nvar r: R;\nbegin r.f0 := 1; end.\n";
    case kParams: {
      std::string s = "procedure P(";
      for (int i = 0; i < n; ++i) s += (i ? "; p" : "p") + std::to_string(i) + ": Integer";
      return s + ");\nbegin\n  p0 := p" + std::to_string(n - 1) + ";\nend;\nbegin end.\n";
    }
    case kLabels: {
      std::string s = "procedure P;\nlabel " + names("l", ", ") + ";\nbegin\n";
      for (int i = 0; i < n; ++i) s += "  l" + std::to_string(i) + ": ;\n";
      return s + "end;\nbegin P; end.\n";
    }
  }
  return {};
}

void BM_CompileLongList(benchmark::State& state, ListKind kind) {
  const std::string script = LongListScript(kind, static_cast<int>(state.range(0)));
  TPSPascalCompiler compiler;
  for (auto _ : state) {
    if (!compiler.Compile(script)) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(compiler.GetMsgCount());
  }
  state.counters["names/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_CompileLongList, locals, kLocals)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongList, name_list, kNameList)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongList, fields, kFields)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongList, params, kParams)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileLongList, labels, kLabels)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
