/*
 * Runs the window's debugger on top of a debug executor. Editor markers hold the breakpoints and
 * the paused line, and two dock panels show the variables and the call stack at each pause.
 * BeforeRun takes the executor and turns the marked lines into statement places. It also installs
 * an idle callback that shows the pause and keeps processing the window's events. Menu commands
 * either start a run through startRun, with FStart saying how it should begin, or, while paused,
 * go through Resume to set the executor's next mode. FExec, FShownPause and FHasTarget are shared
 * by all of these and decide which actions are enabled.
 */
#include "DebugPanel.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QKeySequence>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <string>

#include "codepage.h"
#include "uPSComponent.h"
#include "uPSDebugger.h"

namespace {

// Marker numbers in the editor, above those the window uses for its own marks: the breakpoint
// mark in the marks band and its tinted line, the arrow and the highlighted line where the run
// is paused.
constexpr int kMarkMargin = 0;
// Each number is used as a bit, 1 << n, in the editor's int marker masks, so it must stay below
// 32.
constexpr int kBreakMarker = 20;
constexpr int kBreakLineMarker = 21;
constexpr int kPausedMarker = 22;
constexpr int kPausedLineMarker = 23;

// The engine's 8-bit text as people should see it.
QString FromAnsi(const tbtString& text) {
  return QString::fromStdU16String(codepage::Readable(codepage::AnsiToUtf16(text)));
}

// The editor's character index (code points) of byte `offset` of a line in the code page.
int CharIndex(std::u16string_view text, uint32_t offset) {
  // Walks the line one code point at a time and adds up the bytes each one takes in the code page.
  // It stops at the first code point whose bytes pass `offset` and returns how many came before
  // it. For "ab" and offset 1, 'a' brings the total to 1, which is not past 1, so index becomes 1;
  // 'b' brings it to 2, which breaks, and the result is 1. An offset past the line's end gives its
  // code point count.
  int index = 0;
  uint64_t at = 0;
  for (size_t k = 0; k < text.size(); ++index) {
    const size_t units =
        QChar::isHighSurrogate(text[k]) && k + 1 < text.size() && QChar::isLowSurrogate(text[k + 1]) ? 2 : 1;
    at += codepage::Utf16ToAnsi(text.substr(k, units)).size();
    // The break comes before index is increased, so an offset inside a multi-byte character maps
    // to that character's start.
    if (at > offset) break;
    k += units;
  }
  return index;
}

// How many elements of one array the Variables panel lists under it; the value text shows all.
constexpr int64_t kShownElements = 1000;

// A row of the Variables panel: the name and the value as the call stack shows it, and for an
// array (also one a var parameter refers to) a row per element, "[index]", to unfold.
void AddValueRow(QTreeWidgetItem* parent, const QString& name, const void* value, const TPSTypeRec* type,
                 int depth = 0) {
  // The row is added before the checks, so a null value or type still lists its name and value
  // text.
  auto* row = new QTreeWidgetItem(parent, {name, FromAnsi(PSValueToText(value, type))});
  if (!value || !type) return;
  // A pointer, as from a var parameter, is followed one level to its target. A missing target or a
  // pointer to a pointer leaves the row without children.
  if (type->FBaseType == btPointer) {
    const auto p = PSRead<TPSPointerRec>(value);
    if (!p.DataDest || !p.DestType || p.DestType->FBaseType == btPointer) return;
    value = p.DataDest;
    type = p.DestType;
  }
  // The depth limit of 8 bounds how far arrays of arrays unfold.
  if ((type->FBaseType != btArray && type->FBaseType != btStaticArray) || depth >= 8) return;
  const TPSTypeRec* element = static_cast<const TPSTypeRec_Array*>(type)->ArrayType();
  const uint8_t* data;
  int64_t count, low = 0;
  // For a dynamic array, the value holds a pointer to the data. A static array's data is the value
  // itself, and its indexes start at FStartOffset: with an offset of 1 and an FSize of 3, the rows
  // are [1], [2] and [3].
  if (type->FBaseType == btArray) {
    data = PSRead<const uint8_t*>(value);
    count = PSDynArrayGetLength(value, type);
  } else {
    const auto* fixed = static_cast<const TPSTypeRec_StaticArray*>(type);
    data = static_cast<const uint8_t*>(value);
    count = fixed->FSize;
    low = fixed->FStartOffset;
  }
  if (!element || !data) return;
  // Only the first kShownElements elements get rows; element i lies at data + i * RealSize().
  for (int64_t i = 0; i < count && i < kShownElements; ++i)
    AddValueRow(row, QStringLiteral("[%1]").arg(low + i), data + i * element->RealSize(), element, depth + 1);
}

}  // namespace

