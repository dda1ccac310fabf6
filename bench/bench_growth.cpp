// Values grown one step at a time: a dynamic array that SetLength lengthens by
// one element per turn (collecting a 40,000-song library one name at a time), a string that
// SetLength lengthens by one character, and a string built at its front with Insert. Each
// step resizes the variable's own block where it is, growing it geometrically, so the whole
// loop costs linear time (before: 40,000 elements took 21.6 s, a fresh zeroed block per step).
// Argument: the number of steps.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_run.h"

namespace {

std::string Library(int64_t n) {
  return "var songs: array of string; i: Integer;\n"
         "begin\n"
         "  for i := 0 to " + std::to_string(n - 1) + " do begin\n"
         "    SetLength(songs, Length(songs) + 1);\n"
         "    songs[High(songs)] := 'song' + IntToStr(i) + '.mp3';\n"
         "  end;\n"
         "end.";
}

std::string Numbers(int64_t n) {
  return "var a: array of Integer; i: Integer;\n"
         "begin for i := 0 to " + std::to_string(n - 1) + " do begin SetLength(a, i + 1); a[i] := i; end; end.";
}

std::string Characters(int64_t n) {
  return "var s: string; i: Integer;\n"
         "begin for i := 1 to " + std::to_string(n) + " do begin SetLength(s, i); s[i] := Chr(65 + i mod 26); end; end.";
}

std::string Prepend(int64_t n) {
  return "var s: string; i: Integer;\n"
         "begin s := ''; for i := 1 to " + std::to_string(n) + " do Insert(Chr(65 + i mod 26), s, 1); end.";
}

void RunScript(benchmark::State& state, const std::string& script) {
  RunCompiledScript(state, script);
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

void BM_GrowStringArray(benchmark::State& state) { RunScript(state, Library(state.range(0))); }
void BM_GrowIntegerArray(benchmark::State& state) { RunScript(state, Numbers(state.range(0))); }
void BM_GrowString(benchmark::State& state) { RunScript(state, Characters(state.range(0))); }
void BM_PrependToString(benchmark::State& state) { RunScript(state, Prepend(state.range(0))); }

}  // namespace

BENCHMARK(BM_GrowStringArray)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowIntegerArray)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowString)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrependToString)->Arg(40000)->Unit(benchmark::kMillisecond);
