// Value-stack traffic and module loading.
#include <benchmark/benchmark.h>

#include "ModuleAssembler.h"
#include "uPSRuntime.h"

namespace {

// Fills the stack to depth items, then reads and pops each from the top (index -1); for depth 16
// the sum is 0 + 1 + … + 15 = 120.
void BM_StackPushPopInt(benchmark::State& state) {
  TPSTypeRec s32(nullptr, btS32);
  // The type's size is computed before any item of it is pushed.
  s32.CalcSize();
  TPSStack stack;
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      stack.PushType(&s32);
      stack.SetInt(-1, i);
    }
    int64_t sum = 0;
    for (int i = 0; i < depth; ++i) {
      sum += stack.GetInt(-1);
      stack.Pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * depth);
  // Each item counts its header plus 8 bytes of value.
  state.SetBytesProcessed(state.iterations() * depth * int64_t{TPSStack::ItemHeaderSize + 8});
}
BENCHMARK(BM_StackPushPopInt)->Arg(16)->Arg(100000);

void BM_StackPushPopString(benchmark::State& state) {
  TPSTypeRec str(nullptr, btUnicodeString);
  str.CalcSize();
  TPSStack stack;
  const int depth = static_cast<int>(state.range(0));
  // 17 UTF-16 units, so each item counts 34 bytes in SetBytesProcessed below.
  const std::u16string text = u"Le grand bleu.mp3";
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      stack.PushType(&str);
      stack.SetUnicodeString(-1, text);
    }
    // Popping each string item leaves the stack empty, so every iteration starts at depth zero.
    for (int i = 0; i < depth; ++i) stack.Pop();
  }
  state.SetItemsProcessed(state.iterations() * depth);
  state.SetBytesProcessed(state.iterations() * depth * int64_t(text.size() * 2));
}
BENCHMARK(BM_StackPushPopString)->Arg(16)->Arg(100000);

void BM_LoadModule(benchmark::State& state) {
  const std::string module = ManyProcsModule(static_cast<uint32_t>(state.range(0)));
  TPSExec exec;
  for (auto _ : state) {
    // The same executor loads the module again on every iteration; items are the module's
    // procedures.
    if (!exec.LoadData(module)) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(module.size()));
}
BENCHMARK(BM_LoadModule)->Arg(10000);

}  // namespace
