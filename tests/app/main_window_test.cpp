// The windows as the user first sees them: default script, captions, layout, menu, keys.
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <cfenv>
#include <cmath>

#include "NowPlaying.h"
#include "Unit2.h"
#include "app_fixture.h"

// The start script must be in the editor without an undo step, so the first undo has nothing to
// take back.
TEST_F(MainWindowTest, StartsWithTheDefaultScript) {
  EXPECT_EQ(form->SynEdit1->text(),
            QStringLiteral("program test;\n"
                           "var \n"
                           "i:integer;\n"
                           "begin\n"
                           "  setPwd(getFolderPath);\n"
                           "  listFiles(true,false,true,getPwd,'*.mp3',false);\n"
                           " // showFiles;\n"
                           "  shuffle;\n"
                           "  for i:=0 to getFilesCount-1 do\n"
                           "    play(getFile(i));\n"
                           "end."));
  // 11 lines, one per line of the text above; the last line, "end.", has no newline after it.
  EXPECT_EQ(form->EditorLines().size(), 11u);
  EXPECT_FALSE(form->SynEdit1->isUndoAvailable());
}

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsAndPlaces) {
  form->show();
  // With a full-HD work area the window keeps its start size, so every control can be checked at
  // exact pixel positions.
  form->PlaceOnScreen(QRect(0, 0, 1920, 1040));
  QCoreApplication::processEvents();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift"));
  EXPECT_EQ(form->centralWidget()->size(), QSize(1251, 650));
  EXPECT_EQ(form->SynEdit1->geometry(), QRect(24, 16, 577, 561));
  EXPECT_EQ(form->Button1->text(), QStringLiteral("Exécuter"));
  EXPECT_EQ(form->Button1->geometry(), QRect(24, 583, 153, 59));
  EXPECT_EQ(form->Button2->text(), QStringLiteral("STOP !"));
  EXPECT_EQ(form->Button2->geometry(), QRect(408, 583, 193, 59));
  EXPECT_EQ(form->Memo1->geometry(), QRect(624, 16, 619, 532));
  EXPECT_EQ(form->NowPlaying1->geometry(), QRect(624, 552, 619, 56));  // the strip under it
  EXPECT_TRUE(form->Memo1->isReadOnly());
  EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(form->Label2->text(), QStringLiteral("Code Pascal Melodrift"));
  EXPECT_EQ(form->Label2->pos(), QPoint(200, 583));
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Résultat"));
  EXPECT_EQ(form->Label1->pos(), QPoint(1024, 614));
  EXPECT_EQ(form->SynEdit1->folding(), QsciScintilla::NoFoldStyle);
  // 'i' and 'W' having the same advance shows that the editor's default font is monospaced.
  const QFontMetrics code(form->SynEdit1->lexer()->defaultFont());
  EXPECT_EQ(code.horizontalAdvance(QLatin1Char('i')), code.horizontalAdvance(QLatin1Char('W')));
}

namespace {

// The controls lie inside the client area without overlapping, the editor and the result pane
// take all its room but the margins and the row of buttons.
void ExpectLaidOut(const TForm1& form) {
  const QRect client = form.centralWidget()->rect();
  const QRect editor = form.SynEdit1->geometry(), pane = form.Memo1->geometry();
  const QRect strip = form.NowPlaying1->geometry();
  // The result column is the pane with the now-playing strip below it, sharing the same left edge
  // and width. Their union is checked as one block below.
  EXPECT_LT(pane.bottom(), strip.top());
  EXPECT_EQ(pane.left(), strip.left());
  EXPECT_EQ(pane.width(), strip.width());
  const QRect result = pane.united(strip);
  const QRect run = form.Button1->geometry(), stop = form.Button2->geometry();
  // Only widgets that are not hidden must lie inside the client area.
  for (const QWidget* w : std::initializer_list<const QWidget*>{form.SynEdit1, form.Memo1, form.Button1, form.Button2,
                                                                 form.Label1, form.Label2})
    if (!w->isHidden()) {
      EXPECT_TRUE(client.contains(w->geometry())) << w->metaObject()->className();
    }
  EXPECT_LT(editor.right(), result.left());
  // The result column reaches to within 10 px of the right edge and 60 px of the bottom, leaving
  // room for Label1 below it. The editor reaches to within 90 px of the bottom, leaving room for
  // the button row.
  EXPECT_LE(client.right() - result.right(), 10);
  EXPECT_LE(client.bottom() - result.bottom(), 60);
  EXPECT_LE(client.bottom() - editor.bottom(), 90);
  EXPECT_LT(editor.bottom(), run.top());
  // Run sits left of STOP, and STOP ends no further right than the editor, so the button row stays
  // under the editor.
  EXPECT_LT(run.right(), stop.left());
  EXPECT_LE(stop.right(), editor.right());
  EXPECT_LT(result.bottom(), form.Label1->y());
  // Label2 must sit between the two buttons, but only while it is shown.
  if (!form.Label2->isHidden()) {
    EXPECT_LT(run.right(), form.Label2->x());
    EXPECT_LT(form.Label2->geometry().right(), stop.left());
  }
  // Buttons never shrink below their minimum size hint.
  EXPECT_GE(run.width(), form.Button1->minimumSizeHint().width());
  EXPECT_GE(stop.width(), form.Button2->minimumSizeHint().width());
}

}  // namespace

