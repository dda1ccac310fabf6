// drift debug FILE: drift run's cycle under the debug executor, driven by commands read from
// standard input, one per line, so that a session can be typed or scripted:
//   break LINE     sets a breakpoint at the first statement at or after LINE, or removes the
//                  one already there
//   run            starts the script (step and next start it too, stopping at once)
//   step / next    runs to the next statement, into / over procedure calls
//   continue       runs to the next breakpoint
//   print NAME     a parameter or local of the current procedure, or a global
//   bt             the call stack, innermost call first
//   quit           stops the script (as the STOP button does) and ends the session
// A stop prints FILE:ROW:COL: and the source line. Reports go to standard output, between the
// script's own lines; a command that cannot be done prints why on standard error and the
// session goes on. End of input is quit, Ctrl+C the STOP button. The script's inputBox and
// getFolderPath read the next line of the same input. The session ends with the run.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>

#include "ConsoleHostUI.h"
#include "ShellState.h"
#include "codepage.h"
#include "drift.h"
#include "run_script.h"
#include "uPSComponent.h"
#include "uPSDebugger.h"

namespace {

std::string ToUtf8(const tbtString& ansi) { return codepage::Utf16ToUtf8(codepage::AnsiToUtf16(ansi)); }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A source position: row and column of a statement's first token.
using Place = std::pair<uint32_t, uint32_t>;

class Session {
 public:
  explicit Session(std::string file) : file_(std::move(file)) {}

  // Installs the debugger's callbacks and reads commands until one starts the run; false when
  // the session ends first.
  bool BeforeRun(TPSScript& script, TConsoleHostUI& ui) {
    script_ = &script;
    ui_ = &ui;
    exec_ = dynamic_cast<TPSDebugExec*>(&script.Exec());
    if (!exec_) {
      Error("this script engine has no debug executor");
      return false;
    }
    exec_->FOnSourceLine = [this](TPSDebugExec& x, const tbtString&, uint32_t, uint32_t row, uint32_t col) {
      OnStatement(x, row, col);
    };
    exec_->FOnIdleCall = [this](TPSDebugExec&) { WhilePaused(); };
    for (;;) {
      std::string line;
      if (!ReadCommand(line)) return false;
      std::istringstream in(line);
      std::string word;
      if (!(in >> word)) continue;
      if (word == "run" || word == "continue") return true;
      if (word == "step" || word == "next") {
        exec_->StepInto();  // stops at the main block's first statement
        return true;
      }
      if (word == "quit") return false;
      if (word == "break") {
        Break(in);
      } else if (word == "print" || word == "bt") {
        Error("the script is not running yet (run, step or next start it)");
      } else {
        Unknown(word);
      }
    }
  }

 private:
  // Every statement the executor reaches while someone follows them: a step that ended
  // paused the executor already; a breakpoint pauses it here.
  void OnStatement(TPSDebugExec& x, uint32_t row, uint32_t col) {
    if (x.DebugMode() != dmPaused && breakpoints_.count({row, col})) x.Pause();
    if (x.DebugMode() == dmPaused) Report("", {row, col});
  }

  // Called over and over while the executor is paused: one command each time; a command that
  // resumes or stops the run changes the mode, which ends the pause.
  void WhilePaused() {
    std::string line;
    if (!ReadCommand(line)) {
      Quit();
      return;
    }
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) return;
    if (word == "step") {
      exec_->StepInto();
    } else if (word == "next") {
      exec_->StepOver();
    } else if (word == "continue") {
      exec_->Run();
    } else if (word == "quit") {
      Quit();
    } else if (word == "break") {
      Break(in);
    } else if (word == "print") {
      Print(in);
    } else if (word == "bt") {
      Backtrace();
    } else if (word == "run") {
      Error("the script is already running (continue, step or next go on)");
    } else {
      Unknown(word);
    }
  }

  // The STOP button: the run ends after the current instruction.
  void Quit() {
    RequestStop();
    if (exec_->DebugMode() == dmPaused) exec_->Stop();  // also when no stop handler is set
  }

