// Text beyond ASCII in the window: what "Ouvrir" refuses, the question before a Windows-1252
// script is saved as UTF-8, and file names that are not UTF-8.
#include <sys/stat.h>

#include <QPlainTextEdit>
#include <algorithm>
#include <cstdio>

#include "Unit2.h"
#include "app_fixture.h"
#include "audio_fixture.h"
#include "run_drift.h"

namespace {

QString Q(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

TEST_F(MainWindowTest, FileThatCannotBeShownFaithfullyIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() + "/pipe.drift").c_str(), 0600), 0);
  const struct {
    std::string path;
    QString why;
  } cases[] = {
      {dir.Write("nul.drift", std::string("begin\0end.", 10)), "not a text file"},
      {dir.Write("utf16.drift", std::string("b\0e\0g\0i\0n\0", 10)), "a UTF-16 file needs a byte-order mark"},
      {dir.path() + "/pipe.drift", "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  const std::vector<std::u16string> before = form->EditorLines();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    dialogs->errors.clear();
    dialogs->scripts.push_back(Q(c.path));
    form->Ouvrir2Click();
    ASSERT_EQ(dialogs->errors.size(), 1);
    EXPECT_TRUE(dialogs->errors[0].contains(Q(c.path)) && dialogs->errors[0].contains(c.why)) << dialogs->errors[0].toStdString();
    EXPECT_EQ(form->EditorLines(), before);
    EXPECT_TRUE(fichier.empty());
  }
}

TEST_F(MainWindowTest, Windows1252ScriptIsSavedAsUtf8OnlyWhenTheUserAgrees) {
  TempDir dir;
  const std::string path = dir.Write("old.drift", "// caf\xE9\r\nend.");
  dialogs->scripts.push_back(Q(path));
  form->Ouvrir2Click();
  ASSERT_EQ(form->EditorLines(), (std::vector<std::u16string>{u"// café", u"end."}));

  // What Windows-1252 stores is saved in it, without a question.
  form->SetEditorLines({u"// café €", u"end."});
  form->Enregistrer1Click();
  EXPECT_EQ(ReadFileBytes(path), "// caf\xE9 \x80\r\nend.");
  EXPECT_TRUE(dialogs->utf8Questions.isEmpty());

  // An arrow it cannot store: the user is asked; "no" saves nothing.
  form->SetEditorLines({u"// café → 日本", u"end."});
  form->Enregistrer1Click();
  EXPECT_EQ(dialogs->utf8Questions, QStringList({"old.drift"}));
  EXPECT_EQ(ReadFileBytes(path), "// caf\xE9 \x80\r\nend.");
  dialogs->utf8Answers.push_back(true);
  form->Enregistrer1Click();
  EXPECT_EQ(ReadFileBytes(path), "// caf\xC3\xA9 \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\r\nend.");
  EXPECT_EQ(dialogs->utf8Questions.size(), 2);

  // From then on the script is UTF-8: no more questions.
  form->Enregistrer1Click();
  EXPECT_EQ(dialogs->utf8Questions.size(), 2);
  EXPECT_TRUE(dialogs->errors.isEmpty());
}

// A folder of real mp3 files named in Japanese and in Latin-1 (not UTF-8): the window's script
// lists them, plays every one and shows the names readably, also in the file-list window.
TEST_F(MainWindowTest, FilesWithNonLatinAndLatin1NamesPlayFromTheWindow) {
  TempDir dir;
  const std::string music = dir.path();
  ASSERT_TRUE(MakeMp3(music + "/tone.mp3", 0.2));
  ASSERT_EQ(std::rename((music + "/tone.mp3").c_str(), (music + "/caf\xE9.mp3").c_str()), 0);
  ASSERT_TRUE(MakeMp3(music + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3", 0.2));
  const std::u16string folder = QString::fromStdString(music).toStdU16String();
  const QStringList lines = RunScript({u"var i: Integer;", u"begin",
                                       u"  listFiles(false, false, true, '" + folder + u"', '*.mp3', false);",
                                       u"  for i := 0 to getFilesCount - 1 do begin",
                                       u"    play(getFile(i));", u"    showMessage(getFile(i));", u"  end;",
                                       u"  play('" + folder + u"/日本語.mp3');", u"end."});
  EXPECT_EQ(lines, QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  std::vector<std::string> log = ui->log;
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"ShowMessage " + music + "/caf\xC3\xA9.mp3",
                                           "ShowMessage " + music + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3"}));
  form->Form2->FormActivate();
  EXPECT_TRUE(form->Form2->Memo1->toPlainText().contains(QStringLiteral("/café.mp3")));
}
