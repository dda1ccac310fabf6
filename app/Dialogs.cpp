/*
 * Implements the dialog interface with Qt's standard file dialogs and message boxes. Each picker
 * passes its result through Remember, which keeps the folder in FDir, so the next picker of the
 * same instance opens there. A cancelled picker returns an empty path and leaves FDir unchanged.
 * MakeQtDialogs returns a new instance whose FDir starts empty.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kScriptFilter = QStringLiteral("Fichier Melodrift (*.drift)");
const QString kScriptSuffix = QStringLiteral("drift");

class QtDialogs final : public TDialogs {
 public:
  QString OpenScript(QWidget* parent) override {
    return Remember(QFileDialog::getOpenFileName(parent, QStringLiteral("Ouvrir"), FDir, kScriptFilter), false);
  }

  QString SaveScript(QWidget* parent) override {
    // A dialog object rather than the static helper, so that a default suffix can be set.
    QFileDialog dialog(parent, QStringLiteral("Enregistrer sous"), FDir, kScriptFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(kScriptSuffix);
    // An accepted dialog with no selected file is treated like a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return Remember(dialog.selectedFiles().constFirst(), false);
  }

  QString OpenAnyFile(QWidget* parent) override {
    return Remember(QFileDialog::getOpenFileName(parent, QStringLiteral("Choisir un fichier"), FDir), false);
  }

  QString PickFolder(QWidget* parent) override {
    return Remember(QFileDialog::getExistingDirectory(parent, QStringLiteral("Choisir un dossier"), FDir), true);
  }

  void ShowError(QWidget* parent, const QString& text) override {
    QMessageBox::critical(parent, QApplication::applicationName(), text);
  }

  SaveChoice AskSaveChanges(QWidget* parent, const QString& title) override {
    // The buttons are added one by one for their labels. Escape maps to cancel, and any outcome
    // other than save or discard gives Cancel.
    QMessageBox box(QMessageBox::Question, title, QStringLiteral("Enregistrer les modifications ?"), QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(QStringLiteral("Enregistrer"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("Ne pas enregistrer"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return SaveChoice::Save;
    if (box.clickedButton() == discard) return SaveChoice::Discard;
    return SaveChoice::Cancel;
  }

  bool AskSaveAsUtf8(QWidget* parent, const QString& fileName) override {
    const QString text =
        QStringLiteral("%1 est en Windows-1252, qui ne peut pas contenir tous les caractères du script.\n"
                       "L'enregistrer en UTF-8 ?")
            .arg(fileName);
    // Save is the default button; any answer other than Save gives false.
    return QMessageBox::question(parent, QApplication::applicationName(), text, QMessageBox::Save | QMessageBox::Cancel,
                                 QMessageBox::Save) == QMessageBox::Save;
  }

 private:
  QString Remember(const QString& path, bool isFolder) {
    // A file's path keeps its containing folder; a chosen folder is kept as it is. Example:
    // "/a/b.drift" stores "/a".
    if (!path.isEmpty()) FDir = isFolder ? path : QFileInfo(path).absolutePath();
    return path;
  }

  QString FDir;
};

}  // namespace

std::unique_ptr<TDialogs> MakeQtDialogs() { return std::make_unique<QtDialogs>(); }
