// "Exécuter", "STOP !" and closing the window, with the real script component and with one
// whose compile and run the test scripts.
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include "app_fixture.h"

namespace {

// Returns the editor caret as a zero-based (line, index) pair, so a compiler position such as
// (4:3) is checked as (3, 2).
std::pair<int, int> Caret(const TForm1& form) {
  int line = -1, index = -1;
  form.SynEdit1->getCursorPosition(&line, &index);
  return {line, index};
}

}  // namespace

TEST_F(MainWindowTest, RunStartsAfreshAndReportsTheFailedCompile) {
  // Leftovers of an earlier run, each of which Exécuter must clear before it compiles.
  form->Memo1->setPlainText(QStringLiteral("previous run\nSuccessfully executed"));
  arret = true;
  pwd = u"/music";
  fichiers = {u"/music/a.mp3"};
  // The line before the error holds characters the editor stores in several bytes.
  const QStringList lines = RunScript({u"program p;", u"begin", u"  showMessage('été €');",
                                       u"  x := 1;", u"end."});
  EXPECT_EQ(lines, QStringList({"Compiling", "Compiler: [Error] (4:3): Unknown identifier 'x'", "Compiling failed"}));
  EXPECT_FALSE(arret);
  EXPECT_TRUE(pwd.empty());
  EXPECT_TRUE(fichiers.empty());
  // The component is handed exactly the editor's lines, not a copy kept from an earlier run.
  EXPECT_EQ(form->PSScript1().Script(), form->EditorLines());
  EXPECT_TRUE(dialogs->errors.isEmpty());
  EXPECT_TRUE(ui->log.empty());
  EXPECT_EQ(Caret(*form), std::make_pair(3, 2));
  EXPECT_EQ(form->ErrorMarkerLine(), 3);

  // The mark stays until the next edit, and a new run starts without it.
  form->SynEdit1->insertAt(QStringLiteral(" "), 0, 0);
  // Any edit removes the mark; -1 means no line is marked.
  EXPECT_EQ(form->ErrorMarkerLine(), -1);
  RunScript({u"program p;", u"begin", u"  x := 1;", u"end."});
  // A failing run marks the new error's zero-based line, here the x on the third line.
  EXPECT_EQ(form->ErrorMarkerLine(), 2);
  RunScript({u"program p;", u"begin", u"end."});
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // A run that compiles and executes leaves no mark behind.
  EXPECT_EQ(form->ErrorMarkerLine(), -1);
}

TEST_F(MainWindowTest, ScriptsReachTheUserThroughTheHostUI) {
  ui->inputs.push_back(u"Zoé");
  ui->boxAnswers.push_back(7);  // IDNO
  const QStringList lines =
      RunScript({u"program hello;", u"var name: string;", u"begin",
                 u"  name := inputBox('Bonjour', 'Votre nom ?', 'anonyme');",
                 u"  showMessage('Salut ' + name);",
                 u"  showMessage(IfThen(MessageBox('Encore ?', 'Quiz', MB_YESNO or MB_ICONQUESTION) = IDNO, 'non', 'oui'));",
                 u"  showMessage(getFolderPath);", u"end."});
  EXPECT_EQ(lines, QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // The 36 is MB_YESNO (4) or MB_ICONQUESTION (32). The trailing entry shows that getFolderPath
  // returned an empty string here.
  EXPECT_EQ(ui->log, (std::vector<std::string>{"InputBox Bonjour: Votre nom ? [anonyme]", "ShowMessage Salut Zoé",
                                               "MessageBox Quiz: Encore ? (36)", "ShowMessage non", "GetFolderPath",
                                               "ShowMessage "}));
}

TEST_F(MainWindowTest, RunTimeErrorOfARealScript) {
  const QStringList lines = RunScript({u"program p;", u"begin", u"  showMessage('avant');",
                                       u"  showMessage(getFile(3));", u"  showMessage('après');", u"end."});
  // ASSERT rather than EXPECT, so lines[2] below is only read when it exists.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines.mid(0, 2), QStringList({"Compiling", "Compiled successfully"}));
  // The message ends in two numbers joined by a dot, whose values depend on the compiled code, so
  // only their shape is checked.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Exception: List index out of bounds \\(3\\) at \\d+\\.\\d+$"))
                  .match(lines[2])
                  .hasMatch())
      << lines[2].toStdString();
  // The script stops at the failing call: the message after it is never shown.
  EXPECT_EQ(ui->log, std::vector<std::string>{"ShowMessage avant"});
  // The caret goes to the start of the failing statement.
  EXPECT_EQ(form->PSScript1().GetExecErrorRow(), 4u);
  EXPECT_EQ(Caret(*form), std::make_pair(3, 2));
  EXPECT_EQ(form->ErrorMarkerLine(), 3);
}