  // The next command line. False at the end of input or on Ctrl+C, which is also seen as the
  // stop request. Read through the console's reader: the script's inputBox reads the same
  // input, and a Ctrl+C ends the wait at once.
  bool ReadCommand(std::string& line) {
    if (isatty(STDIN_FILENO)) std::cerr << "(debug) " << std::flush;
    const bool got = ui_->ReadStdinLine(line);
    ui_->ProcessMessages();
    if (!got || arret) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  void Error(const std::string& text) { std::cerr << "drift debug: " << text << "\n" << std::flush; }

  void Unknown(const std::string& word) {
    Error("unknown command '" + word + "' (break LINE, run, step, next, continue, print NAME, bt, quit)");
  }

  // FILE:ROW:COL: and the source line there, after an optional lead-in.
  void Report(const std::string& lead, Place at) {
    std::string source;
    const auto& lines = script_->Script();
    if (at.first >= 1 && at.first <= lines.size()) source = Trim(codepage::Utf16ToUtf8(lines[at.first - 1]));
    std::cout << lead << file_ << ":" << at.first << ":" << at.second << ": " << source << "\n" << std::flush;
  }

  void Break(std::istringstream& in) {
    long long row = 0;
    std::string rest;
    if (!(in >> row) || (in >> rest) || row < 1) {
      Error("break needs a line number (break LINE)");
      return;
    }
    // The first statement at or after the line, over every procedure's statements.
    bool found = false;
    Place best{};
    for (const auto& info : exec_->DebugDataForProcs()) {
      for (const TPositionData& p : info->FPositionTable) {
        const Place at{p.Row, p.Col};
        if (p.Row >= row && (!found || at < best)) {
          best = at;
          found = true;
        }
      }
    }
    if (!found) {
      Error("no statement at or after line " + std::to_string(row));
      return;
    }
    if (breakpoints_.erase(best)) {
      Report("Breakpoint removed at ", best);
    } else {
      breakpoints_.insert(best);
      Report("Breakpoint at ", best);
    }
  }

  // A parameter or local of the current procedure, else a global: names as the debug data
  // has them, compared without case.
  void Print(std::istringstream& in) {
    std::string name, rest;
    if (!(in >> name) || (in >> rest)) {
      Error("print needs one variable name (print NAME)");
      return;
    }
    const tbtString wanted = FastUpperCase(codepage::Utf16ToAnsi(codepage::Utf8ToUtf16(name)));
    void* item = nullptr;
    tbtString shown;
    auto find = [&](const TPSStringList* names, auto get) {
      if (!names || !shown.empty()) return;
      for (uint32_t i = 0; i < names->Count(); ++i) {
        if (FastUpperCase(names->GetItem(i)) == wanted) {
          shown = names->GetItem(i);
          item = get(i);
          return;
        }
      }
    };
    find(exec_->CurrentProcParams(), [&](uint32_t i) { return exec_->GetProcParam(i); });
    find(exec_->CurrentProcVars(), [&](uint32_t i) { return exec_->GetProcVar(i); });
    find(&exec_->GlobalVarNames(), [&](uint32_t i) { return exec_->GetGlobalVar(i); });
    if (shown.empty()) {
      Error("no variable '" + name + "' here (a global, or a parameter or local of the current procedure)");
      return;
    }
    const tbtString value = item ? PSValueToText(TPSStack::ItemValue(item), TPSStack::ItemType(item)) : "nil";
    std::cout << ToUtf8(shown) << " = " << ToUtf8(value) << "\n" << std::flush;
  }

  // The engine's call-stack text, one numbered line per call; the main block has no name.
  void Backtrace() {
    uint32_t count = 0;
    std::istringstream text(exec_->GetCallStack(count));
    std::string line;
    for (int n = 0; std::getline(text, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("!MAIN(", 0) == 0) line.erase(0, 5);
      if (line.rfind("(", 0) == 0) line = "main block" + (line == "()" ? std::string() : " " + line);
      std::cout << "#" << n << " " << ToUtf8(line) << "\n";
    }
    std::cout << std::flush;
  }

  std::string file_;
  TPSScript* script_ = nullptr;
  TConsoleHostUI* ui_ = nullptr;
  TPSDebugExec* exec_ = nullptr;
  std::set<Place> breakpoints_;
};

int Debug(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return drift::Fail("usage: drift debug FILE");
  // Commands and the script's input lines share standard input: with the C++ streams on their
  // own buffer, what is buffered can be told apart from what is still to come.
  std::ios::sync_with_stdio(false);
  Session session(args[0]);
  return drift::RunScriptFile(args[0],
                              [&session](TPSScript& s, TConsoleHostUI& ui) { return session.BeforeRun(s, ui); });
}

}  // namespace

DRIFT_COMMAND(debug, "debug FILE",
              "run a script as drift run does, under commands read from standard input:\n"
              "                         break LINE (set or remove a breakpoint at the first statement at or after\n"
              "                         LINE), run, step (into calls), next (over calls), continue, print NAME (a\n"
              "                         parameter, local or global), bt (the call stack), quit (also at the end of\n"
              "                         input); inputBox and getFolderPath read the next line of the same input;\n"
              "                         Ctrl+C is the STOP button",
              Debug);
