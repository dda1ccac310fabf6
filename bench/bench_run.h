// Runs a script as a benchmark: compiled and loaded once, then run once per iteration.
// prepare sets up the executor before the module loads (host procedures, modes).
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "ScriptRunner.h"
#include "uPSRuntime.h"

inline void RunCompiledScript(benchmark::State& state, const std::string& script,
                              const std::function<void(TPSExec&)>& prepare = {}) {
  scriptrunner::ScriptOptions compileOnly;
  compileOnly.run = false;
  const auto compiled = scriptrunner::RunScript(script, compileOnly);
  if (!compiled.compiled) {
    state.SkipWithError("the program does not compile");
    return;
  }
  TPSExec x;
  if (prepare) prepare(x);
  if (!x.LoadData(compiled.module)) {
    state.SkipWithError("the module does not load");
    return;
  }
  for (auto _ : state) {
    if (!x.RunScript()) {
      state.SkipWithError(PSErrorToString(x.ExEx, x.ExParam).c_str());
      return;
    }
  }
}
