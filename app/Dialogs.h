// The dialogs the main window opens. They go through this interface so that tests, where a
// modal dialog would block, can answer in their place.
#pragma once

#include <QString>
#include <memory>

class QWidget;

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // Each picker returns the chosen full path, or an empty string when the user cancels.
  // A .drift script to open ("Fichier Melodrift (*.drift)").
  virtual QString OpenScript(QWidget* parent) = 0;
  // Where to save a script; the ".drift" extension is added when the name has none.
  virtual QString SaveScript(QWidget* parent) = 0;
  // Any existing file.
  virtual QString OpenAnyFile(QWidget* parent) = 0;
  // An existing folder.
  virtual QString PickFolder(QWidget* parent) = 0;
  // A modal error message with an OK button.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;

  // The answers to "Enregistrer les modifications ?", asked before unsaved edits would be discarded.
  enum class SaveChoice { Save, Discard, Cancel };
  // Asks whether to save the edits of the script `title` names: "Enregistrer",
  // "Ne pas enregistrer" or "Annuler" (also Escape and the title bar's close button).
  virtual SaveChoice AskSaveChanges(QWidget* parent, const QString& title) = 0;
  // Whether a script whose file is Windows-1252, and now holds characters that encoding
  // cannot store, may be saved as UTF-8; false: it is not saved.
  virtual bool AskSaveAsUtf8(QWidget* parent, const QString& fileName) = 0;
};

// The Qt dialogs. Each picker starts in the folder last used by any of them.
std::unique_ptr<TDialogs> MakeQtDialogs();
