// The main window: the code editor, the result pane, "Exécuter" and "STOP !", the "Fichier"
// menu, and the run cycle that drives the script component.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "ScriptFile.h"
#include "uPSComponent.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QsciScintilla;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Null arguments select the Qt dialogs and a new script component.
  explicit TForm1(std::unique_ptr<TDialogs> dialogs = nullptr, std::unique_ptr<TPSScript> script = nullptr,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // "Exécuter": compile the editor's script, list the compiler's messages and, when it
  // compiled, run it. Ignored while a run is in progress.
  void Button1Click();
  // "STOP !": set `arret` and stop the running script, if any.
  void Button2Click();
  void Ouvrir2Click();
  void Enregistrer1Click();
  void Enregistrersous1Click();
  void Intgrerunfichierdanslecode1Click();
  void Intgrerundossierdanslecode1Click();
  void Intgrerlenomdunfichierdanslecode1Click();

  // The editor's text, one entry per line.
  std::vector<std::u16string> EditorLines() const;
  void SetEditorLines(const std::vector<std::u16string>& lines);
  TPSScript& PSScript1() { return *FScript; }

  QsciScintilla* SynEdit1;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* Button1;
  QPushButton* Button2;
  QPlainTextEdit* Memo1;
  QMenu* Fichier1;
  QAction* Ouvrir2;
  QAction* Enregistrer1;
  QAction* Enregistrersous1;
  QAction* Intgrerunfichierdanslecode1;
  QAction* Intgrerundossierdanslecode1;
  QAction* Intgrerlenomdunfichierdanslecode1;

 protected:
  // The close query: a stop request; closing is always allowed.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateEditor(QWidget* parent);
  void CreateMenu();
  void PSScript1CompImport(TPSScript& sender, TPSPascalCompiler& compiler);
  void PSScript1Compile(TPSScript& sender);
  void AddResultLine(const QString& line);
  // Places the caret at a byte offset of the text the script was compiled from.
  void SetCaretAtScriptPosition(uint32_t position);
  bool SaveTo(const QString& path);
  void InsertQuoted(const QString& text);
  void UpdateTitle();

  std::unique_ptr<TDialogs> FDialogs;
  std::unique_ptr<TPSScript> FScript;
  // Encoding, byte-order mark and line breaks of the script's file, kept for the next save.
  scriptfile::Format FFormat;
  bool FInRunCycle = false;
};

// `text` as a Pascal string literal: quotes doubled, enclosed in single quotes.
QString PascalQuoted(const QString& text);
