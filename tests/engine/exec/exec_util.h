// Helpers for the executor tests: load an assembled module, run it, look at its globals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ModuleAssembler.h"
#include "uPSRuntime.h"

namespace exectest {

// Loads the module (the test fails when it does not load) and runs its main procedure.
inline bool LoadAndRun(TPSExec& x, const std::string& module) {
  if (!x.LoadData(module)) {
    ADD_FAILURE() << "module does not load: " << PSErrorToString(x.ExEx, x.ExParam);
    return false;
  }
  return x.RunScript();
}

inline void* GlobalValue(TPSExec& x, uint32_t n) { return TPSStack::ItemValue(x.GetVarNo(n)); }
inline TPSTypeRec* GlobalType(TPSExec& x, uint32_t n) { return TPSStack::ItemType(x.GetVarNo(n)); }

// A global shown as text: integers and characters by number, reals with %Lg, currency as
// its scaled integer, strings as their (8-bit) text, sets as hex bytes.
inline std::string Show(TPSExec& x, uint32_t n) {
  void* v = GlobalValue(x, n);
  TPSTypeRec* t = GlobalType(x, n);
  char buf[64];
  switch (t->FBaseType) {
    case btSingle: case btDouble: case btExtended:
      std::snprintf(buf, sizeof buf, "%Lg", PSGetReal(v, t));
      return buf;
    case btCurrency: return std::to_string(PSRead<int64_t>(v));
    case btString: case btPChar: case btWideString: case btUnicodeString: return PSGetAnsiString(v, t);
    case btVariant: return PSVariant::Load(v).AsAnsi();
    case btSet: {
      std::string s;
      for (uint32_t i = 0; i < t->RealSize(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<const uint8_t*>(v)[i]);
        s += buf;
      }
      return s;
    }
    default: return std::to_string(PSGetInt64(v, t));
  }
}

// "<error text> at <proc>.<pos>", or "ok".
inline std::string Outcome(TPSExec& x, bool ran) {
  if (ran) return "ok";
  return PSErrorToString(x.ExEx, x.ExParam) + " at " + std::to_string(x.ExProc) + "." + std::to_string(x.ExPos);
}

}  // namespace exectest
