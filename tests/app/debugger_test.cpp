// The debugger in the window: breakpoints, stepping, the Variables and Call stack panels, STOP
// while paused, with the real script component.
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QDockWidget>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeWidget>

#include "DebugPanel.h"
#include "run_drift.h"
#include "app_fixture.h"

namespace {

// Show is called twice (x = 5, then x = 11) and calls Twice itself.
const std::vector<std::u16string> kScript = {
    u"program p;",                              // 1
    u"var g: integer; s: string;",              // 2
    u"",                                        // 3
    u"function Twice(n: integer): integer;",    // 4
    u"var k: integer;",                         // 5
    u"begin",                                   // 6
    u"  k := n * 2;",                           // 7
    u"  Result := k;",                          // 8
    u"end;",                                    // 9
    u"",                                        // 10
    u"procedure Show(x: integer);",             // 11
    u"var t: string;",                          // 12
    u"begin",                                   // 13
    u"  t := 'v' + IntToStr(Twice(x));",        // 14
    u"  showMessage(t);",                       // 15
    u"end;",                                    // 16
    u"",                                        // 17
    u"begin",                                   // 18
    u"  g := 5;",                               // 19
    u"  s := 'abc';",                           // 20
    u"  Show(g);",                              // 21
    u"  g := Twice(g) + 1;",                    // 22
    u"  Show(g);",                              // 23
    u"end.",                                    // 24
};

// Every helper reads the panel through form->Debugger() each time, so after UseFakeScript replaces
// the window the helpers follow the new one.
class DebuggerTest : public MainWindowTest {
 protected:
  TDebugPanel& Debugger() { return form->Debugger(); }

  // Runs the editor's script as "Exécuter" does; at each pause the next of `atPause` runs,
  // once the window shows the pause and processes events again (it must resume or stop the
  // run). Pauses beyond the list continue the run.
  void RunPausing(std::vector<std::function<void()>> atPause, QAction* start = nullptr) {
    size_t next = 0;
    // The slot and the timer's lambda capture `next` and `atPause` by reference, so the connection
    // is removed at the end, before these locals go out of scope.
    const auto connection = QObject::connect(&Debugger(), &TDebugPanel::paused, [&] {
      // Deferring with singleShot(0) runs the action from the event loop after the paused signal
      // has returned, when the window already shows the pause, rather than inside the emitting
      // call.
      QTimer::singleShot(0, &Debugger(), [&] {
        // With two actions and three pauses, the first two pauses run atPause[0] and atPause[1],
        // the third triggers Continue, and `next` ends at 2.
        if (next < atPause.size()) atPause[next++]();
        else Debugger().ContinueAction->trigger();
      });
    });
    // Both ways return only once the run is over; the pauses and their actions happen inside this
    // call.
    if (start) start->trigger();
    else form->Button1Click();
    QObject::disconnect(connection);
    // Fewer pauses than actions leaves `next` short and fails here; extra pauses are not counted.
    EXPECT_EQ(next, atPause.size()) << "pauses";
  }

  // Lines are the editor's zero-based lines, one less than the numbers in kScript's comments: 13
  // is the line `t := 'v' + IntToStr(Twice(x));`.
  void SetBreakpoint(int line) {
    form->SynEdit1->setCursorPosition(line, 0);
    // The action toggles the breakpoint on the caret's line: a second trigger there removes it, as
    // the first test does.
    Debugger().BreakpointAction->trigger();
  }

  // The Variables panel's value of `name` under the group `group`; "?" when it is not there.
  QString Value(const QString& group, const QString& name) {
    // Only the top-level item named `group` is searched; "?" tells a missing name apart from an
    // empty string, which shows as "''".
    for (int i = 0; i < Debugger().Variables->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = Debugger().Variables->topLevelItem(i);
      if (top->text(0) != group) continue;
      for (int j = 0; j < top->childCount(); ++j)
        if (top->child(j)->text(0) == name) return top->child(j)->text(1);
    }
    return QStringLiteral("?");
  }

