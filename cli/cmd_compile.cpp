// drift compile FILE [-o OUT] [--debug DBG]: compiles a script as the run cycle does and prints
// the compiler's messages ("Compiler: " + message), then "Compiled successfully" (status 0, the
// module written to OUT and the debug data to DBG when given) or "Compiling failed" (status 1).

#include <cstdio>
#include <fstream>

#include "HostLibrary.h"
#include "ScriptFile.h"
#include "codepage.h"
#include "drift.h"
#include "uPSCompiler.h"

namespace {

// Unit SYSTEM: the standard declarations are in place when this runs; the host library's
// constants and functions are declared as for `drift run` and the window, so the module is the
// one they would run. Other units are unknown.
bool ScriptUses(TPSPascalCompiler& compiler, const tbtString& name) {
  if (name == "SYSTEM") {
    RegisterHostLibrary(compiler);
    for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i)
      if (dynamic_cast<TPSPascalCompilerError*>(compiler.GetMsg(i))) return false;
    return true;
  }
  compiler.MakeError("", ecUnknownIdentifier, name);
  return false;
}

void PrintLine(const tbtString& line) {
  const std::string utf8 = codepage::Utf16ToUtf8(codepage::AnsiToUtf16(line)) + "\n";
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

int Compile(const std::vector<std::string>& args) {
  std::string file, out, debug;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--debug" && i + 1 < args.size()) {
      debug = args[++i];
    } else if (file.empty() && !args[i].empty() && args[i] != "-o" && args[i] != "--debug") {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) return drift::Fail("usage: drift compile FILE [-o OUT] [--debug DBG]");

  std::string text;
  try {
    text = codepage::ScriptToAnsi(scriptfile::Read(file).lines);
  } catch (const scriptfile::Error& e) {
    return drift::Fail(e.what());
  }

  TPSPascalCompiler compiler;
  compiler.OnUses = ScriptUses;
  const bool ok = compiler.Compile(text);
  for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i)
    PrintLine("Compiler: " + compiler.GetMsg(i)->MessageToString());
  if (!ok) {
    PrintLine("Compiling failed");
    return 1;
  }
  auto write = [](const std::string& path, const tbtString& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return f && f.flush();
  };
  tbtString module, debugData;
  compiler.GetOutput(module);
  compiler.GetDebugOutput(debugData);
  for (const auto& [path, bytes] : {std::pair{&out, &module}, std::pair{&debug, &debugData}}) {
    if (!path->empty() && !write(*path, *bytes)) {
      std::fflush(stdout);
      return drift::Fail("cannot write " + *path);
    }
  }
  PrintLine("Compiled successfully");
  return 0;
}

}  // namespace

DRIFT_COMMAND(compile, "compile FILE [-o OUT] [--debug DBG]", "compile a script and print the compiler's messages", Compile);