TEST_F(MainWindowTest, ResultPaneKeepsItsLastLineInView) {
  FakeScript& script = UseFakeScript();
  script.compiles = false;
  // Two hundred messages make the pane taller than its view, so there is a scroll range to test.
  for (int i = 0; i < 200; ++i) script.messages.push_back({"[Hint] line " + std::to_string(i), false, 0});
  form->show();
  // Scrolled to the top first, so the check below proves that the run scrolled down.
  form->Memo1->verticalScrollBar()->setValue(0);
  form->Button1Click();
  QScrollBar* bar = form->Memo1->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, StopWithNothingRunningOnlySetsArret) {
  form->Memo1->setPlainText(QStringLiteral("kept"));
  arret = false;
  form->Button2Click();
  EXPECT_TRUE(arret);
  // With nothing running, the result pane is left as it was.
  EXPECT_EQ(ResultLines(), QStringList({"kept"}));
  EXPECT_TRUE(dialogs->errors.isEmpty());
  form->Button1Click();
  // A new run starts with arret cleared.
  EXPECT_FALSE(arret);
}

TEST_F(MainWindowTest, CompilerMessagesAreListedAndTheCaretGoesToTheFirstError) {
  FakeScript& script = UseFakeScript();
  form->SetEditorLines({u"program p;", u"begin", u"  x := 1;", u"  y := 2;", u"end."});
  script.compiles = false;
  // Offsets into "program p;\r\nbegin\r\n  x := 1;\r\n...": 21 is the x, 33 the y.
  script.messages = {{"[Hint] Main: hint", false, 0},
                     {"[Warning] Main: caf\xE9", false, 7},
                     {"[Error] Main: (3:3): Unknown identifier 'x'", true, 21},
                     {"[Error] Main: (4:3): Unknown identifier 'y'", true, 33}};
  form->Button1Click();
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiler: [Hint] Main: hint", "Compiler: [Warning] Main: café",
                                        "Compiler: [Error] Main: (3:3): Unknown identifier 'x'",
                                        "Compiler: [Error] Main: (4:3): Unknown identifier 'y'", "Compiling failed"}));
  // Only the first error moves the caret: offset 21 becomes (2, 2), and the second error is listed
  // but ignored.
  EXPECT_EQ(Caret(*form), std::make_pair(2, 2));

  // Warnings only: listed, then the run.
  script.compiles = true;
  script.messages = {{"[Warning] Main: w", false, 3}};
  // With no error the caret stays where the user left it, which the check at the end of this test
  // proves.
  form->SynEdit1->setCursorPosition(4, 1);
  form->Button1Click();
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiler: [Warning] Main: w", "Compiled successfully",
                                        "Successfully executed"}));
  EXPECT_EQ(Caret(*form), std::make_pair(4, 1));
}

// The real component's debug data places a run-time error after characters the editor and
// the compiled text count differently.
TEST_F(MainWindowTest, RunTimeErrorAfterCharactersOutsideTheCodePage) {
  const QStringList lines = RunScript({u"var s: string; x: Integer;", u"begin", u"  s:='\u4E2D\U0001F600';",
                                       u"  x:=0; x:=1 div x;", u"end."});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines.mid(0, 2), QStringList({"Compiling", "Compiled successfully"}));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^divide by Zero at \\d+\\.\\d+$")).match(lines[2]).hasMatch())
      << lines[2].toStdString();
  EXPECT_EQ(form->PSScript1().GetExecErrorRow(), 4u);
  // Column 8 of "  x:=0; x:=1 div x;" is the second x, the start of the failing statement, even
  // after the wide characters on the line above.
  EXPECT_EQ(Caret(*form), std::make_pair(3, 8));
  EXPECT_EQ(form->ErrorMarkerLine(), 3);
}

