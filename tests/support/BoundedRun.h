// Runs a module to its end or its bound and records what the run leaves behind (result, error
// record, status, stack depth, every global's value), for comparing the executor's typed handlers
// with its general routines. The bound is the poll: every jump and call counts towards it, so
// the translated loop stays in play (a line hook would keep it out of the way).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uPSDebugger.h"
#include "uPSRuntime.h"

struct RunRecord {
  bool loaded = false, ran = false;
  TPSStatus status = isNotLoaded;
  TPSError ex = ErNoError;
  std::string param;
  uint32_t proc = 0, pos = 0, stack = 0;
  std::vector<std::string> globals;
  bool operator==(const RunRecord&) const = default;
};

// At most pollInterval * polls jumps and calls. setup prepares the executor before the
// module is loaded (the host procedures it may import, its limits).
inline RunRecord RunBounded(const std::string& module, bool fast, uint32_t pollInterval, int polls,
                            const std::function<void(TPSExec&)>& setup) {
  TPSExec exec;
  exec.FTypedHandlers = fast;
  exec.FStack.SetMaxLength(size_t{1} << 20);
  setup(exec);
  exec.FPollInterval = pollInterval;
  exec.FOnPoll = [&polls](TPSExec* x) {
    if (--polls <= 0) x->Stop();
  };
  RunRecord r;
  r.loaded = exec.LoadData(module);
  if (!r.loaded) return r;
  r.ran = exec.RunScript();
  r.status = exec.Status();
  r.ex = exec.ExEx;
  r.param = exec.ExParam;
  r.proc = exec.ExProc;
  r.pos = exec.ExPos;
  r.stack = exec.FStack.Count();
  for (uint32_t i = 0; i < exec.GetVarCount(); ++i) {
    void* item = exec.GetVarNo(i);
    r.globals.push_back(PSValueToText(TPSStack::ItemValue(item), TPSStack::ItemType(item)));
  }
  exec.Stop();
  return r;
}