// Defines the four markers and puts the two symbol markers in margin 0's mask. It builds both
// docks hidden and creates the actions with their shortcuts.
TDebugPanel::TDebugPanel(QMainWindow* window, QsciScintilla* editor, TPSScript& script,
                         std::function<void()> startRun)
    : FWindow(window), FEditor(editor), FScript(script), FStartRun(std::move(startRun)) {
  FEditor->markerDefine(QsciScintilla::Circle, kBreakMarker);
  FEditor->setMarkerForegroundColor(QColor(0x80, 0x00, 0x00), kBreakMarker);
  FEditor->setMarkerBackgroundColor(QColor(0xD0, 0x10, 0x10), kBreakMarker);
  FEditor->markerDefine(QsciScintilla::Background, kBreakLineMarker);
  FEditor->setMarkerBackgroundColor(QColor(0xFF, 0xDC, 0xDC), kBreakLineMarker);
  FEditor->markerDefine(QsciScintilla::RightArrow, kPausedMarker);
  FEditor->setMarkerForegroundColor(QColor(0x00, 0x40, 0x80), kPausedMarker);
  FEditor->setMarkerBackgroundColor(QColor(0x20, 0x80, 0xE0), kPausedMarker);
  FEditor->markerDefine(QsciScintilla::Background, kPausedLineMarker);
  FEditor->setMarkerBackgroundColor(QColor(0xC8, 0xE4, 0xFF), kPausedLineMarker);
  // The marks band shows the breakpoint and the arrow; the line backgrounds are drawn under
  // the text (a background marker in no margin's mask).
  FEditor->setMarginMarkerMask(kMarkMargin, FEditor->marginMarkerMask(kMarkMargin) | (1 << kBreakMarker) |
                                                (1 << kPausedMarker));
  // Without margin sensitivity the editor emits no marginClicked, and clicks in the marks band
  // would set no breakpoint.
  FEditor->setMarginSensitivity(kMarkMargin, true);
  connect(FEditor, &QsciScintilla::marginClicked, this, [this](int margin, int line, Qt::KeyboardModifiers) {
    if (margin == kMarkMargin) ToggleBreakpoint(line);
  });

  Variables = new QTreeWidget;
  Variables->setColumnCount(2);
  Variables->setHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Valeur")});
  Variables->setRootIsDecorated(true);
  Variables->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  VariablesDock = new QDockWidget(QStringLiteral("Variables"), FWindow);
  VariablesDock->setObjectName(QStringLiteral("VariablesDock"));
  VariablesDock->setWidget(Variables);

  CallStack = new QListWidget;
  CallStackDock = new QDockWidget(QStringLiteral("Pile d'appels"), FWindow);
  CallStackDock->setObjectName(QStringLiteral("CallStackDock"));
  CallStackDock->setWidget(CallStack);

  FWindow->addDockWidget(Qt::BottomDockWidgetArea, VariablesDock);
  // The call stack dock sits to the right of the variables dock; both stay hidden until ShowPause.
  FWindow->splitDockWidget(VariablesDock, CallStackDock, Qt::Horizontal);
  VariablesDock->hide();
  CallStackDock->hide();

  // Each action is also added to the window itself, with a window-wide context, so its key works
  // anywhere in the window even before CreateMenu puts it in a menu.
  auto action = [this](const QString& text, const QKeySequence& key, std::function<void()> run) {
    auto* a = new QAction(text, FWindow);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, std::move(run));
    FWindow->addAction(a);
    return a;
  };
  BreakpointAction = action(QStringLiteral("Point d'arrêt"), QKeySequence(Qt::Key_F5), [this] {
    int line = 0, index = 0;
    FEditor->getCursorPosition(&line, &index);
    ToggleBreakpoint(line);
  });
  PauseAction = action(QStringLiteral("Pause"), QKeySequence(Qt::Key_Pause), [this] { Pause(); });
  StepIntoAction = action(QStringLiteral("Pas à pas détaillé"), QKeySequence(Qt::Key_F7), [this] { StartOrStep(false); });
  StepOverAction = action(QStringLiteral("Pas à pas principal"), QKeySequence(Qt::Key_F8), [this] { StartOrStep(true); });
  ContinueAction = action(QStringLiteral("Continuer"), QKeySequence(Qt::Key_F9), [this] { Continue(); });
  RunToCursorAction =
      action(QStringLiteral("Exécuter jusqu'au curseur"), QKeySequence(Qt::Key_F4), [this] { RunToCursor(); });
  // With no run yet, only the step and run-to-cursor commands are enabled.
  UpdateActions();
}

