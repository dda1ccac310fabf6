// What "Ouvrir" refuses, and the question before a Windows-1252 script is saved as UTF-8.
#include <sys/stat.h>

#include "app_fixture.h"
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
