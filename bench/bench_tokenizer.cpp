// Tokenizer throughput over a generated script of more than 10 MB: procedures with
// declarations, loops, calls, string and character literals, numbers and comments.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "uPSUtils.h"

namespace {

// Output is the same on every call because the seed always starts at 1; each procedure has a
// comment, a header, a var section and 12 random statements.
std::string GenerateScript(size_t minBytes) {
  static const char* const kNames[] = {"Count", "i", "FileName", "folder", "Total", "x",
                                       "ShuffledList", "k", "Position", "Delay"};
  static const char* const kCalls[] = {"WriteLn", "play", "IntToStr", "ShowMessage", "Random",
                                       "listFiles", "Length", "Copy"};
  uint32_t seed = 1;
  // A linear congruential step modulo 2^32 through uint32_t wraparound; the low 8 bits are dropped
  // because a power-of-two generator's low bits repeat with short periods.
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  std::string s = "program Generated;\r\n{ generated for the tokenizer benchmark }\r\n";
  // Size is checked only between procedures, so the text overshoots minBytes by at most one
  // procedure.
  for (int proc = 0; s.size() < minBytes; ++proc) {
    const std::string p = "Step" + std::to_string(proc);
    s += "\r\n// procedure " + p + " walks the list\r\n";
    s += "procedure " + p + "(const Name: string; Count: Integer);\r\n";
    s += "var\r\n  i, k: Integer;\r\n  Total: Double;\r\n  FileName: AnsiString;\r\n";
    s += "begin\r\n  Total := 0.0;\r\n";
    for (int line = 0; line < 12; ++line) {
      const char* a = kNames[next(10)];
      const char* b = kNames[next(10)];
      const char* f = kCalls[next(8)];
      switch (next(6)) {
        case 0:
          s += std::string("  for i := 1 to ") + std::to_string(next(1000)) + " do\r\n    " + a +
               " := " + b + " * 3 + i div 2;\r\n";
          break;
        case 1:
          // The doubled quotes put a literal quote inside the string, e.g. ' of ''Step3''' is the
          // text  of 'Step3'.
          s += std::string("  if (") + a + " <> " + b + ") and not Done then\r\n    " + f +
               "('Track number ' + IntToStr(" + a + ") + ' of ''" + p + "''');\r\n";
          break;
        case 2:
          // Yields lines like x := 123.45e-2 + $678; the hex literal uses decimal digits only,
          // which are also valid hex digits.
          s += std::string("  ") + a + " := " + std::to_string(next(100000)) + "." +
               std::to_string(next(100)) + "e-2 + $" + std::to_string(next(0xFFFF)) + "; " +
               "(* scaled *)\r\n";
          break;
        case 3:
          s += std::string("  while ") + a + " >= 0 do begin " + b + " := " + b + " - 1; " + a +
               " := " + a + " - 1 end;\r\n";
          break;
        case 4:
          // #92 and #13#10 are character codes, the last two written directly after a quoted
          // string.
          s += std::string("  FileName := folder + #92 + ") + f + "(" + a + ", " + b +
               ") + '.mp3'#13#10;\r\n";
          break;
        default:
          s += std::string("  { ") + a + " and " + b + " are kept between calls }\r\n  " + f +
               "(" + a + ");\r\n";
          break;
      }
    }
    s += "end;\r\n";
  }
  s += "\r\nbegin\r\n  Step0('x', 1);\r\nend.\r\n";
  return s;
}

void BM_Tokenize(benchmark::State& state) {
  // Static, so the 10 << 20 = 10,485,760-byte minimum text is generated once for all runs.
  static const std::string script = GenerateScript(10u << 20);
  TPSPascalParser parser;
  int64_t tokens = 0;
  for (auto _ : state) {
    parser.SetText(script);
    // tokens adds up over every iteration and becomes a per-second rate below.
    while (parser.CurrTokenID() != CSTI_EOF) {
      ++tokens;
      parser.Next();
    }
    benchmark::DoNotOptimize(parser.CurrTokenPos());
  }
  // After the last pass the position at EOF must equal the text length; a smaller value means EOF
  // came before the end.
  if (parser.CurrTokenPos() != script.size()) state.SkipWithError("tokenizing stopped early");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

}  // namespace
