// The window's host UI with its real Qt dialogs, answered the way a user would.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Unit2.h"
#include "app_fixture.h"

namespace {

// One row of the message-box table: the flags given to MessageBox, how the dialog is answered, the
// ID MessageBox must return, and the icon and default button the dialog must show.
struct BoxCase {
  // The hostui MB_ constants or-ed together: a set of buttons, optionally an icon, and optionally
  // the choice of default button.
  uint32_t flags;
  // The button clicked, or NoButton to press Escape.
  QMessageBox::StandardButton click;
  int32_t result;
  QMessageBox::Icon icon;
  QMessageBox::StandardButton defaultButton;
};

}  // namespace

// Each case opens a real QMessageBox. The handler records what the box shows and then answers it.
// With MB_DEFBUTTON2, Ok/Cancel defaults to Cancel and Yes/No defaults to No. The raw button set 3
// with MB_DEFBUTTON3 defaults to its third button, Cancel.
TEST(QtHostUI, MessageBoxShowsTheButtonsIconAndDefaultOfItsFlags) {
  TQtHostUI ui(nullptr, nullptr);
  const BoxCase cases[] = {
      {hostui::MB_OK, QMessageBox::Ok, hostui::IDOK, QMessageBox::NoIcon, QMessageBox::Ok},
      {hostui::MB_OK | hostui::MB_ICONERROR, QMessageBox::NoButton, hostui::IDOK, QMessageBox::Critical,
       QMessageBox::Ok},
      {hostui::MB_YESNO | hostui::MB_ICONQUESTION, QMessageBox::Yes, hostui::IDYES, QMessageBox::Question,
       QMessageBox::Yes},
      {hostui::MB_YESNO | hostui::MB_DEFBUTTON2, QMessageBox::NoButton, hostui::IDNO, QMessageBox::NoIcon,
       QMessageBox::No},
      {hostui::MB_OKCANCEL | hostui::MB_ICONWARNING, QMessageBox::NoButton, hostui::IDCANCEL, QMessageBox::Warning,
       QMessageBox::Ok},
      {hostui::MB_OKCANCEL | hostui::MB_ICONINFORMATION | hostui::MB_DEFBUTTON2, QMessageBox::Ok, hostui::IDOK,
       QMessageBox::Information, QMessageBox::Cancel},
      {3 /* yes, no, cancel */ | hostui::MB_DEFBUTTON3, QMessageBox::NoButton, hostui::IDCANCEL, QMessageBox::NoIcon,
       QMessageBox::Cancel},
  };
  for (const BoxCase& c : cases) {
    // Each failure is labelled with the flags of its case.
    SCOPED_TRACE(c.flags);
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The handler captures by reference, so the values it records can still be read after
    // MessageBox returns.
    WhenDialogOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      text = box->text();
      caption = box->windowTitle();
      icon = box->icon();
      // defaultButton() gives a push button. standardButton() maps it back to the enum so it can
      // be compared with the table.
      defaultButton = box->standardButton(box->defaultButton());
      // Escape answers with the box's escape button. The result column pins it down per button
      // set: IDOK for Ok alone, IDNO for Yes/No, and IDCANCEL when a Cancel button is present.
      if (c.click == QMessageBox::NoButton)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        box->button(c.click)->click();
    });
    // MessageBox stays in the dialog until the handler answers, so every recorded value is set
    // before the checks below run.
    EXPECT_EQ(ui.MessageBox(u"Encore ?", u"Quiz", c.flags), c.result);
    EXPECT_EQ(text, QStringLiteral("Encore ?"));
    EXPECT_EQ(caption, QStringLiteral("Quiz"));
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(defaultButton, c.defaultButton);
  }
}

