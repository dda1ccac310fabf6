// The windows as the user first sees them: default script, captions, layout, menu, keys.
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <cfenv>
#include <cmath>

#include "NowPlaying.h"
#include "Unit2.h"
#include "app_fixture.h"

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
  EXPECT_EQ(form->EditorLines().size(), 11u);
  EXPECT_FALSE(form->SynEdit1->isUndoAvailable());
}

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsAndPlaces) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift"));
  EXPECT_EQ(form->centralWidget()->size(), QSize(1251, 650));
  EXPECT_EQ(form->SynEdit1->geometry(), QRect(24, 16, 577, 561));
  EXPECT_EQ(form->Button1->text(), QStringLiteral("Exécuter"));
  EXPECT_EQ(form->Button1->geometry(), QRect(24, 583, 153, 59));
  EXPECT_EQ(form->Button2->text(), QStringLiteral("STOP !"));
  EXPECT_EQ(form->Button2->geometry(), QRect(408, 583, 193, 59));
  EXPECT_EQ(form->Memo1->geometry(), QRect(624, 16, 619, 532));
  EXPECT_EQ(form->NowPlaying1->geometry(), QRect(624, 552, 619, 56));  // the strip under it
  EXPECT_FALSE(form->Memo1->isReadOnly());
  EXPECT_EQ(form->Label2->text(), QStringLiteral("Code Pascal Melodrift"));
  EXPECT_EQ(form->Label2->pos(), QPoint(200, 583));
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Résultat"));
  EXPECT_EQ(form->Label1->pos(), QPoint(1024, 614));
  EXPECT_EQ(form->SynEdit1->folding(), QsciScintilla::NoFoldStyle);
  const QFontMetrics code(form->SynEdit1->lexer()->defaultFont());
  EXPECT_EQ(code.horizontalAdvance(QLatin1Char('i')), code.horizontalAdvance(QLatin1Char('W')));
}

TEST_F(MainWindowTest, FichierMenuListsItsCommandsInOrder) {
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("Fichier"));
  QStringList texts, keys;
  for (QAction* action : menus[0]->menu()->actions()) {
    texts << action->text();
    keys << action->shortcut().toString(QKeySequence::PortableText);
  }
  EXPECT_EQ(texts, QStringList({"Ouvrir", "Enregistrer", "Enregistrer sous", "Intégrer un fichier dans le code",
                                "Intégrer un dossier dans le code", "Intégrer le nom d'un fichier dans le code"}));
  EXPECT_EQ(keys, QStringList({"Ctrl+O", "Ctrl+S", "", "", "", ""}));
}

TEST_F(MainWindowTest, F9RunsAndCtrlF2Stops) {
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

  fichiers = {u"/music/b.mp3", u"/music/a.mp3", u"/music/b.mp3"};
  form2.show();
  EXPECT_EQ(form2.Memo1->toPlainText(), QStringLiteral("/music/b.mp3\n/music/a.mp3\n/music/b.mp3"));
  EXPECT_EQ(form2.Memo1->geometry(), form2.rect());
  form2.hide();
  fichiers = {u"/music/c.mp3"};
  form2.show();
  EXPECT_EQ(form2.Memo1->toPlainText(), QStringLiteral("/music/c.mp3"));
  form2.hide();
  fichiers.clear();
}

TEST(ShellState, StartUpMasksFloatingPointExceptionsAndEmptiesTheSharedState) {
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  fichiers = {u"a"};
  fichier = u"/x.drift";
  pwd = u"/music";
  arret = true;
  ShellInitialize();
  EXPECT_EQ(fegetexcept(), 0);
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
  EXPECT_TRUE(fichiers.empty());
  EXPECT_TRUE(fichier.empty());
  EXPECT_TRUE(pwd.empty());
  EXPECT_FALSE(arret);
}
