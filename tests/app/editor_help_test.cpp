// The editor's helpers as the user meets them: completion, call tips, find and replace, the
// comment key, zoom, recent files and the block keyword pairs.
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <cstdio>

#include "EditorHelp.h"
#include "FindBar.h"
#include "app_fixture.h"
#include "run_drift.h"

namespace {

// A script with declarations of each kind and an empty line (6) to type on.
const std::vector<std::u16string> kScript = {
    u"program songs;",                                           // 0
    u"type TSong = record title: string; plays: Integer; end;",  // 1
    u"var total: Integer; playlist: array of TSong;",            // 2
    u"procedure PlayAll(folder: string; shuffled: Boolean);",    // 3
    u"begin end;",                                               // 4
    u"begin",                                                    // 5
    u"  ",                                                       // 6
    u"end.",                                                     // 7
};

// Fixture over MainWindowTest that wipes the stored settings, shows the window and keeps raw
// handles to the window's editor helper and editor, which belong to the window and go stale
// whenever `form` is replaced.
class EditorHelpTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // Runs before the base SetUp builds the window, so whatever the new window reads from
    // settings, such as zoom or recent files, starts empty instead of carrying values from an
    // earlier test.
    QSettings(QStringLiteral("Melodrift"), QStringLiteral("Melodrift")).clear();
    MainWindowTest::SetUp();
    form->show();
    // On the screen: the completion list and call tips only open over a screen.
    form->move(0, 0);
    help = form->EditorHelp;
    editor = form->SynEdit1;
  }
  // Types `text` at the end of line 6 of kScript.
  void TypeOnEmptyLine(const QString& text) {
    // Closing a list left open by the previous call makes isListActive reflect only the text typed
    // this time.
    editor->cancelList();
    form->SetEditorLines(kScript);
    editor->setCursorPosition(6, 2);
    // keyClicks sends real key events, so the editor's own handlers for lists and call tips react
    // as they would to the user.
    QTest::keyClicks(editor, text);
  }
  // at() throws on a line past the end instead of reading beyond the vector.
  QString Line(int line) const { return QString::fromStdU16String(form->EditorLines().at(static_cast<size_t>(line))); }
  QStringList Lines() const {
    QStringList lines;
    for (const auto& line : form->EditorLines()) lines << QString::fromStdU16String(line);
    return lines;
  }
  // PortableText gives the same string, such as "Ctrl+Space", whatever the platform's own key
  // names are.
  static QString Keys(const QAction* action) { return action->shortcut().toString(QKeySequence::PortableText); }

  TEditorHelp* help = nullptr;
  QsciScintilla* editor = nullptr;
};

// Turns a QStringList into the UTF-16 line vector SetEditorLines takes; an empty list gives an
// empty vector.
std::vector<std::u16string> ToLines(const QStringList& lines) {
  std::vector<std::u16string> out;
  for (const QString& line : lines) out.push_back(line.toStdU16String());
  return out;
}

}  // namespace

