// "Nouveau", "Ouvrir", "Enregistrer", "Enregistrer sous", the question before unsaved edits are
// discarded, and the three insert commands.
#include <Qsci/qsciscintilla.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QTest>
#include <csignal>

#include "app_fixture.h"
#include "run_drift.h"

namespace {

// fromStdString reads the path's bytes as UTF-8.
QString Q(const std::string& path) { return QString::fromStdString(path); }

// File modes bind only users without root rights: under root the test acts as "nobody" for
// as long as this object lives.
class WithoutRootRights {
 public:
  // Only a root process switches; the group is dropped first because after the root user id is
  // given up setegid is no longer allowed, and active_ is true only if both calls succeed.
  WithoutRootRights() {
    if (geteuid() != 0) return;
    active_ = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
  }
  // The root user id comes back first, since only then may the group be set back.
  ~WithoutRootRights() {
    if (!active_) return;
    [[maybe_unused]] const int u = seteuid(0);
    [[maybe_unused]] const int g = setegid(0);
  }
  // True both when the test never ran as root and when the switch worked.
  bool ok() const { return geteuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_ = false;
};

// A file's exact bytes and the lines the editor must show for them.
struct RoundTrip {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> lines;
};

}  // namespace

// Each file is opened, overwritten on disk, then saved, and must come back byte for byte: the
// encoding, byte-order mark and every line break found on open are what save writes, mixed breaks
// included, and a trailing break shows as an empty last line.
TEST_F(MainWindowTest, OpenThenSaveKeepsEncodingMarkAndLineBreaks) {
  const RoundTrip cases[] = {
      {"utf8", "program \xC3\xA9t\xC3\xA9;\r\nbegin\r\nend.", {u"program été;", u"begin", u"end."}},
      {"utf8-bom", "\xEF\xBB\xBFx:='\xE2\x82\xAC';\nend.\n", {u"x:='€';", u"end.", u""}},
      {"utf16le", std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10), {u"a", u"é"}},
      {"utf16be", std::string("\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00", 10), {u"a", u"\U0001F600"}},
      {"windows-1252", "caf\xE9\r\n\x80", {u"café", u"€"}},
      {"cr", "a\rb\r\rc", {u"a", u"b", u"", u"c"}},
      {"lf", "a\nb\n", {u"a", u"b", u""}},
      {"line-separator", "a\xE2\x80\xA8" "b\xE2\x80\xA8", {u"a", u"b", u""}},
      {"mixed-breaks", "a\rb\nc\r\n", {u"a", u"b", u"c", u""}},
      {"utf8-stray-byte", "'\xC3\xA9' \xFF", {u"'\u00C3\u00A9' \u00FF"}},
      {"undefined-1252", "\x81\x8D\x8F\x90\x9D", {u"\u0081\u008D\u008F\u0090\u009D"}},
  };
  TempDir dir;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".drift", c.bytes);
    dialogs->scripts.push_back(Q(path));
    form->Ouvrir2Click();
    EXPECT_EQ(form->EditorLines(), c.lines);
    EXPECT_EQ(fichier, Q(path).toStdU16String());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - %1.drift").arg(QString::fromLatin1(c.name)));
    // The overwrite proves Enregistrer writes the file again instead of leaving it as it was.
    dir.Write(std::string(c.name) + ".drift", "overwritten");
    form->Enregistrer1Click();
    EXPECT_EQ(ReadFileBytes(path), c.bytes);
  }
  // The fake's `asked` counter must have grown once per case.
  EXPECT_EQ(dialogs->asked, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(MainWindowTest, NewScriptIsSavedAsUtf8WithCrLf) {
  TempDir dir;
  form->SetEditorLines({u"// café €", u"// \u4E2D"});
  form->Enregistrer1Click();  // cancelled: nothing written, still no file
  EXPECT_TRUE(fichier.empty());
  const std::string path = dir.path() + "/new.drift";
  dialogs->saves.push_back(Q(path));
  form->Enregistrer1Click();
  // A new script goes out as UTF-8 with CRLF between lines and no break after the last one.
  EXPECT_EQ(ReadFileBytes(path), "// caf\xC3\xA9 \xE2\x82\xAC\r\n// \xE4\xB8\xAD");
  EXPECT_EQ(fichier, Q(path).toStdU16String());

  dialogs->scripts.push_back(Q(path));
  form->Ouvrir2Click();
  EXPECT_EQ(form->EditorLines(), (std::vector<std::u16string>{u"// café €", u"// \u4E2D"}));

  // "Enregistrer sous" always asks, and the new path becomes the script's file.
  const std::string other = dir.path() + "/other.drift";
  dialogs->saves.push_back(Q(other));
  form->Enregistrersous1Click();
  // Enregistrer sous writes the same bytes as the earlier save.
  EXPECT_EQ(ReadFileBytes(other), ReadFileBytes(path));
  EXPECT_EQ(fichier, Q(other).toStdU16String());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - other.drift"));
}

TEST_F(MainWindowTest, UnreadableFileChangesNothing) {
  TempDir dir;
  const std::vector<std::u16string> before = form->EditorLines();
  dialogs->scripts.push_back(Q(dir.path() + "/missing.drift"));
  form->Ouvrir2Click();
  ASSERT_EQ(dialogs->errors.size(), 1);
  EXPECT_TRUE(dialogs->errors[0].contains(QStringLiteral("missing.drift")));
  EXPECT_EQ(form->EditorLines(), before);
  EXPECT_TRUE(fichier.empty());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift"));

  // The queue of paths is empty now, which the fake answers as a cancelled dialog: no second
  // error.
  form->Ouvrir2Click();  // cancelled
  EXPECT_EQ(dialogs->errors.size(), 1);
  EXPECT_EQ(form->EditorLines(), before);
}

TEST_F(MainWindowTest, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.Write("keep.drift", "old\n");
  dialogs->scripts.push_back(Q(path));
  form->Ouvrir2Click();
  // 8192 characters, more than the 1024-byte limit set below.
  form->SetEditorLines({std::u16string(8192, u'x')});

  // The file-size limit makes the write fail part way, whoever runs the test.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write over the limit fail with an error instead of ending the
  // process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  form->Enregistrer1Click();
  // Limit and handler are put back right after the save so the rest of the test writes normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(dialogs->errors.size(), 1);
  // The failed write leaves the old bytes in place, and the editor keeps the unsaved text.
  EXPECT_EQ(ReadFileBytes(path), "old\n");
  EXPECT_EQ(fichier, Q(path).toStdU16String());
  EXPECT_EQ(form->EditorLines(), std::vector<std::u16string>{std::u16string(8192, u'x')});

  // A save to a folder that does not exist leaves the script's file as it was.
  dialogs->saves.push_back(Q(dir.path() + "/no/such/folder/x.drift"));
  form->Enregistrersous1Click();
  EXPECT_EQ(dialogs->errors.size(), 2);
  EXPECT_EQ(fichier, Q(path).toStdU16String());
}

TEST_F(MainWindowTest, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  // A writable folder means only the file's own mode can stop the save.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the folder itself is writable by anyone
  const std::string path = dir.Write("locked.drift", "old\n");
  dialogs->scripts.push_back(Q(path));
  form->Ouvrir2Click();
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  form->SetEditorLines({u"new"});
  {
    // The block scope ends the switch before the checks run.
    WithoutRootRights user;
    ASSERT_TRUE(user.ok());
    form->Enregistrer1Click();
  }
  ASSERT_EQ(dialogs->errors.size(), 1);
  EXPECT_TRUE(dialogs->errors[0].contains(QStringLiteral("Permission denied"))) << dialogs->errors[0].toStdString();
  EXPECT_EQ(ReadFileBytes(path), "old\n");
  EXPECT_EQ(fichier, Q(path).toStdU16String());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The save also leaves the file's mode at read-only.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Each case pairs a command with the fake-dialog queue it reads; the selected X becomes a Pascal
// string literal with each quote doubled, and the name-only command keeps just the last path part,
// so "/m'x/a'b'.mp3" gives 'a''b''.mp3'.
TEST_F(MainWindowTest, InsertCommandsQuoteTheChosenPathForPascal) {
  struct Case {
    void (TForm1::*command)();
    std::deque<QString> FakeDialogs::*answers;
    QString chosen;
    QString inserted;
  };
  const Case cases[] = {
      {&TForm1::Intgrerunfichierdanslecode1Click, &FakeDialogs::files, "/music/song.mp3", "'/music/song.mp3'"},
      {&TForm1::Intgrerunfichierdanslecode1Click, &FakeDialogs::files, "/m/l'été.mp3", "'/m/l''été.mp3'"},
      {&TForm1::Intgrerlenomdunfichierdanslecode1Click, &FakeDialogs::files, "/m/l'été.mp3", "'l''été.mp3'"},
      {&TForm1::Intgrerlenomdunfichierdanslecode1Click, &FakeDialogs::files, "/m'x/a'b'.mp3", "'a''b''.mp3'"},
      {&TForm1::Intgrerundossierdanslecode1Click, &FakeDialogs::folders, "/home/o'neil/Music",
       "'/home/o''neil/Music'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString());
    form->SetEditorLines({u"play(X);"});
    form->SynEdit1->setSelection(0, 5, 0, 6);  // the X
    (dialogs->*c.answers).push_back(c.chosen);
    (form.get()->*c.command)();
    EXPECT_EQ(form->SynEdit1->text(), QStringLiteral("play(%1);").arg(c.inserted));

    (form.get()->*c.command)();  // cancelled
    EXPECT_EQ(form->SynEdit1->text(), QStringLiteral("play(%1);").arg(c.inserted));
  }
  // An empty path becomes a pair of quotes.
  EXPECT_EQ(PascalQuoted(QString()), QStringLiteral("''"));
}

TEST_F(MainWindowTest, FileNamedAtStartIsOpenedAsOuvrirWould) {
  TempDir dir;
  const std::string path = dir.Write("start.drift", "begin\n  showMessage('d\xC3\xA9part');\nend.");
  EXPECT_TRUE(form->OpenScriptFile(Q(path)));
  EXPECT_EQ(form->EditorLines(), (std::vector<std::u16string>{u"begin", u"  showMessage('départ');", u"end."}));
  EXPECT_EQ(fichier, Q(path).toStdU16String());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - start.drift"));
  // OpenScriptFile takes its path directly and uses no dialog.
  EXPECT_EQ(dialogs->asked, 0);

  // A name that is no readable file: reported, the default script stays.
  EXPECT_FALSE(form->OpenScriptFile(Q(dir.path() + "/nope.drift")));
  ASSERT_EQ(dialogs->errors.size(), 1);
  EXPECT_TRUE(dialogs->errors[0].contains(QStringLiteral("nope.drift")));
  EXPECT_EQ(fichier, Q(path).toStdU16String());
}

// Each command on an edited script first asks whether to save; Save writes the file, Discard drops
// the edit, and with Cancel nothing happens.
TEST_F(MainWindowTest, UnsavedEditsAreOfferedForSavingFirst) {
  using Choice = TDialogs::SaveChoice;
  enum class Command { Nouveau, Ouvrir, Close };
  struct Case {
    const char* name;
    Command command;
    Choice choice;
    bool proceeds;
  };
  const Case cases[] = {
      {"ouvrir, save", Command::Ouvrir, Choice::Save, true},
      {"ouvrir, discard", Command::Ouvrir, Choice::Discard, true},
      {"ouvrir, cancel", Command::Ouvrir, Choice::Cancel, false},
      {"nouveau, save", Command::Nouveau, Choice::Save, true},
      {"nouveau, discard", Command::Nouveau, Choice::Discard, true},
      {"nouveau, cancel", Command::Nouveau, Choice::Cancel, false},
      {"close, save", Command::Close, Choice::Save, true},
      {"close, discard", Command::Close, Choice::Discard, true},
      {"close, cancel", Command::Close, Choice::Cancel, false},
  };
  TempDir dir;
  const std::string other = dir.Write("other.drift", "program other;\nbegin\nend.");
  const std::vector<std::u16string> defaultScript = form->EditorLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten each round so every case starts from the same file; " x" is typed at index 5,
    // right after "begin".
    const std::string path = dir.Write("edited.drift", "begin\nend.");
    form->show();
    ASSERT_TRUE(form->OpenScriptFile(Q(path)));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - edited.drift"));
    form->SynEdit1->setCursorPosition(0, 5);
    QTest::keyClicks(form->SynEdit1, QStringLiteral(" x"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - edited.drift*"));

    // One save answer and one path are queued, and the counters reset, so the checks see only this
    // command.
    dialogs->saveChoices = {c.choice};
    dialogs->saveQuestions.clear();
    dialogs->scripts = {Q(other)};
    dialogs->asked = 0;
    switch (c.command) {
      case Command::Nouveau: form->Nouveau1->trigger(); break;
      case Command::Ouvrir: form->Ouvrir2->trigger(); break;
      case Command::Close: form->close(); break;
    }
    EXPECT_EQ(dialogs->saveQuestions, QStringList({"Melodrift - edited.drift"}));
    EXPECT_EQ(ReadFileBytes(path), c.choice == Choice::Save ? "begin x\nend." : "begin\nend.");
    if (!c.proceeds) {
      EXPECT_EQ(form->EditorLines(), (std::vector<std::u16string>{u"begin x", u"end."}));
      EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - edited.drift*"));
      EXPECT_TRUE(form->isVisible());
      // With Cancel, Ouvrir never reaches its file dialog.
      EXPECT_EQ(dialogs->asked, 0);
      continue;
    }
    switch (c.command) {
      case Command::Nouveau:
        EXPECT_EQ(form->EditorLines(), defaultScript);
        EXPECT_TRUE(fichier.empty());
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift"));
        break;
      case Command::Ouvrir:
        EXPECT_EQ(form->EditorLines(), (std::vector<std::u16string>{u"program other;", u"begin", u"end."}));
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - other.drift"));
        break;
      case Command::Close: EXPECT_FALSE(form->isVisible()); break;
    }
  }

  // A script never saved: "Enregistrer" asks where; cancelling that keeps the window open.
  form->show();
  // The loop ends on "close, cancel", leaving an unsaved edit; Discard answers the question
  // Nouveau asks about it.
  dialogs->saveChoices = {Choice::Discard};  // the last case's edit
  form->Nouveau1->trigger();
  QTest::keyClicks(form->SynEdit1, QStringLiteral("//"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift*"));
  dialogs->saveChoices = {Choice::Save};
  // The script has no file and no save path is queued, so the save dialog is cancelled and the
  // window stays.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  const std::string saved = dir.path() + "/saved.drift";
  dialogs->saveChoices = {Choice::Save};
  dialogs->saves = {Q(saved)};
  EXPECT_TRUE(form->close());
  EXPECT_EQ(fichier, Q(saved).toStdU16String());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Melodrift - saved.drift"));
  EXPECT_EQ(ReadFileBytes(saved).substr(0, 2), "//");
}

TEST(SaveChangesBox, AnswersEnregistrerNePasEnregistrerOrAnnuler) {
  using Choice = TDialogs::SaveChoice;
  struct Case {
    QString click;  // empty: Escape
    Choice choice;
  };
  const Case cases[] = {{"Enregistrer", Choice::Save},
                        {"Ne pas enregistrer", Choice::Discard},
                        {"Annuler", Choice::Cancel},
                        {"", Choice::Cancel}};
  // Builds the real Qt dialogs, not the fake, so the message box itself is checked; Escape must
  // count as Annuler.
  const std::unique_ptr<TDialogs> dialogs = MakeQtDialogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click.toStdString());
    QString text, title;
    QStringList buttons;
    // Runs when the box opens: records its text, title and buttons, then clicks the named button
    // or presses Escape.
    WhenDialogOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      text = box->text();
      title = box->windowTitle();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      if (c.click.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
      }
      for (QAbstractButton* b : box->buttons())
        if (b->text() == c.click) b->click();
    });
    EXPECT_EQ(dialogs->AskSaveChanges(nullptr, QStringLiteral("Melodrift - a.drift")), c.choice);
    EXPECT_EQ(text, QStringLiteral("Enregistrer les modifications ?"));
    EXPECT_EQ(title, QStringLiteral("Melodrift - a.drift"));
    // Sorted because the box may order its buttons by platform style.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Annuler", "Enregistrer", "Ne pas enregistrer"}));
  }
}
