// The question before a Windows-1252 script is saved as UTF-8.
#include "app_fixture.h"
#include "run_drift.h"

namespace {

QString Q(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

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
