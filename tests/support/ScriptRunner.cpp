/*
 * Compiles a script with four print procedures declared for the SYSTEM unit, keeps every compiler
 * message and the module, then loads it into an executor where those procedures are bound to a
 * Printer that appends to the result's lines. A failed compile or load returns before running;
 * only a failed run fills errorProc and errorPos.
 */
#include "ScriptRunner.h"

#include <cstdio>

#include "codepage.h"
#include "uPSCompiler.h"
#include "uPSRuntime.h"

namespace scriptrunner {

namespace {

// Holds a reference to the result's line list, so each print lands directly in the ScriptResult
// being built.
class Printer {
 public:
  explicit Printer(std::vector<std::string>& lines) : lines_(lines) {}
  void PrintS(const std::u16string& s) { lines_.push_back(codepage::Utf16ToUtf8(s)); }
  void PrintI(int64_t i) { lines_.push_back(std::to_string(i)); }
  // %g keeps six significant digits: 0.1 prints as 0.1 and 1234567 as 1.23457e+06.
  void PrintF(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    lines_.push_back(buf);
  }
  void PrintB(bool b) { lines_.push_back(b ? "True" : "False"); }

 private:
  std::vector<std::string>& lines_;
};

}  // namespace

std::string ScriptResult::Messages() const {
  std::string s;
  for (const auto& m : messages) s += m + "\n";
  return s;
}

std::string ScriptResult::Output() const {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

ScriptResult RunScript(const std::string& script, const ScriptOptions& options) {
  ScriptResult r;
  TPSPascalCompiler compiler;
  compiler.FBooleanShortCircuit = options.booleanShortCircuit;
  // Only a uses of SYSTEM is answered; any other unit name returns false.
  compiler.OnUses = [](TPSPascalCompiler& c, const tbtString& name) {
    if (name != "SYSTEM") return false;
    c.AddFunction("procedure PrintS(S: string);");
    c.AddFunction("procedure PrintI(I: Int64);");
    c.AddFunction("procedure PrintF(D: Double);");
    c.AddFunction("procedure PrintB(B: Boolean);");
    return true;
  };
  r.compiled = compiler.Compile(script);
  for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i) r.messages.push_back(compiler.GetMsg(i)->MessageToString());
  if (!r.compiled) return r;
  compiler.GetOutput(r.module);

  TPSExec exec;
  exec.FTypedHandlers = options.typedHandlers;
  if (options.maxStack) exec.FStack.SetMaxLength(options.maxStack);
  Printer printer(r.lines);
  exec.RegisterNativeMethod(&printer, &Printer::PrintS, cdRegister, "PRINTS");
  exec.RegisterNativeMethod(&printer, &Printer::PrintI, cdRegister, "PRINTI");
  exec.RegisterNativeMethod(&printer, &Printer::PrintF, cdRegister, "PRINTF");
  exec.RegisterNativeMethod(&printer, &Printer::PrintB, cdRegister, "PRINTB");
  // A load failure is reported like a compile failure, with the loader's error text in error.
  if (!exec.LoadData(r.module)) {
    r.compiled = false;
    r.error = PSErrorToString(exec.ExEx, exec.ExParam);
    return r;
  }
  if (!options.run) return r;
  r.ran = exec.RunScript();
  if (!r.ran) {
    r.error = PSErrorToString(exec.ExEx, exec.ExParam);
    r.errorProc = exec.ExProc;
    r.errorPos = exec.ExPos;
  }
  return r;
}

}  // namespace scriptrunner
