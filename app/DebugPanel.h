// The window's debugger: breakpoints in the editor's marks band, the "Déboguer" menu (pause,
// step into, step over, continue, run to the cursor), the highlighted line where the run is
// paused, and the Variables and Call stack panels, which dock under the window's controls and
// show up the first time a run pauses.
//
// It drives the script component's debug executor. A run that has no breakpoint and was asked
// no step installs nothing per statement: the source-line callback is set only while a
// breakpoint place exists, and stepping or pausing switches the executor's own per-statement
// hook on only until the next pause. Paused, the executor calls back between two statements
// until the mode changes; each call processes the window's events, so the window stays usable,
// and a command (a step, continue, STOP) changes the mode and ends the pause.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

class QAction;
class QDockWidget;
class QListWidget;
class QMainWindow;
class QMenu;
class QMenuBar;
class QTreeWidget;
class QsciScintilla;
class TPSDebugExec;
class TPSScript;

class TDebugPanel : public QObject {
  Q_OBJECT

 public:
  // `startRun` is what "Exécuter" does: compile and run the editor's script.
  TDebugPanel(QMainWindow* window, QsciScintilla* editor, TPSScript& script, std::function<void()> startRun);
  ~TDebugPanel() override;

  // Adds the "Déboguer" menu to the window's menu bar.
  void CreateMenu(QMenuBar* bar);

  // The run cycle: after a successful compile, right before the script runs; and whenever the
  // window leaves the run state (also after a failed compile).
  void BeforeRun();
  void AfterRun();

  // Breakpoints are kept per file while the window is open: before the editor's text is
  // replaced by another file's, the current file's are put aside under its name (`file`, the
  // path; an unnamed script's are not kept); after, those of the file now shown come back.
  void PutBreakpointsAside(const QString& file);
  void BringBreakpointsBack(const QString& file);

  // Sets or removes the breakpoint on an editor line (0-based), as a click in the marks band
  // or F5 on that line does.
  void ToggleBreakpoint(int line);
  // The editor lines holding a breakpoint, in order.
  QList<int> BreakpointLines() const;

  // Whether the run is paused with the panels showing where; the paused line (0-based, -1 when
  // not paused or outside the editor's text).
  bool Paused() const { return FShownPause; }
  int PausedLine() const;

  QMenu* Deboguer1 = nullptr;
  QAction* BreakpointAction = nullptr;
  QAction* PauseAction = nullptr;
  QAction* StepIntoAction = nullptr;
  QAction* StepOverAction = nullptr;
  QAction* ContinueAction = nullptr;
  QAction* RunToCursorAction = nullptr;
  QDockWidget* VariablesDock = nullptr;
  QDockWidget* CallStackDock = nullptr;
  // Name and value columns under "Paramètres", "Variables locales" and "Variables globales".
  QTreeWidget* Variables = nullptr;
  // One line per call, the innermost first.
  QListWidget* CallStack = nullptr;

 signals:
  // The run has paused and the window shows where.
  void paused();

 private:
  // A statement's place: row and column (1-based) of its first token.
  using Place = std::pair<uint32_t, uint32_t>;
  enum class Start { Run, Step, ToCursor };

  // From the Déboguer menu: with no run in progress, Step and ToCursor start one.
  void StartOrStep(bool over);
  void Continue();
  void RunToCursor();
  void Pause();
  // Leaves the pause; `resume` sets the executor's new mode.
  void Resume(const std::function<void(TPSDebugExec&)>& resume);

  void OnStatement(TPSDebugExec& exec, uint32_t row, uint32_t col);
  void WhilePaused();
  void ShowPause();
  void FillVariables();
  void FillCallStack();
  void ClearPause();
  void UpdateActions();
  // The breakpoint places from the editor's marks, and the source-line callback they need.
  void ResolveBreakpoints();
  void UpdateSourceLineCallback();
  // The first statement at or after an editor line (0-based), over all procedures.
  bool StatementAtOrAfter(int line, Place& at) const;

  QMainWindow* FWindow;
  QsciScintilla* FEditor;
  TPSScript& FScript;
  std::function<void()> FStartRun;
  TPSDebugExec* FExec = nullptr;  // while a run is in progress
  Start FStart = Start::Run;
  int FCursorLine = -1;  // the line "Exécuter jusqu'au curseur" runs to
  std::set<Place> FBreakPlaces;
  bool FHasTarget = false;
  Place FTarget;  // the one-time stop of "Exécuter jusqu'au curseur"
  bool FShownPause = false;
  QMap<QString, QList<int>> FAside;
};