// The callbacks capture this, so they are cleared when an executor is still set.
TDebugPanel::~TDebugPanel() {
  if (FExec) {
    FExec->FOnIdleCall = nullptr;
    FExec->FOnSourceLine = nullptr;
  }
}

void TDebugPanel::CreateMenu(QMenuBar* bar) {
  Deboguer1 = bar->addMenu(QStringLiteral("&Déboguer"));
  Deboguer1->addAction(BreakpointAction);
  Deboguer1->addSeparator();
  for (QAction* a : {PauseAction, StepIntoAction, StepOverAction, ContinueAction, RunToCursorAction})
    Deboguer1->addAction(a);
}

void TDebugPanel::BeforeRun() {
  // Without a debug executor nothing is installed, and FStart is reset so a pending step or
  // run-to-cursor request does not carry over to a later run.
  FExec = dynamic_cast<TPSDebugExec*>(&FScript.Exec());
  if (!FExec) {
    FStart = Start::Run;
    return;
  }
  ResolveBreakpoints();
  // A target exists only for a run started by RunToCursor, which stored the caret line in
  // FCursorLine.
  FHasTarget = FStart == Start::ToCursor && StatementAtOrAfter(FCursorLine, FTarget);
  FExec->FOnIdleCall = [this](TPSDebugExec&) { WhilePaused(); };
  // Called after FBreakPlaces and FHasTarget are set, since both decide whether the callback is
  // needed.
  UpdateSourceLineCallback();
  // Stepping from no run stops at the main block's first statement.
  if (FStart == Start::Step) FExec->StepInto();
  FStart = Start::Run;
  Variables->clear();
  CallStack->clear();
  UpdateActions();
}

void TDebugPanel::AfterRun() {
  if (FExec) {
    FExec->FOnIdleCall = nullptr;
    FExec->FOnSourceLine = nullptr;
    // An executor left paused or stepping is put back into run mode.
    if (FExec->DebugMode() != dmRun) FExec->Run();
  }
  FExec = nullptr;
  FStart = Start::Run;
  FHasTarget = false;
  ClearPause();
  Variables->clear();
  CallStack->clear();
  UpdateActions();
}

void TDebugPanel::PutBreakpointsAside(const QString& file) {
  // An empty name keeps nothing; a second call for the same file replaces its earlier list.
  if (!file.isEmpty()) FAside[file] = BreakpointLines();
}

void TDebugPanel::BringBreakpointsBack(const QString& file) {
  // Markers are cleared even for an empty name, so new text never shows the previous file's
  // breakpoints.
  FEditor->markerDeleteAll(kBreakMarker);
  FEditor->markerDeleteAll(kBreakLineMarker);
  if (file.isEmpty()) return;
  for (int line : FAside.value(file))
    if (line < FEditor->lines()) {
      FEditor->markerAdd(line, kBreakMarker);
      FEditor->markerAdd(line, kBreakLineMarker);
    }
}

void TDebugPanel::ToggleBreakpoint(int line) {
  if (line < 0 || line >= FEditor->lines()) return;
  // The circle marker is the one tested; the two markers are always added or removed together.
  if (FEditor->markersAtLine(line) & (1 << kBreakMarker)) {
    FEditor->markerDelete(line, kBreakMarker);
    FEditor->markerDelete(line, kBreakLineMarker);
  } else {
    FEditor->markerAdd(line, kBreakMarker);
    FEditor->markerAdd(line, kBreakLineMarker);
  }
  if (FExec) {
    // During a run, the places are resolved again so the change takes effect at once, and the
    // callback is installed or removed to match.
    ResolveBreakpoints();
    UpdateSourceLineCallback();
    // The executor decides again whether it follows the statements.
    FExec->SetDebugEnabled(FExec->DebugEnabled());
  }
}

QList<int> TDebugPanel::BreakpointLines() const {
  QList<int> lines;
  // Searching again from line + 1 yields each marked line once, in ascending order; -1 ends the
  // loop.
  for (int line = FEditor->markerFindNext(0, 1 << kBreakMarker); line >= 0;
       line = FEditor->markerFindNext(line + 1, 1 << kBreakMarker))
    lines.append(line);
  return lines;
}

