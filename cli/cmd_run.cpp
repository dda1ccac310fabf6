// drift run FILE: the main window's run cycle without a window. Prints the result pane's lines
// on standard output in order ("Compiling", the "Compiler: " lines, "Compiled successfully" or
// "Compiling failed", what the script itself prints, then "Successfully executed" or the
// run-time error line); compile errors and a run-time error are also reported on standard
// error as FILE:ROW:COL: TEXT, the form editors' error parsers read. Exit status 0 only when
// the run succeeded; a run stopped by Ctrl+C prints what a stopped run prints in the window
// and exits with 130, as a program ended by SIGINT does, so a shell loop over scripts stops.
// The cycle itself is drift::RunScriptFile (run_script.h), which drift debug shares.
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
#include "run_script.h"
#include "uPSComponent.h"

namespace {

// The shell's status for a program that SIGINT ended (128 + 2).
constexpr int kInterruptedStatus = 130;

std::string Utf8(const tbtString& s) { return codepage::Utf16ToUtf8(codepage::AnsiToUtf16(s)); }

void PrintLine(const tbtString& line) { std::cout << Utf8(line) << '\n' << std::flush; }

// FILE:ROW:COL: TEXT on standard error (FILE: TEXT when the place is unknown).
void ReportError(const std::string& file, uint32_t row, uint32_t col, const tbtString& text) {
  std::cerr << file;
  if (row > 0) std::cerr << ":" << row << ":" << col;
  std::cerr << ": " << Utf8(text) << "\n";
}

}  // namespace

int drift::RunScriptFile(const std::string& file, const BeforeRun& beforeRun) {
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
  script.Exec().FPollTimeMs = 100;  // and after a long host call (a search through a long text)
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
    for (uint32_t i = 0; i < script.GetCompMsgCount(); ++i) {
      if (!script.CompMsgIsError(i)) continue;
      const TPSPascalCompilerMessage* m = script.GetCompMsg(i);
      ReportError(file, m->Row(), m->Col(), m->ShortMessageToString());
    }
    // The result pane has no line for a module the executor refuses; say why on stderr.
    if (script.LoadFailed()) ReportError(file, 0, 0, script.GetExecErrorString());
    return 1;
  }
  PrintLine("Compiled successfully");
  if (beforeRun && !beforeRun(script, ui)) return 0;
  if (script.Execute()) {
    PrintLine("Successfully executed");
    return ui.Interrupted() ? kInterruptedStatus : 0;
  }
  const tbtString error = script.GetExecErrorString();
  PrintLine(error + " at " + std::to_string(script.GetExecErrorProcNo()) + "." +
            std::to_string(script.GetExecErrorByteCodePosition()));
  ReportError(file, script.GetExecErrorRow(), script.GetExecErrorCol(), error);
  return 1;
}

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return drift::Fail("usage: drift run FILE");
  return drift::RunScriptFile(args[0]);
}

}  // namespace

DRIFT_COMMAND(run, "run FILE",
              "run a script as the main window does, without a window\n"
              "\n"
              "Prints the result pane's lines. showMessage and MessageBox print their text\n"
              "(MessageBox answers IDOK, or IDYES for MB_YESNO); inputBox and getFolderPath\n"
              "read a line of standard input (at its end: the default text, an empty path);\n"
              "showFiles prints the list. Compile and run-time errors also go to standard\n"
              "error as FILE:ROW:COL: TEXT. Ctrl+C is the STOP button, also at a prompt: the\n"
              "script stops and drift exits with status 130. Otherwise the exit status is 0\n"
              "when the run succeeded, 1 when it failed, 2 when the file cannot be read.",
              Run);