// Completions ignores case: "PLAY" yields "play", "PlayAll" and "playlist" alike, and names
// declared in kScript (total, TSong, playlist) are offered next to the built-in ones.
TEST_F(EditorHelpTest, CompletionOffersBuiltInHostAndScriptNames) {
  form->SetEditorLines(kScript);
  const QStringList get = help->Completions(QStringLiteral("get"));
  for (const char* name : {"getFile", "getFilesCount", "getFolderPath", "getPwd"})
    EXPECT_TRUE(get.contains(QLatin1String(name))) << name;
  const QStringList play = help->Completions(QStringLiteral("PLAY"));
  for (const char* name : {"play", "PlayAll", "playlist"}) EXPECT_TRUE(play.contains(QLatin1String(name))) << name;
  // Each pair is a prefix and one name that must be among its completions, covering a function, a
  // constant, a variable, a type and a type name inside a longer one.
  for (const auto& [prefix, name] : {std::pair{"IntTo", "IntToStr"},
                                     {"MB_", "MB_YESNO"},
                                     {"tot", "total"},
                                     {"TSo", "TSong"},
                                     {"var", "varInteger"},
                                     {"Integ", "Integer"}})
    EXPECT_TRUE(help->Completions(QLatin1String(prefix)).contains(QLatin1String(name))) << prefix;

  // The list opens by itself after three letters of code, not in strings and comments.
  for (const auto& [typed, opens] : {std::pair{"getF", true},
                                     {"ge", false},
                                     {"'getF", false},
                                     {"// getF", false},
                                     {"{ getF", false},
                                     {"xyzzy", false}}) {
    // "xyzzy" has enough letters but no completion, so no list opens; the quote, "//" and "{"
    // cases put the same "getF" inside a string or comment.
    TypeOnEmptyLine(QLatin1String(typed));
    EXPECT_EQ(editor->isListActive(), opens) << typed;
  }

  // Typed, then chosen with Enter from the list Ctrl+Space opens.
  EXPECT_EQ(Keys(help->CompleteAction), QStringLiteral("Ctrl+Space"));
  // Ctrl+Space opens the list for the typed "PlayA"; Return then replaces that prefix with the
  // chosen entry, leaving the two spaces of indentation in front.
  TypeOnEmptyLine(QStringLiteral("PlayA"));
  help->CompleteAction->trigger();
  ASSERT_TRUE(editor->isListActive());
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(Line(6), QStringLiteral("  PlayAll"));
}

// CallTipText must be the header of the innermost unclosed call and CallTipHighlight the parameter
// the caret is in; for "Copy('a,b', (1 + 2), " the comma in the string and the bracketed sum are
// skipped, so two commas give the third parameter, Count.
TEST_F(EditorHelpTest, CallTipShowsTheHeaderWithTheCurrentParameter) {
  struct Case {
    const char* typed;
    const char* tip;
    const char* current;
  };
  // "copy(IntToStr(" shows IntToStr because it is the innermost open call; a closed call, or a
  // bracket opened after a finished statement, gives no tip at all.
  const Case cases[] = {
      {"Copy(", "Copy(S: string; Index, Count: Integer): string", "S"},
      {"Copy('abc', ", "Copy(S: string; Index, Count: Integer): string", "Index"},
      {"Copy('a,b', (1 + 2), ", "Copy(S: string; Index, Count: Integer): string", "Count"},
      {"copy(IntToStr(", "IntToStr(I: Int64): string", "I"},
      {"MessageBox('t', 'c', ", "MessageBox(Text, Caption: string; Flags: Cardinal): Integer", "Flags"},
      {"inputBox(", "inputBox(windowTitle, prompt, defaultMsg: string): string", "windowTitle"},
      {"SetLength(playlist, ", "SetLength(var s; NewLength: Integer)", "NewLength"},
      {"PlayAll('x', ", "PlayAll(folder: string; shuffled: Boolean)", "shuffled"},
      {"Copy('a', 1, 2)", "", ""},
      {"showMessage(getPwd); (", "", ""},
  };
  for (const Case& c : cases) {
    TypeOnEmptyLine(QString::fromUtf8(c.typed));
    EXPECT_EQ(help->CallTipText(), QString::fromUtf8(c.tip)) << c.typed;
    EXPECT_EQ(help->CallTipHighlight(), QString::fromUtf8(c.current)) << c.typed;
    // The tip must be on screen exactly when a case expects tip text.
    EXPECT_EQ(editor->isCallTipActive(), *c.tip != 0) << c.typed;
  }
}