int TDebugPanel::PausedLine() const {
  // markerFindNext gives -1 when ShowPause placed no marker because the row was outside the
  // editor's text.
  return FShownPause ? FEditor->markerFindNext(0, 1 << kPausedLineMarker) : -1;
}

void TDebugPanel::StartOrStep(bool over) {
  if (!FExec) {
    // BeforeRun sees Step and calls StepInto, so the new run stops at its first statement.
    FStart = Start::Step;
    FStartRun();
    return;
  }
  // A running but unpaused script ignores steps.
  if (!FShownPause) return;
  if (over) {
    Resume([](TPSDebugExec& x) { x.StepOver(); });
  } else {
    Resume([](TPSDebugExec& x) { x.StepInto(); });
  }
}

void TDebugPanel::Continue() {
  // Only while paused; otherwise it does nothing.
  if (FExec && FShownPause) Resume([](TPSDebugExec& x) { x.Run(); });
}

void TDebugPanel::RunToCursor() {
  int line = 0, index = 0;
  FEditor->getCursorPosition(&line, &index);
  if (!FExec) {
    FStart = Start::ToCursor;
    FCursorLine = line;
    FStartRun();
    return;
  }
  if (!FShownPause) return;
  // Must be set before Resume, whose UpdateSourceLineCallback reads FHasTarget. When no statement
  // lies at or after the caret, the run just continues.
  FHasTarget = StatementAtOrAfter(line, FTarget);
  Resume([](TPSDebugExec& x) { x.Run(); });
}

void TDebugPanel::Pause() {
  // The run stops at the next statement it reaches (after the host call now running, if any).
  if (FExec && !FShownPause && FExec->DebugMode() == dmRun) FExec->StepInto();
}

void TDebugPanel::Resume(const std::function<void(TPSDebugExec&)>& resume) {
  // The pause is cleared before the new mode is set, and the actions are updated after, so they
  // reflect a run that is no longer paused.
  ClearPause();
  UpdateSourceLineCallback();
  resume(*FExec);
  UpdateActions();
}

void TDebugPanel::OnStatement(TPSDebugExec& exec, uint32_t row, uint32_t col) {
  // Statements reached while already paused are ignored. The target is tested first and cleared
  // once reached; a breakpoint at the same place pauses only once.
  if (exec.DebugMode() == dmPaused) return;
  const Place at{row, col};
  if (FHasTarget && at == FTarget) {
    FHasTarget = false;
    exec.Pause();
  } else if (FBreakPlaces.count(at)) {
    exec.Pause();
  }
}

void TDebugPanel::WhilePaused() {
  // The executor calls this repeatedly during one pause; FShownPause, reset by ClearPause, limits
  // ShowPause to the first call.
  if (!FShownPause) ShowPause();
  // WaitForMoreEvents blocks until an event arrives, so the pause does not spin the processor.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TDebugPanel::ShowPause() {
  FShownPause = true;
  // Any pause ends a run to the cursor, as it ends a step.
  FHasTarget = false;
  const uint32_t row = FExec->CurrentRow(), col = FExec->CurrentCol();
  // Rows are 1-based; row 0 or a row past the editor's last line gets no marker and leaves the
  // caret where it was.
  if (row >= 1 && row <= static_cast<uint32_t>(FEditor->lines())) {
    const int line = static_cast<int>(row - 1);
    FEditor->markerAdd(line, kPausedMarker);
    FEditor->markerAdd(line, kPausedLineMarker);
    const auto& lines = FScript.Script();
    const int index = col > 0 && line < static_cast<int>(lines.size()) ? CharIndex(lines[line], col - 1) : 0;
    FEditor->setCursorPosition(line, index);
    FEditor->ensureLineVisible(line);
  }
  FillVariables();
  FillCallStack();
  Variables->setEnabled(true);
  CallStack->setEnabled(true);
  if (VariablesDock->isHidden() && CallStackDock->isHidden()) {
    // Shown for the first time (or again after being closed): half the width each.
    VariablesDock->show();
    CallStackDock->show();
    const int half = FWindow->width() / 2;
    FWindow->resizeDocks({VariablesDock, CallStackDock}, {half, half}, Qt::Horizontal);
  }
  // When only one dock had been closed, it comes back without the widths being reset.
  VariablesDock->show();
  CallStackDock->show();
  UpdateActions();
  // Emitted only after the panels are filled and the actions updated.
  emit paused();
}

