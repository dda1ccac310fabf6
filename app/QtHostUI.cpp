#include "QtHostUI.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "ShellState.h"
#include "Unit2.h"
#include "codepage.h"

namespace {

// Script text as people should see it (file-name bytes that are not UTF-8 included).
QString Q(const std::u16string& s) { return QString::fromStdU16String(codepage::Readable(s)); }

// The event loop of the Sleep in progress, so a stop request can end it.
QEventLoop* gSleeping = nullptr;
// The script's dialog now open, so a stop request can close it.
QDialog* gScriptDialog = nullptr;

// Shows a script's dialog over the main window and waits for its answer. The dialog blocks no
// window: "STOP !", Ctrl+F2 and closing the main window stay usable while the script waits in
// it, and a stop request (WakeUp) closes it as if cancelled. Returns the dialog's result.
int RunScriptDialog(QDialog& dialog) {
  dialog.setWindowModality(Qt::NonModal);
  dialog.setResult(QDialog::Rejected);
  QEventLoop loop;
  const QMetaObject::Connection done = QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  QDialog* outer = gScriptDialog;
  gScriptDialog = &dialog;
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  loop.exec();
  gScriptDialog = outer;
  QObject::disconnect(done);
  // While the application is quitting, event loops return at once: the dialog ends cancelled.
  if (dialog.isVisible()) dialog.reject();
  return dialog.result();
}
// Set by WakeUp: the Sleep in progress ends without waiting out its time.
bool gWoken = false;

// Further button sets and results a script may pass or compare, beyond the named constants.
constexpr uint32_t kAbortRetryIgnore = 2, kYesNoCancel = 3, kRetryCancel = 5;
constexpr int32_t kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5;

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int32_t id;
};

std::vector<ButtonSpec> ButtonsOf(uint32_t type) {
  switch (type) {
    case hostui::MB_OKCANCEL: return {{QMessageBox::Ok, hostui::IDOK}, {QMessageBox::Cancel, hostui::IDCANCEL}};
    case kAbortRetryIgnore:
      return {{QMessageBox::Abort, kIdAbort}, {QMessageBox::Retry, kIdRetry}, {QMessageBox::Ignore, kIdIgnore}};
    case kYesNoCancel:
      return {{QMessageBox::Yes, hostui::IDYES}, {QMessageBox::No, hostui::IDNO}, {QMessageBox::Cancel, hostui::IDCANCEL}};
    case hostui::MB_YESNO: return {{QMessageBox::Yes, hostui::IDYES}, {QMessageBox::No, hostui::IDNO}};
    case kRetryCancel: return {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, hostui::IDCANCEL}};
    default: return {{QMessageBox::Ok, hostui::IDOK}};
  }
}

QMessageBox::Icon IconOf(uint32_t flags) {
  switch (flags & hostui::MB_ICONMASK) {
    case hostui::MB_ICONERROR: return QMessageBox::Critical;
    case hostui::MB_ICONQUESTION: return QMessageBox::Question;
    case hostui::MB_ICONWARNING: return QMessageBox::Warning;
    case hostui::MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

TQtHostUI::TQtHostUI(QWidget* owner, TForm2* fileList) : FOwner(owner), FFileList(fileList) {}

int32_t TQtHostUI::MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  QMessageBox box(IconOf(flags), Q(caption), Q(text), QMessageBox::NoButton, FOwner);
  if (flags & hostui::MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  const std::vector<ButtonSpec> buttons = ButtonsOf(flags & hostui::MB_TYPEMASK);
  for (const ButtonSpec& b : buttons) box.addButton(b.button);
  const size_t defIndex = (flags & hostui::MB_DEFMASK) >> 8;
  box.setDefaultButton(buttons[defIndex < buttons.size() ? defIndex : 0].button);
  // Escape and the title bar's close button: Cancel where there is one, else No, else OK.
  for (QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok}) {
    if (QAbstractButton* b = box.button(escape)) {
      box.setEscapeButton(b);
      break;
    }
  }
  RunScriptDialog(box);
  const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
  for (const ButtonSpec& b : buttons)
    if (b.button == pressed) return b.id;
  return buttons.size() == 1 ? hostui::IDOK : hostui::IDCANCEL;
}

void TQtHostUI::ShowMessage(const std::u16string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok, FOwner);
  RunScriptDialog(box);
}

void TQtHostUI::ShowError(const std::u16string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(text), QMessageBox::Ok, FOwner);
  RunScriptDialog(box);
}

std::u16string TQtHostUI::InputBox(const std::u16string& title, const std::u16string& prompt,
                                   const std::u16string& defaultText) {
  QInputDialog dialog(FOwner);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(Q(title));
  dialog.setLabelText(Q(prompt));
  dialog.setTextValue(Q(defaultText));
  if (RunScriptDialog(dialog) != QDialog::Accepted) return defaultText;
  // An unchanged default keeps the bytes that Readable showed differently.
  if (dialog.textValue() == Q(defaultText)) return defaultText;
  return dialog.textValue().toStdU16String();
}

std::u16string TQtHostUI::GetFolderPath() {
  QFileDialog dialog(FOwner, QStringLiteral("Choisir un dossier"), FLastFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (RunScriptDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString folder = dialog.selectedFiles().constFirst();
  if (folder.isEmpty()) return {};
  FLastFolder = folder;
  return QDir::toNativeSeparators(folder).toStdU16String();
}

bool TQtHostUI::MessageBeep(uint32_t) {
  QApplication::beep();
  return true;
}

void TQtHostUI::ShowFiles(const std::vector<std::u16string>&) {
  // The window fills its list from `fichiers` each time it becomes active.
  if (FFileList) RunScriptDialog(*FFileList);
}

void TQtHostUI::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TQtHostUI::Sleep(uint32_t milliseconds) {
  if (arret) return;
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(milliseconds), &loop, &QEventLoop::quit);
  QEventLoop* outer = gSleeping;
  gSleeping = &loop;
  gWoken = false;
  loop.exec();
  gSleeping = outer;
  const bool woken = gWoken;
  gWoken = false;
  // While the application is quitting, event loops return at once: wait the rest plainly.
  const qint64 rest = static_cast<qint64>(milliseconds) - clock.elapsed();
  if (rest > 0 && !arret && !woken) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
}

void TQtHostUI::WakeUp() {
  if (gScriptDialog) gScriptDialog->reject();
  if (!gSleeping) return;
  gWoken = true;
  gSleeping->quit();
}
