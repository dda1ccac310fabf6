// The benchmark programs' loops (recursive calls, an integer loop, a sieve over a dynamic
// array, string appends), compiled once and run with the executor's typed handlers (argument 1)
// and through the general routines alone (argument 0).
#include <benchmark/benchmark.h>

#include "bench_run.h"

namespace {

// fib(20) calls fib 21,891 times in all: counting calls C(n) = C(n-1) + C(n-2) + 1 with C(0) =
// C(1) = 1 gives 2 × fib(21) − 1 = 2 × 10,946 − 1.
const char* const kFib =
    "var r: Integer;\n"
    "function fib(n: Integer): Integer;\n"
    "begin if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2); end;\n"
    "begin r := fib(20); end.";
// The mod keeps s below 1,000,003, so s + i never exceeds about two million and stays within a
// 32-bit Integer over all 1,000,000 turns.
const char* const kLoop =
    "var i, s: Integer;\n"
    "begin s := 0; for i := 1 to 1000000 do s := (s + i) mod 1000003; end.";
// flags gets n + 1 elements so that indexes 2..n, and flags[n] itself, are in range.
const char* const kSieve =
    "var flags: array of Boolean; i, j, n, count: Integer;\n"
    "begin\n"
    "  n := 200000; SetLength(flags, n + 1);\n"
    "  for i := 2 to n do flags[i] := True;\n"
    "  i := 2;\n"
    "  while i * i <= n do begin\n"
    "    if flags[i] then begin j := i * i; while j <= n do begin flags[j] := False; j := j + i; end; end;\n"
    "    i := i + 1;\n"
    "  end;\n"
    "  count := 0; for i := 2 to n do if flags[i] then count := count + 1;\n"
    "end.";
// mod binds tighter than +, so each turn appends one letter from A to Z (65 + 0 .. 65 + 25).
const char* const kStrcat =
    "var i: Integer; s: string;\n"
    "begin s := ''; for i := 1 to 100000 do s := s + Chr(65 + i mod 26); end.";

// Does nothing and reports success; it is registered under the four print names before the module
// loads.
bool Stub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }

void RunProgram(benchmark::State& state, const char* script) {
  RunCompiledScript(state, script, [&](TPSExec& x) {
    // Argument 1 turns the typed handlers on and 0 leaves only the general routines; prepare sets
    // this before LoadData.
    x.FTypedHandlers = state.range(0) != 0;
    for (const char* name : {"PRINTS", "PRINTI", "PRINTF", "PRINTB"}) x.RegisterFunctionName(name, Stub, nullptr, nullptr);
  });
}

void BM_Fib(benchmark::State& state) { RunProgram(state, kFib); }
void BM_Loop(benchmark::State& state) { RunProgram(state, kLoop); }
void BM_Sieve(benchmark::State& state) { RunProgram(state, kSieve); }
void BM_Strcat(benchmark::State& state) { RunProgram(state, kStrcat); }

}  // namespace

// Each program is measured twice, first with typed handlers (1), then without (0).
BENCHMARK(BM_Fib)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sieve)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strcat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