// Every source offset the component may report lands on the editor character it counts.
TEST_F(MainWindowTest, RunTimeErrorIsReportedAtItsSourcePosition) {
  FakeScript& script = UseFakeScript();
  struct Case {
    uint32_t position;
    std::pair<int, int> caret;
  };
  // Line 1 holds a character of three UTF-8 bytes and one outside the 16-bit range (four
  // bytes, two UTF-16 units): each is one character of the editor.
  form->SetEditorLines({u"begin", u"  s:='\u4E2D\U0001F600';", u"  x:=1 div 0;", u"end."});
  const Case cases[] = {
      {0, {0, 0}},   {5, {0, 5}},   {6, {0, 5}},   {7, {1, 0}},  {13, {1, 6}}, {15, {1, 6}},
      {16, {1, 7}},  {19, {1, 7}},  {20, {1, 8}},  {21, {1, 9}}, {26, {2, 2}}, {42, {3, 3}},
      {1000, {3, 4}},
  };
  // A failing run whose proc 0 and offset 17 make up the "0.17" of the message, so only the caret
  // changes from case to case.
  script.run = [] { return false; };
  script.errorText = "divide by Zero";
  script.errorProc = 0;
  script.errorOffset = 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    script.errorPosition = c.position;
    form->Button1Click();
    EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "divide by Zero at 0.17"}));
    EXPECT_EQ(Caret(*form), c.caret);
  }
}

TEST_F(MainWindowTest, DuringARunExecuterIsIgnoredAndStopStopsTheScript) {
  FakeScript& script = UseFakeScript();
  // What the user does while a host function pumps messages.
  script.run = [&] {
    form->Button1Click();
    // The second Exécuter is ignored: no new compile, and no line is added to the result pane.
    EXPECT_EQ(script.compileCount, 1);
    EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully"}));
    form->Button2Click();
    EXPECT_TRUE(arret);
    // STOP stops the running script once, and closing the window stops it a second time.
    EXPECT_EQ(script.stopCount, 1);
    form->close();
    EXPECT_EQ(script.stopCount, 2);
    return true;
  };
  form->show();
  form->Button1Click();
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // arret keeps its STOP value after the run ends, and the window stays closed.
  EXPECT_TRUE(arret);
  EXPECT_FALSE(form->isVisible());

  // The next run is accepted again.
  script.run = [] { return true; };
  form->Button1Click();
  EXPECT_EQ(script.compileCount, 2);
  // A later Exécuter compiles again and clears arret.
  EXPECT_FALSE(arret);
}

TEST_F(MainWindowTest, EngineMisuseIsShownNotThrown) {
  FakeScript& script = UseFakeScript();
  script.run = []() -> bool { throw std::runtime_error("Script engine already running"); };
  form->Button1Click();
  // The exception thrown by the run becomes an error dialog; the result pane gets no final line.
  EXPECT_EQ(dialogs->errors, QStringList({"Script engine already running"}));
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully"}));
  script.run = [] { return true; };
  // The window has left its running state, so the next run goes through.
  form->Button1Click();
  EXPECT_EQ(ResultLines().last(), QStringLiteral("Successfully executed"));
}

// The text cannot change under a running script, so its error is marked on the line it
// belongs to.
TEST_F(MainWindowTest, EditorIsReadOnlyWhileAScriptRuns) {
  FakeScript& script = UseFakeScript();
  const std::vector<std::u16string> lines{u"program p;", u"begin", u"  x:=1 div 0;", u"end."};
  form->SetEditorLines(lines);
  form->show();
  const QList<QAction*> textCommands{form->Nouveau1, form->Ouvrir2, form->Intgrerunfichierdanslecode1,
                                     form->Intgrerundossierdanslecode1, form->Intgrerlenomdunfichierdanslecode1};
  script.run = [&] {
    EXPECT_TRUE(form->SynEdit1->isReadOnly());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift (exécution en cours, code en lecture seule)"));
    for (QAction* action : textCommands) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    form->SynEdit1->setCursorPosition(0, 0);
    // Typing, and inserting a file through a menu command, must both leave the text unchanged
    // while the script runs.
    QTest::keyClick(form->SynEdit1, Qt::Key_Return);
    QTest::keyClicks(form->SynEdit1, QStringLiteral("// edited"));
    dialogs->files.push_back(QStringLiteral("/m/a.mp3"));
    form->Intgrerunfichierdanslecode1->trigger();
    return false;
  };
  script.errorText = "divide by Zero";
  script.errorPosition = 21;  // the x of line 3
  form->Button1Click();
  // The text is unchanged, so the error is marked on the line that actually failed.
  EXPECT_EQ(form->EditorLines(), lines);
  EXPECT_EQ(form->ErrorMarkerLine(), 2);
  EXPECT_EQ(Caret(*form), std::make_pair(2, 2));

  EXPECT_FALSE(form->SynEdit1->isReadOnly());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift"));
  for (QAction* action : textCommands) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  // The caret was left at (2, 2), so the typed y lands just before the x.
  QTest::keyClicks(form->SynEdit1, QStringLiteral("y"));
  EXPECT_EQ(form->EditorLines()[2], u"  yx:=1 div 0;");
}
