// drift run FILE: the main window's run cycle without a window. Prints the result pane's lines
// on standard output in order ("Compiling", the "Compiler: " lines, "Compiled successfully" or
// "Compiling failed", what the script itself prints, then "Successfully executed" or the
// run-time error line); a run-time error is also reported on standard error as
// FILE:ROW:COL: TEXT. Exit status 0 only when the run succeeded.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "ConsoleHostUI.h"
#include "ConsoleNowPlaying.h"
#include "GstPlayer.h"
#include "HostLibrary.h"
#include "ScriptFile.h"
#include "ShellState.h"
#include "codepage.h"
#include "drift.h"
#include "uPSComponent.h"

namespace {

void PrintLine(const tbtString& line) {
  std::cout << codepage::Utf16ToUtf8(codepage::AnsiToUtf16(line)) << '\n' << std::flush;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return drift::Fail("usage: drift run FILE");
  const std::string& file = args[0];
  scriptfile::Script text;
  try {
    text = scriptfile::Read(file);
  } catch (const scriptfile::Error& e) {
    return drift::Fail(e.what());
  }

  ShellInitialize();
  TPSScript script;
  script.OnCompImport = [](TPSScript&, TPSPascalCompiler& compiler) { RegisterHostConstants(compiler); };
  script.OnCompile = [](TPSScript& s) { RegisterHostFunctions(s); };

  TConsoleHostUI ui(std::cin, std::cout);
  TGstPlayer player;
  SetHostUI(&ui);
  SetMediaPlayer(&player);
  SetStopHandler([&script] {
    if (script.Running()) script.Stop();
  });
  ui.InstallInterruptHandler();
  // What plays, on one line of a terminal; nothing at all when standard error goes elsewhere.
  std::unique_ptr<TConsoleNowPlaying> nowPlaying;
  if (isatty(STDERR_FILENO))
    nowPlaying = std::make_unique<TConsoleNowPlaying>(
        std::cerr, [] { return TConsoleNowPlaying::TerminalColumns(STDERR_FILENO); });
  // A script that loops without calling a host function still sees Ctrl+C: the executor polls.
  script.Exec().FOnPoll = [&ui](TPSExec*) { ui.ProcessMessages(); };
  struct Restore {
    ~Restore() {
      SetStopHandler(nullptr);
      SetMediaPlayer(nullptr);
      SetHostUI(nullptr);
      ShellFinalize();
    }
  } restore;

  arret = false;
  pwd.clear();
  fichiers.clear();
  script.SetScript(std::move(text.lines));
  PrintLine("Compiling");
  const bool compiled = script.Compile();
  for (uint32_t i = 0; i < script.GetCompMsgCount(); ++i) PrintLine("Compiler: " + script.CompilerErrorToStr(i));
  if (!compiled) {
    PrintLine("Compiling failed");
    // The result pane has no line for a module the executor refuses; say why on stderr.
    if (script.LoadFailed())
      std::cerr << file << ": " << codepage::Utf16ToUtf8(codepage::AnsiToUtf16(script.GetExecErrorString())) << "\n";
    return 1;
  }
  PrintLine("Compiled successfully");
  if (script.Execute()) {
    PrintLine("Successfully executed");
    return 0;
  }
  const tbtString error = script.GetExecErrorString();
  PrintLine(error + " at " + std::to_string(script.GetExecErrorProcNo()) + "." +
            std::to_string(script.GetExecErrorByteCodePosition()));
  const std::string utf8 = codepage::Utf16ToUtf8(codepage::AnsiToUtf16(error));
  if (script.GetExecErrorRow() > 0)
    std::cerr << file << ":" << script.GetExecErrorRow() << ":" << script.GetExecErrorCol() << ": " << utf8 << "\n";
  else
    std::cerr << file << ": " << utf8 << "\n";
  return 1;
}

}  // namespace

DRIFT_COMMAND(run, "run FILE",
              "run a script as the main window does: showMessage and MessageBox print\n"
              "                         their text (MessageBox answers IDOK, or IDYES for MB_YESNO); inputBox and\n"
              "                         getFolderPath read a line of standard input (at its end: the default text,\n"
              "                         an empty path); showFiles prints the list; Ctrl+C is the STOP button",
              Run);