TEST_F(MainWindowTest, WindowFitsTheScreenAtItsStartSizeWhereThatFits) {
  struct Case {
    QRect available;
    bool startSize;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1040), true},    // full HD
      {QRect(0, 0, 1024, 728), false},    // 1024 x 768 with a panel
      {QRect(1920, 0, 1280, 680), false}, // a second screen, 1920 x 1080 scaled to 150 %
      {QRect(0, 27, 853, 453), false},    // 1280 x 720 scaled to 150 %, panel at the top
  };
  // At start, before the window manager frames the window, room is left for a frame.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Before showing, the window already lies inside the primary screen and below its top, so a
  // title bar added by the window manager still fits.
  EXPECT_TRUE(screen.contains(form->geometry()));
  EXPECT_GT(form->geometry().top(), screen.top());
  form->show();
  // The full-HD work area must keep the 1251x650 start size. The smaller areas, including one
  // offset to a second screen at x 1920 and one below a panel at y 27, need only hold the framed
  // window and keep the layout rules.
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.available.width()).arg(c.available.height()).toStdString());
    form->PlaceOnScreen(c.available);
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.available.contains(form->frameGeometry()));
    if (c.startSize) {
      EXPECT_EQ(form->centralWidget()->size(), QSize(1251, 650));
    }
    ExpectLaidOut(*form);
  }
}

TEST_F(MainWindowTest, EditorAndResultPaneFollowTheWindowsSize) {
  form->show();
  const int menu = form->menuBar()->height();
  for (const QSize client : {QSize(1900, 1000), QSize(1251, 650), QSize(800, 500), QSize(300, 200)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(client.width()).arg(client.height()).toStdString());
    // The window's height includes the menu bar, so that height is added to get the asked-for
    // client size.
    form->resize(client + QSize(0, menu));
    QCoreApplication::processEvents();
    const QSize shown = form->centralWidget()->size();
    // A size below the central widget's minimum is raised to it. So 300x200 ends at the minimum in
    // each dimension where it falls short.
    EXPECT_EQ(shown, client.expandedTo(form->centralWidget()->minimumSize()));
    ExpectLaidOut(*form);
  }
  form->resize(QSize(1900, 1000 + menu));
  QCoreApplication::processEvents();
  // At 1900x1000, the editor and pane have grown well beyond their start sizes of 577, 619 and 561
  // px.
  EXPECT_GT(form->SynEdit1->width(), 577 + 250);
  EXPECT_GT(form->Memo1->width(), 619 + 250);
  EXPECT_GT(form->SynEdit1->height(), 561 + 300);
  // At start size, 532 + 60 = 561 + 31 = 592. So the pane stays 29 px shorter than the editor at
  // every size, which is the room taken by the strip.
  EXPECT_EQ(form->Memo1->height() + 60, form->SynEdit1->height() + 31);  // and the strip under it
}