  // The innermost call comes first, e.g. "Show(x: 5)" before "programme principal".
  QStringList CallStack() {
    QStringList lines;
    for (int i = 0; i < Debugger().CallStack->count(); ++i) lines << Debugger().CallStack->item(i)->text();
    return lines;
  }
};

}  // namespace

TEST_F(DebuggerTest, StopsAtABreakpointStepsOverACallShowsVariablesAndContinues) {
  form->SetEditorLines(kScript);
  SetBreakpoint(13);
  EXPECT_EQ(Debugger().BreakpointLines(), QList<int>{13});
  // The Variables dock is hidden before a run and shown while paused.
  EXPECT_FALSE(Debugger().VariablesDock->isVisibleTo(form.get()));
  RunPausing({
      [&] {
        EXPECT_EQ(Debugger().PausedLine(), 13);
        EXPECT_TRUE(form->SynEdit1->isReadOnly());
        EXPECT_TRUE(Debugger().VariablesDock->isVisibleTo(form.get()));
        EXPECT_TRUE(Debugger().CallStackDock->isVisibleTo(form.get()));
        EXPECT_EQ(Value("Paramètres", "x"), "5");
        // t has not been assigned yet, so it shows as an empty string.
        EXPECT_EQ(Value("Variables locales", "t"), "''");
        EXPECT_EQ(Value("Variables globales", "g"), "5");
        EXPECT_EQ(Value("Variables globales", "s"), "'abc'");
        EXPECT_EQ(CallStack(), QStringList({"Show(x: 5)", "programme principal"}));
        EXPECT_TRUE(ui->log.empty());
        Debugger().StepOverAction->trigger();
      },
      [&] {
        // Twice ran without stopping.
        EXPECT_EQ(Debugger().PausedLine(), 14);
        EXPECT_EQ(Value("Variables locales", "t"), "'v10'");
        EXPECT_EQ(CallStack(), QStringList({"Show(x: 5)", "programme principal"}));
        Debugger().ContinueAction->trigger();
      },
      [&] {
        EXPECT_EQ(Debugger().PausedLine(), 13);
        EXPECT_EQ(Value("Paramètres", "x"), "11");
        // The first call of Show finished and showed v10 before the second pause.
        EXPECT_EQ(ui->log, std::vector<std::string>{"ShowMessage v10"});
        // Without its breakpoint the run goes to the end.
        Debugger().BreakpointAction->trigger();
        Debugger().ContinueAction->trigger();
      },
  });
  EXPECT_EQ(ui->log, (std::vector<std::string>{"ShowMessage v10", "ShowMessage v22"}));
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // After the run no line is paused, the editor is editable again, and the breakpoint removed at
  // the last pause is gone.
  EXPECT_EQ(Debugger().PausedLine(), -1);
  EXPECT_FALSE(form->SynEdit1->isReadOnly());
  EXPECT_TRUE(Debugger().BreakpointLines().isEmpty());
}

TEST_F(DebuggerTest, StopWhilePausedEndsTheRun) {
  form->SetEditorLines(kScript);
  SetBreakpoint(14);
  RunPausing({[&] {
    EXPECT_EQ(Debugger().PausedLine(), 14);
    form->Button2Click();
  }});
  EXPECT_TRUE(arret);
  EXPECT_TRUE(ui->log.empty());
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  EXPECT_FALSE(form->InRunCycle());
  EXPECT_EQ(Debugger().PausedLine(), -1);
  // The breakpoint stays for the next run.
  EXPECT_EQ(Debugger().BreakpointLines(), QList<int>{14});
}