// Replace All of "play" with "X": with no options all five occurrences go, including those inside
// "player" and "display"; match case leaves three lowercase ones, whole word the three standalone
// words, and both together only "play".
TEST_F(EditorHelpTest, FindAndReplaceHonourCaseAndWholeWord) {
  struct Case {
    bool matchCase, wholeWord;
    int count;
    const char* result;
  };
  const Case cases[] = {
      {false, false, 5, "X X X Xer disX"},
      {true, false, 3, "Play X PLAY Xer disX"},
      {false, true, 3, "X X X player display"},
      {true, true, 1, "Play X PLAY player display"},
  };
  TFindBar* bar = help->FindBar;
  for (const Case& c : cases) {
    form->SetEditorLines({u"Play play PLAY player display"});
    // The Replace action opens the bar; its fields are then set directly before the button is
    // clicked.
    help->ReplaceAction->trigger();
    ASSERT_TRUE(bar->isVisible());
    bar->FindEdit->setText(QStringLiteral("play"));
    bar->ReplaceEdit->setText(QStringLiteral("X"));
    bar->MatchCase->setChecked(c.matchCase);
    bar->WholeWord->setChecked(c.wholeWord);
    QTest::mouseClick(bar->ReplaceAllButton, Qt::LeftButton);
    EXPECT_EQ(editor->text(), QString::fromUtf8(c.result)) << c.matchCase << c.wholeWord;
    // The status counts the replacements in French, singular only for exactly one.
    EXPECT_EQ(bar->Status->text(), QString::number(c.count) + (c.count == 1 ? QStringLiteral(" remplacement")
                                                                            : QStringLiteral(" remplacements")));
    // One step of undo takes the whole replacement back.
    editor->undo();
    EXPECT_EQ(editor->text(), QStringLiteral("Play play PLAY player display"));
  }
}