TEST(QtHostUI, InputBoxAnswersTheTextOrTheDefaultWhenCancelled) {
  TQtHostUI ui(nullptr, nullptr);
  QString prompt, title, shown;
  WhenDialogOpens([&](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    prompt = dialog->labelText();
    shown = dialog->textValue();
    // The non-ASCII character checks that the answer survives the conversion from QString back to
    // the returned string.
    dialog->setTextValue(QStringLiteral("Zo\u00e9"));
    dialog->accept();
  });
  EXPECT_EQ(ui.InputBox(u"Bonjour", u"Votre nom ?", u"anonyme"), u"Zo\u00e9");
  EXPECT_EQ(title, QStringLiteral("Bonjour"));
  EXPECT_EQ(prompt, QStringLiteral("Votre nom ?"));
  EXPECT_EQ(shown, QStringLiteral("anonyme"));

  // The second round types text into the dialog and then presses Escape. InputBox must drop the
  // typed text and return the default "anonyme".
  WhenDialogOpens([](QWidget* w) {
    qobject_cast<QInputDialog*>(w)->setTextValue(QStringLiteral("typed, then cancelled"));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_EQ(ui.InputBox(u"Bonjour", u"Votre nom ?", u"anonyme"), u"anonyme");
}

TEST(QtHostUI, ShowFilesShowsTheFileListWithTheCollectedFilesUntilItIsClosed) {
  TForm2 form2;
  TQtHostUI ui(nullptr, &form2);
  // TForm2 reads the shared fichiers when shown. The list is cleared at the end so later tests
  // start from an empty list.
  fichiers = {u"/m/a.mp3", u"/m/b.mp3"};
  QString listed;
  bool shown = false;
  WhenDialogOpens([&](QWidget* w) {
    shown = w == &form2;
    listed = form2.Memo1->toPlainText();
    form2.close();
  });
  // ShowFiles shows the TForm2 given to the constructor and returns only after the handler has
  // closed it.
  ui.ShowFiles(fichiers);
  EXPECT_TRUE(shown);
  EXPECT_EQ(listed, QStringLiteral("/m/a.mp3\n/m/b.mp3"));
  fichiers.clear();
}

TEST(QtHostUI, SleepKeepsProcessingEventsAndEndsEarlyOnAStop) {
  TQtHostUI ui(nullptr, nullptr);
  arret = false;
  bool ticked = false;
  // The 50 ms timer can fire only if Sleep keeps running the event loop while it waits.
  QTimer::singleShot(50, [&] { ticked = true; });
  // At 100 ms a stop is requested and WakeUp is called, which must end the 5 s Sleep early.
  QTimer::singleShot(100, [] {
    arret = true;
    TQtHostUI::WakeUp();
  });
  QElapsedTimer clock;
  clock.start();
  ui.Sleep(5000);
  EXPECT_TRUE(ticked);
  // A 1000 ms bound tolerates a slow machine and still stays far below the 5000 ms asked for.
  EXPECT_LT(clock.elapsed(), 1000);
  // A stop already requested: no wait at all.
  clock.restart();
  ui.Sleep(5000);
  EXPECT_LT(clock.elapsed(), 100);
  // Resets the shared stop flag so later tests do not start stopped.
  arret = false;
}

// A script waiting in one of its dialogs: STOP, Ctrl+F2 and closing the window each close the
// dialog and end the script.
TEST_F(MainWindowTest, StopClosesTheScriptsOpenDialogAndEndsTheScript) {
  enum class Way { Button, Keys, CloseWindow };
  struct Case {
    const char16_t* call;
    Way way;
  };
  const Case cases[] = {
      {u"showMessage('encore')", Way::Button},
      {u"if MessageBox('Encore ?', 'Boucle', MB_YESNO) = IDYES then s := 'oui'", Way::Keys},
      {u"s := inputBox('Boucle', 'Encore ?', '')", Way::CloseWindow},
      {u"s := getFolderPath", Way::Button},
      {u"showFiles", Way::Keys},
      {u"MessageBox('Encore', 'Boucle', MB_OK or MB_SYSTEMMODAL)", Way::CloseWindow},
  };
  // Real Qt dialogs, parented to the window and using Form2 as the file list, so that OpenDialog
  // can find them as widgets.
  form->ReplaceHostUI(std::make_unique<TQtHostUI>(form.get(), form->Form2));
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.call).toStdString());
    form->show();
    // The first dialog gets the stop; any dialog after it means the script went on.
    int dialogs = 0;
    bool closedByStop = false;
    QTimer poll;
    // The poll runs every 10 ms. A tick that finds a dialog counts it, sends the stop if it is the
    // first one, and rejects it if it is still open. A failed stop therefore shows up as a count
    // above one rather than as a hang.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QDialog* dialog = OpenDialog();
      if (!dialog) return;
      if (++dialogs == 1) {
        switch (c.way) {
          case Way::Button: QTest::mouseClick(form->Button2, Qt::LeftButton); break;
          case Way::Keys:
            // As the user's keys reach it: the dialog is the active window (activation is
            // asynchronous, and an application-wide shortcut needs one).
            QApplication::setActiveWindow(dialog);
            QTest::keyClick(dialog, Qt::Key_F2, Qt::ControlModifier);
            break;
          case Way::CloseWindow: form->close(); break;
        }
        // The check is read right after the stop, with no further event processing, so the stop
        // itself must have hidden the dialog.
        closedByStop = !dialog->isVisible();
      }
      // Rejecting any dialog that is still open lets the three-pass loop finish even when the stop
      // did not close it.
      if (dialog->isVisible()) dialog->reject();
    });
    poll.start(10);
    // The call sits in a loop of three. If the stop is honoured, only the first dialog opens, and
    // the run still ends "Successfully executed": a stop is not reported as an error.
    const QStringList lines = RunScript({u"program loop;", u"var s: string; n: Integer;", u"begin", u"  s := '';",
                                         u"  for n := 1 to 3 do", std::u16string(u"    ") + c.call + u";", u"end."});
    poll.stop();
    EXPECT_EQ(lines, QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(closedByStop);
    EXPECT_TRUE(arret);
    // Only closing the window leaves it hidden.
    EXPECT_EQ(form->isVisible(), c.way != Way::CloseWindow);
  }
}