TEST_F(DebuggerTest, StepsRunToTheCursorAndPause) {
  struct Case {
    const char* name;
    // The command that starts the run, with the caret on `startLine`.
    QAction* TDebugPanel::* start;
    int startLine;
    // Each pause: the line expected, then the caret's line and the command that goes on.
    struct Step {
      int pausedAt;
      QAction* TDebugPanel::* then;
      int caret;
    };
    std::vector<Step> steps;
    int breakpoint = -1;
  };
  using D = TDebugPanel;
  const Case cases[] = {
      {"step into", &D::StepIntoAction, 0,
       {{18, &D::StepIntoAction, 0},
        {19, &D::StepIntoAction, 0},
        {20, &D::StepIntoAction, 0},
        {13, &D::StepIntoAction, 0},
        {6, &D::StepIntoAction, 0},
        {7, &D::ContinueAction, 0}}},
      {"step over", &D::StepOverAction, 0,
       {{18, &D::StepOverAction, 0},
        {19, &D::StepOverAction, 0},
        {20, &D::StepOverAction, 0},
        {21, &D::StepOverAction, 0},
        {22, &D::ContinueAction, 0}}},
      // A line without a statement runs to the next statement.
      {"run to cursor", &D::RunToCursorAction, 20,
       {{20, &D::RunToCursorAction, 5}, {6, &D::RunToCursorAction, 12}, {13, &D::ContinueAction, 0}}},
      // Stopping at a breakpoint on the way ends the run to the cursor.
      {"run to cursor, breakpoint first", &D::RunToCursorAction, 22,
       {{13, &D::ContinueAction, 0}, {13, &D::ContinueAction, 0}}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->log.clear();
    form->SetEditorLines(kScript);
    if (c.breakpoint >= 0) SetBreakpoint(c.breakpoint);
    form->SynEdit1->setCursorPosition(c.startLine, 0);
    std::vector<std::function<void()>> atPause;
    for (const auto& step : c.steps)
      atPause.push_back([&] {
        EXPECT_EQ(Debugger().PausedLine(), step.pausedAt);
        form->SynEdit1->setCursorPosition(step.caret, 0);
        (Debugger().*step.then)->trigger();
      });
    RunPausing(atPause, Debugger().*c.start);
    // value(2) yields an empty string when fewer than three lines exist, so a short result fails
    // the check rather than crashing.
    EXPECT_EQ(ResultLines().value(2), "Successfully executed");
    // Every case ends with Continue, so both messages are shown: v10, then v22 for Twice(11).
    EXPECT_EQ(ui->log, (std::vector<std::string>{"ShowMessage v10", "ShowMessage v22"}));
  }
}

TEST_F(DebuggerTest, ArraysUnfoldIntoTheirElements) {
  form->SetEditorLines({u"program p;", u"var a: array of integer; f: array[1..2] of string;", u"begin",
                        u"  SetLength(a, 3);", u"  a[1] := 7;", u"  f[2] := 'z';", u"  showMessage('end');", u"end."});
  SetBreakpoint(6);
  RunPausing({[&] {
    QList<QTreeWidgetItem*> found =
        Debugger().Variables->findItems(QStringLiteral("a"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    QStringList rows;
    // A missing child is null and skipped, so a short array fails the comparison instead of
    // crashing.
    for (QTreeWidgetItem* item : {found[0], found[0]->child(0), found[0]->child(1), found[0]->child(2)})
      if (item) rows << item->text(0) + " = " + item->text(1);
    // The dynamic array's children are labelled from 0, while f, declared 1..2, labels its
    // children from its low bound, so its second child is "[2]".
    EXPECT_EQ(rows, QStringList({"a = [0, 7, 0]", "[0] = 0", "[1] = 7", "[2] = 0"}));
    found = Debugger().Variables->findItems(QStringLiteral("f"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(found[0]->childCount(), 2);
    EXPECT_EQ(found[0]->text(1), "['', 'z']");
    EXPECT_EQ(found[0]->child(1)->text(0) + " = " + found[0]->child(1)->text(1), "[2] = 'z'");
    Debugger().ContinueAction->trigger();
  }});
  EXPECT_EQ(ui->log, std::vector<std::string>{"ShowMessage end"});
}

TEST_F(DebuggerTest, ALoopingScriptPausesOnPauseOrANewBreakpoint) {
  // What the user does while the script loops without breakpoints: Pause, or a breakpoint on
  // the loop's body.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"pause", [&] { Debugger().PauseAction->trigger(); }},
      {"breakpoint", [&] { Debugger().ToggleBreakpoint(4); }},
  };
  for (const auto& [name, act] : ways) {
    SCOPED_TRACE(name);
    form->SetEditorLines({u"program p;", u"var i: integer;", u"begin", u"  while true do", u"    i := i + 1;",
                          u"end."});
    // Posted before the run starts, this fires while the loop runs and the window processes
    // events.
    QTimer::singleShot(0, &Debugger(), [&] {
      EXPECT_TRUE(form->InRunCycle());
      // With no breakpoint and no step, nothing runs before each instruction.
      EXPECT_FALSE(form->PSScript1().Exec().RunLineHookInstalled());
      EXPECT_FALSE(Debugger().ContinueAction->isEnabled());
      act();
    });
    RunPausing({[&] {
      EXPECT_GE(Debugger().PausedLine(), 3);
      EXPECT_LE(Debugger().PausedLine(), 4);
      EXPECT_NE(Value("Variables globales", "i"), "?");
      EXPECT_FALSE(Debugger().PauseAction->isEnabled());
      // The loop never ends on its own; STOP is what ends this run.
      form->Button2Click();
    }});
    EXPECT_EQ(ResultLines().value(2), "Successfully executed");
  }
}

TEST_F(DebuggerTest, BreakpointsAreToggledInTheMarksBandAndKeptPerFile) {
  TempDir dir;
  const QString a = QString::fromStdString(dir.Write("a.drift", "program a;\nbegin\n  showMessage('a');\nend."));
  const QString b = QString::fromStdString(dir.Write("b.drift", "program b;\nbegin\n  showMessage('b');\nend."));
  form->show();
  ASSERT_TRUE(form->OpenScriptFile(a));
  QsciScintilla* editor = form->SynEdit1;
  // SCI_POINTYFROMPOSITION gives the top of the line's row; x = 4 and y + 4 put the click inside
  // the leftmost margin on that line.
  auto clickMarksBand = [&](int line) {
    const long pos = editor->positionFromLineIndex(line, 0);
    const int y = static_cast<int>(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos));
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(4, y + 4));
  };
  clickMarksBand(2);
  EXPECT_EQ(Debugger().BreakpointLines(), QList<int>{2});
  clickMarksBand(1);
  clickMarksBand(1);
  EXPECT_EQ(Debugger().BreakpointLines(), QList<int>{2});

  ASSERT_TRUE(form->OpenScriptFile(b));
  EXPECT_TRUE(Debugger().BreakpointLines().isEmpty());
  ASSERT_TRUE(form->OpenScriptFile(a));
  EXPECT_EQ(Debugger().BreakpointLines(), QList<int>{2});
  form->Nouveau1->trigger();
  EXPECT_TRUE(Debugger().BreakpointLines().isEmpty());
}

TEST_F(DebuggerTest, TheDebugMenuListsItsCommandsWithTheirKeys) {
  QMenu* menu = Debugger().Deboguer1;
  ASSERT_NE(menu, nullptr);
  // The Debug menu is expected as the menu bar's third entry; value(2) gives null when there are
  // fewer, so the assertion fails cleanly.
  ASSERT_EQ(form->menuBar()->actions().value(2), menu->menuAction());
  EXPECT_EQ(menu->title(), QStringLiteral("&Déboguer"));
  QStringList shown;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) shown << a->text() + " " + a->shortcut().toString();
  EXPECT_EQ(shown, QStringList({"Point d'arrêt F5", "Pause Pause", "Pas à pas détaillé F7", "Pas à pas principal F8",
                                "Continuer F9", "Exécuter jusqu'au curseur F4"}));
  // With no run in progress F9 is "Exécuter"; it continues a paused run.
  EXPECT_FALSE(Debugger().ContinueAction->isEnabled());
  EXPECT_TRUE(form->RunAction->isEnabled());
}