// Checks the key bindings and French labels, then searching forward with wrap, then replacing one
// match at a time.
TEST_F(EditorHelpTest, FindNextWrapsAndReplaceTakesOneMatchAtATime) {
  EXPECT_EQ(Keys(help->FindAction), QStringLiteral("Ctrl+F"));
  EXPECT_EQ(Keys(help->ReplaceAction), QStringLiteral("Ctrl+H"));
  EXPECT_EQ(Keys(help->FindNextAction), QStringLiteral("F3"));
  TFindBar* bar = help->FindBar;
  EXPECT_EQ(bar->MatchCase->text(), QStringLiteral("Respecter la casse"));
  EXPECT_EQ(bar->WholeWord->text(), QStringLiteral("Mot entier"));
  EXPECT_EQ(bar->ReplaceButton->text(), QStringLiteral("Remplacer"));
  EXPECT_EQ(bar->ReplaceAllButton->text(), QStringLiteral("Remplacer tout"));

  form->SetEditorLines({u"shuffle;", u"play(a); play(b);", u"shuffle;"});
  editor->setCursorPosition(1, 0);
  // The word at the caret is the first text to find.
  help->FindAction->trigger();
  EXPECT_EQ(bar->FindEdit->text(), QStringLiteral("play"));
  bar->FindEdit->setText(QStringLiteral("shuffle"));
  int line = 0, index = 0;
  const int expected[] = {2, 0, 2};  // from line 1: the last line, then round to the first
  for (int want : expected) {
    help->FindNextAction->trigger();
    editor->getCursorPosition(&line, &index);
    EXPECT_EQ(line, want);
    EXPECT_EQ(editor->selectedText(), QStringLiteral("shuffle"));
  }
  bar->FindEdit->setText(QStringLiteral("stop"));
  // A word not in the script leaves the status "Introuvable".
  help->FindNextAction->trigger();
  EXPECT_EQ(bar->Status->text(), QStringLiteral("Introuvable"));

  // Replace: the selected match, then the next one is selected.
  help->ReplaceAction->trigger();
  bar->FindEdit->setText(QStringLiteral("play"));
  bar->ReplaceEdit->setText(QStringLiteral("showMessage"));
  editor->setCursorPosition(0, 0);
  QTest::mouseClick(bar->FindButton, Qt::LeftButton);
  QTest::mouseClick(bar->ReplaceButton, Qt::LeftButton);
  EXPECT_EQ(Line(1), QStringLiteral("showMessage(a); play(b);"));
  EXPECT_EQ(editor->selectedText(), QStringLiteral("play"));
  QTest::keyClick(bar, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  // Escape in the editor closes it as well.
  help->FindAction->trigger();
  ASSERT_TRUE(bar->isVisible());
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(EditorHelpTest, CtrlSlashCommentsAndUncommentsLines) {
  EXPECT_EQ(Keys(help->CommentAction), QStringLiteral("Ctrl+/"));
  struct Case {
    QStringList before;
    int fromLine, fromIndex, toLine, toIndex;  // a selection, or the caret when from == to
    QStringList after;
    bool back = true;  // the key again gives `before` back
  };
  const Case cases[] = {
      {{"  shuffle;"}, 0, 3, 0, 3, {"//  shuffle;"}},
      {{"//  shuffle;"}, 0, 5, 0, 5, {"  shuffle;"}},
      {{"a;", "//b;", "", "c;", "d;"}, 0, 1, 3, 1, {"//a;", "////b;", "", "//c;", "d;"}},
      {{"  // a;", "", "    //b;", "c;"}, 0, 0, 3, 0, {"   a;", "", "    b;", "c;"}, false},
  };
  for (const Case& c : cases) {
    form->SetEditorLines(ToLines(c.before));
    // A selection whose ends are equal would be empty, so those cases place the caret instead.
    if (c.fromLine == c.toLine && c.fromIndex == c.toIndex)
      editor->setCursorPosition(c.fromLine, c.fromIndex);
    else
      editor->setSelection(c.fromLine, c.fromIndex, c.toLine, c.toIndex);
    help->CommentAction->trigger();
    EXPECT_EQ(Lines(), c.after) << c.before.join('|').toStdString();
    if (!c.back) continue;
    help->CommentAction->trigger();
    EXPECT_EQ(Lines(), c.before) << c.before.join('|').toStdString();
  }
}

// SCI_GETZOOM returns the zoom step: three steps in and one out give 2, which a newly built window
// must read back, and a reset stored as 0 must reach the next window too.
TEST_F(EditorHelpTest, ZoomIsKeptForTheNextRun) {
  EXPECT_EQ(Keys(help->ZoomInAction), QStringLiteral("Ctrl++"));
  EXPECT_EQ(Keys(help->ZoomOutAction), QStringLiteral("Ctrl+-"));
  EXPECT_EQ(Keys(help->ZoomResetAction), QStringLiteral("Ctrl+0"));
  auto zoom = [](TForm1& window) { return window.SynEdit1->SendScintilla(QsciScintilla::SCI_GETZOOM); };
  EXPECT_EQ(zoom(*form), 0);
  help->ZoomInAction->trigger();
  help->ZoomInAction->trigger();
  help->ZoomInAction->trigger();
  help->ZoomOutAction->trigger();
  EXPECT_EQ(zoom(*form), 2);
  form.reset();
  // A window built with no arguments must find the zoom on its own.
  form = std::make_unique<TForm1>();
  EXPECT_EQ(zoom(*form), 2);
  // `help` still points into the destroyed window, so the action is reached through the new one.
  form->EditorHelp->ZoomResetAction->trigger();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(zoom(*form), 0);
}

// Files opened through OpenScriptFile or Ouvrir are recorded newest first and offered again in a
// menu on the next run.
TEST_F(EditorHelpTest, RecentFilesReopenThroughTheOpenCommand) {
  TempDir dir;
  const QString first = QString::fromStdString(dir.Write("first.drift", "begin\n  showMessage('1');\nend."));
  // The ampersand in this name checks how menu texts escape it below.
  const QString second = QString::fromStdString(dir.Write("second & more.drift", "begin\nend."));
  // The settings were cleared in SetUp, so the menu starts with nothing and is disabled.
  EXPECT_FALSE(help->RecentMenu->isEnabled());
  ASSERT_TRUE(form->OpenScriptFile(first));
  // Ouvrir2Click takes the next path queued on the fake dialogs.
  dialogs->scripts.push_back(second);
  form->Ouvrir2Click();
  EXPECT_EQ(help->RecentFiles(), QStringList({second, first}));

  // The next run lists them, newest first, and an entry opens its file.
  auto owned = std::make_unique<FakeDialogs>();
  // The window takes ownership of the new fake; `dialogs` keeps a raw pointer so the test can
  // still queue answers and read errors.
  dialogs = owned.get();
  form = std::make_unique<TForm1>(std::move(owned));
  help = form->EditorHelp;
  ASSERT_EQ(form->Fichier1->actions().last()->menu(), help->RecentMenu);
  EXPECT_EQ(help->RecentMenu->title(), QStringLiteral("Fichiers récents"));
  QStringList texts;
  for (QAction* action : help->RecentMenu->actions()) texts << action->text();
  // Entries are numbered "&1", "&2" as mnemonics; an ampersand in a path is doubled so the menu
  // shows it as a character, not a shortcut marker.
  EXPECT_EQ(texts, QStringList({"&1 " + QString(second).replace("&", "&&"), "&2 " + first}));
  help->RecentMenu->actions().at(1)->trigger();
  EXPECT_EQ(QString::fromStdU16String(fichier), first);
  EXPECT_EQ(form->SynEdit1->text(), QStringLiteral("begin\n  showMessage('1');\nend."));
  // Opening an entry moves its file to the front of the list.
  EXPECT_EQ(help->RecentFiles(), QStringList({first, second}));

  // A file that is gone is reported by the open command and leaves the list.
  std::remove(second.toLocal8Bit().constData());
  // After the reorder the deleted second file sits at index 1.
  help->RecentMenu->actions().at(1)->trigger();
  // Anything the trigger put on the event loop runs before the checks.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs->errors.size(), 1);
  EXPECT_EQ(help->RecentFiles(), QStringList({first}));
  // The failed open keeps the file that was already loaded.
  EXPECT_EQ(QString::fromStdU16String(fichier), first);
}

// With the caret on a block keyword, it and its partner get kBlockIndicator: (6,3) is just after
// the final "end", finally...end closes "try", and a record's "case" variant part shares the
// record's own end at 0:64; positions on "x" or inside a "{ }" comment mark nothing.
TEST_F(EditorHelpTest, BlockKeywordsAtTheCaretAreMarkedInPairs) {
  // Sloppy brace matching also matches a brace just before the caret, not only after it.
  EXPECT_EQ(editor->braceMatching(), QsciScintilla::SloppyBraceMatch);
  const std::vector<std::u16string> script = {
      u"type R = record a: Integer; case Boolean of True: (b: Integer); end;",  // 0
      u"begin",                                                                 // 1
      u"  try",                                                                 // 2
      u"    repeat Inc(x) until x > 3;",                                        // 3
      u"    case x of 1: begin end; end;",                                      // 4
      u"  finally end; { end } // end",                                         // 5
      u"end.",                                                                  // 6
  };
  struct Case {
    int line, index;
    QStringList marked;  // "line:index word"
  };
  const Case cases[] = {
      {1, 0, {"1:0 begin", "6:0 end"}},
      {6, 3, {"1:0 begin", "6:0 end"}},
      {2, 4, {"2:2 try", "5:10 end"}},
      {3, 6, {"3:4 repeat", "3:18 until"}},
      {4, 4, {"4:4 case", "4:28 end"}},
      {4, 20, {"4:17 begin", "4:23 end"}},
      {0, 10, {"0:9 record", "0:64 end"}},
      {3, 15, {}},
      {5, 18, {}},
  };
  form->show();
  for (const Case& c : cases) {
    form->SetEditorLines(script);
    editor->setCursorPosition(c.line, c.index);
    // Events are processed and the editor repainted so that marking done in response to the caret
    // move has taken place before the indicator is read.
    QCoreApplication::processEvents();
    editor->repaint();
    QStringList marked;
    const long length = editor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    // SCI_INDICATORVALUEAT is non-zero inside a marked run and SCI_INDICATOREND gives where the
    // run stops; setting pos to end - 1 makes ++pos land just past the run, so each run is
    // recorded once as "line:index text".
    for (long pos = 0; pos < length; ++pos) {
      if (!editor->SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, TEditorHelp::kBlockIndicator, pos)) continue;
      const long end = editor->SendScintilla(QsciScintilla::SCI_INDICATOREND, TEditorHelp::kBlockIndicator, pos);
      int line = 0, index = 0;
      editor->lineIndexFromPosition(static_cast<int>(pos), &line, &index);
      marked << QStringLiteral("%1:%2 %3")
                    .arg(line)
                    .arg(index)
                    .arg(editor->text(static_cast<int>(pos), static_cast<int>(end)));
      pos = end - 1;
    }
    EXPECT_EQ(marked, c.marked) << c.line << ":" << c.index;
  }
}