TEST_F(MainWindowTest, SelectedTextStaysReadable) {
  form->show();
  form->SetEditorLines({u"begin", u"  showMessage('hello world');", u"end."});
  form->SynEdit1->setFocus();
  form->SynEdit1->setSelection(1, 2, 1, 29);
  QCoreApplication::processEvents();
  const QImage image = form->SynEdit1->viewport()->grab().toImage();
  // The selected characters but the last, whose right edge has the caret.
  auto point = [&](int index) {
    // SCI_POINTXFROMPOSITION and SCI_POINTYFROMPOSITION give the pixel of a document position
    // inside the viewport.
    const long position = form->SynEdit1->positionFromLineIndex(1, index);
    return QPoint(static_cast<int>(form->SynEdit1->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, position)),
                  static_cast<int>(form->SynEdit1->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, position)));
  };
  const int lineHeight = static_cast<int>(form->SynEdit1->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 1UL));
  // The box runs from the left edge of character 2 to 1 px before character 28, one text line
  // high. This excludes the final ';', which has the caret at its right edge.
  const QRect selected(point(2), QPoint(point(28).x() - 1, point(2).y() + lineHeight - 1));
  ASSERT_TRUE(image.rect().contains(selected));
  // The selection's colour is the most common one; the text must stand out from it.
  QHash<QRgb, int> counts;
  for (int y = selected.top(); y <= selected.bottom(); ++y)
    for (int x = selected.left(); x <= selected.right(); ++x) ++counts[image.pixel(x, y)];
  // The most frequent colour in the box is taken as the selection background.
  QRgb background = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > counts.value(background)) background = it.key();
  int text = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (std::abs(qGray(it.key()) - qGray(background)) > 80) text += it.value();
  // At least a twentieth of the box's pixels must be such text pixels.
  EXPECT_GT(text, selected.width() * selected.height() / 20);
}

// The cases check the following: a line after begin, repeat, then, else or of is indented one
// step; a line starting with end, until or else moves back a step; an empty line keeps its indent;
// 'endless', 'end' inside a string, and a comment after begin are not taken as keywords; and "End"
// closes a block just like "end".
TEST_F(MainWindowTest, TypingIndentsByTwoSpacesAndMovesClosingWordsBack) {
  struct Case {
    const char* typed;  // \n is Enter
    const char* text;
  };
  const Case cases[] = {
      {"begin\nx;\nend;", "begin\n  x;\nend;"},
      {"repeat\nx;\nuntil x;", "repeat\n  x;\nuntil x;"},
      {"if a then\nb\nelse\nc;", "if a then\n  b\nelse\n  c;"},
      {"begin\nif a then begin\nb;\nend\nelse\nc;\nend.",
       "begin\n  if a then begin\n    b;\n  end\n  else\n    c;\nend."},
      {"case n of\n1: x;\nend;", "case n of\n  1: x;\nend;"},
      {"begin\nrepeat\nx;\n\nuntil y;\nend.", "begin\n  repeat\n    x;\n    \n  until y;\nend."},
      {"begin\nx;\nendless := 1;", "begin\n  x;\n  endless := 1;"},
      {"begin // start\nx := 'end';\nEnd;", "begin // start\n  x := 'end';\nEnd;"},
  };
  form->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    form->SetEditorLines({u""});
    form->SynEdit1->setFocus();
    const QStringList lines = QString::fromUtf8(c.typed).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // Enter is pressed before typing each line. The typed lines have no leading spaces, so every
      // indent in the result comes from the editor.
      if (i > 0) QTest::keyClick(form->SynEdit1, Qt::Key_Return);
      QTest::keyClicks(form->SynEdit1, lines[i]);
    }
    EXPECT_EQ(form->SynEdit1->text(), QString::fromUtf8(c.text));
  }
  // Tab indents by a step of spaces too.
  form->SetEditorLines({u"x;"});
  QTest::keyClick(form->SynEdit1, Qt::Key_Tab);
  EXPECT_EQ(form->SynEdit1->text(), QStringLiteral("  x;"));
}