void TDebugPanel::FillVariables() {
  Variables->clear();
  // A group's heading is created only once it has a named item, so an empty group never appears.
  // Items with empty names are skipped, but i still indexes the executor's list.
  auto group = [this](const QString& title, const TPSStringList* names, auto item) {
    if (!names) return;
    QTreeWidgetItem* top = nullptr;
    for (uint32_t i = 0; i < names->Count(); ++i) {
      const tbtString name = names->GetItem(i);
      if (name.empty()) continue;
      if (!top) top = new QTreeWidgetItem(Variables, {title});
      void* v = item(i);
      AddValueRow(top, FromAnsi(name), v ? TPSStack::ItemValue(v) : nullptr, v ? TPSStack::ItemType(v) : nullptr);
    }
    if (top) top->setExpanded(true);
  };
  // The main block's variables are the globals.
  if (FExec->GetCurrentProcNo() != 0) {
    group(QStringLiteral("Paramètres"), FExec->CurrentProcParams(), [this](uint32_t i) { return FExec->GetProcParam(i); });
    group(QStringLiteral("Variables locales"), FExec->CurrentProcVars(),
          [this](uint32_t i) { return FExec->GetProcVar(i); });
  }
  group(QStringLiteral("Variables globales"), &FExec->GlobalVarNames(),
        [this](uint32_t i) { return FExec->GetGlobalVar(i); });
}

void TDebugPanel::FillCallStack() {
  CallStack->clear();
  uint32_t count = 0;
  const QString text = FromAnsi(FExec->GetCallStack(count));
  // "!MAIN(x)" loses its first 5 characters and becomes "(x)", shown as "programme principal (x)".
  // "()" becomes "programme principal" alone.
  for (QString line : text.split(QStringLiteral("\r\n"))) {
    // The main block has no name: the engine shows it as "()" or by its export name.
    if (line.startsWith(QStringLiteral("!MAIN("))) line.remove(0, 5);
    if (line.startsWith(QLatin1Char('(')))
      line = QStringLiteral("programme principal") + (line == QStringLiteral("()") ? QString() : QLatin1Char(' ') + line);
    CallStack->addItem(line);
  }
}

void TDebugPanel::ClearPause() {
  // Marker deletions leave the breakpoint markers untouched.
  FShownPause = false;
  FEditor->markerDeleteAll(kPausedMarker);
  FEditor->markerDeleteAll(kPausedLineMarker);
  // What the panels show belongs to the pause; they are greyed until the next one.
  Variables->setEnabled(false);
  CallStack->setEnabled(false);
}

void TDebugPanel::UpdateActions() {
  // While running and not paused, only Pause is enabled. With no run, stepping and run-to-cursor
  // start one.
  const bool running = FExec != nullptr;
  PauseAction->setEnabled(running && !FShownPause);
  StepIntoAction->setEnabled(!running || FShownPause);
  StepOverAction->setEnabled(!running || FShownPause);
  // F9 runs the script when no run is in progress, continues it while paused.
  ContinueAction->setEnabled(FShownPause);
  RunToCursorAction->setEnabled(!running || FShownPause);
}

void TDebugPanel::ResolveBreakpoints() {
  FBreakPlaces.clear();
  Place at;
  for (int line : BreakpointLines())
    if (StatementAtOrAfter(line, at)) FBreakPlaces.insert(at);
}

void TDebugPanel::UpdateSourceLineCallback() {
  if (!FExec) return;
  // Only a breakpoint needs every statement reported; stepping and pausing are the executor's.
  if (FBreakPlaces.empty() && !FHasTarget) {
    FExec->FOnSourceLine = nullptr;
  } else if (!FExec->FOnSourceLine) {
    FExec->FOnSourceLine = [this](TPSDebugExec& x, const tbtString&, uint32_t, uint32_t row, uint32_t col) {
      OnStatement(x, row, col);
    };
  }
}

bool TDebugPanel::StatementAtOrAfter(int line, Place& at) const {
  if (!FExec || line < 0) return false;
  const uint32_t row = static_cast<uint32_t>(line) + 1;
  bool found = false;
  for (const auto& info : FExec->DebugDataForProcs())
    for (const TPositionData& p : info->FPositionTable) {
      const Place here{p.Row, p.Col};
      if (p.Row >= row && (!found || here < at)) {
        at = here;
        found = true;
      }
    }
  return found;
}