TEST_F(MainWindowTest, FichierMenuListsItsCommandsInOrder) {
  // Fichier, then Édition; the menus after them have tests of their own.
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_GE(menus.size(), 2);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("&Fichier"));
  EXPECT_EQ(menus[1]->text(), QStringLiteral("&Édition"));
  QStringList texts, keys;
  for (QAction* action : menus[0]->menu()->actions()) {
    texts << action->text();
    keys << action->shortcut().toString(QKeySequence::PortableText);
  }
  // The empty text is a separator before the recent-files submenu.
  EXPECT_EQ(texts, QStringList({"Nouveau", "Ouvrir", "Enregistrer", "Enregistrer sous", "Intégrer un fichier dans le code",
                                "Intégrer un dossier dans le code", "Intégrer le nom d'un fichier dans le code", "",
                                "Fichiers récents"}));
  // Only the first four commands have shortcuts.
  EXPECT_EQ(keys, QStringList({"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+Shift+S", "", "", "", "", ""}));
}

TEST_F(MainWindowTest, MenuOpensFromTheKeyboard) {
  form->show();
  // The window is made active so that the menu keys reach it.
  QApplication::setActiveWindow(form.get());
  for (const QKeyCombination key : {QKeyCombination(Qt::Key_F10), QKeyCombination(Qt::AltModifier, Qt::Key_F)}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    form->SynEdit1->setFocus();
    QTest::keyClick(form->SynEdit1, key.key(), key.keyboardModifiers());
    EXPECT_TRUE(form->Fichier1->isVisible());
    EXPECT_EQ(form->menuBar()->activeAction(), form->Fichier1->menuAction());
    // Closing the menu and clearing the bar's active action returns each key press to the same
    // starting state.
    form->Fichier1->hide();
    form->menuBar()->setActiveAction(nullptr);
  }
}

TEST_F(MainWindowTest, F9RunsAndCtrlF2Stops) {
  // Finds the window's action whose shortcut matches the given key, or returns null.
  auto shortcut = [&](const QString& key) -> QAction* {
    for (QAction* action : form->actions())
      if (action->shortcut() == QKeySequence(key)) return action;
    return nullptr;
  };
  QAction* run = shortcut(QStringLiteral("F9"));
  QAction* stop = shortcut(QStringLiteral("Ctrl+F2"));
  ASSERT_NE(run, nullptr);
  ASSERT_NE(stop, nullptr);
  arret = false;
  stop->trigger();
  EXPECT_TRUE(arret);
  // Running clears the stop flag set just before, so a run after a stop is not ended at once. It
  // then starts compiling.
  run->trigger();
  EXPECT_FALSE(arret);
  EXPECT_EQ(ResultLines().value(0), QStringLiteral("Compiling"));
}

TEST(FileListWindow, ShowsTheCollectedFilesEachTimeItIsShown) {
  TForm2 form2;
  EXPECT_EQ(form2.windowTitle(), QStringLiteral("Melodrift - Fichiers"));
  EXPECT_EQ(form2.size(), QSize(1058, 807));
  EXPECT_TRUE(form2.Memo1->isReadOnly());
  EXPECT_EQ(form2.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form2.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Order and duplicates are kept exactly as collected.
  fichiers = {u"/music/b.mp3", u"/music/a.mp3", u"/music/b.mp3"};
  form2.show();
  EXPECT_EQ(form2.Memo1->toPlainText(), QStringLiteral("/music/b.mp3\n/music/a.mp3\n/music/b.mp3"));
  EXPECT_EQ(form2.Memo1->geometry(), form2.rect());
  form2.hide();
  // Showing the window again rebuilds the text from the current list.
  fichiers = {u"/music/c.mp3"};
  form2.show();
  EXPECT_EQ(form2.Memo1->toPlainText(), QStringLiteral("/music/c.mp3"));
  form2.hide();
  fichiers.clear();
}

TEST(ShellState, StartUpMasksFloatingPointExceptionsAndEmptiesTheSharedState) {
  // Traps on division by zero and on invalid operations are switched on, and the shared state is
  // filled, so that ShellInitialize has something to undo.
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  fichiers = {u"a"};
  fichier = u"/x.drift";
  pwd = u"/music";
  arret = true;
  ShellInitialize();
  // ShellInitialize must leave no floating-point exception enabled.
  EXPECT_EQ(fegetexcept(), 0);
  // volatile makes the divisions happen at run time, under the current floating-point environment.
  // With traps masked, 1/0 gives infinity and 0/0 gives NaN.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
  EXPECT_TRUE(fichiers.empty());
  EXPECT_TRUE(fichier.empty());
  EXPECT_TRUE(pwd.empty());
  EXPECT_FALSE(arret);
}
