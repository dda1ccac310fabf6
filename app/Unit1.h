// The main window: the code editor, the result pane, "Exécuter" and "STOP !", the "Fichier"
// menu, and the run cycle that drives the script component.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>

#include "Dialogs.h"
#include "HostUI.h"
#include "MediaPlayer.h"
#include "ScriptFile.h"
#include "uPSComponent.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QsciScintilla;
class TForm2;
class TNowPlaying;
class TMpris;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Null arguments select the Qt dialogs and a new script component. The window installs its
  // host UI (Qt dialogs, its file-list window) and a GStreamer player for the host library.
  explicit TForm1(std::unique_ptr<TDialogs> dialogs = nullptr, std::unique_ptr<TPSScript> script = nullptr,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // "Exécuter" (F9): compile the editor's script, list the compiler's messages and, when it
  // compiled, run it. Disabled, and ignored, while a run is in progress.
  void Button1Click();
  // "STOP !" (Ctrl+F2): set `arret` and stop the running script, if any. Works in any script:
  // while one runs, the window's events are processed inside playback and dialogs, and every
  // few milliseconds of a script that loops without calling the host.
  void Button2Click();
  // Reads a script file into the editor as "Ouvrir" does; a file that cannot be read is
  // reported and changes nothing. False when it could not be read.
  bool OpenScriptFile(const QString& path);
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
  // Whether a run cycle is in progress.
  bool InRunCycle() const { return FInRunCycle; }
  // The editor line (0-based) marked as the line of the last error; -1 when none is.
  int ErrorMarkerLine() const;

  // The host UI and player the window's scripts use (tests install stand-ins).
  THostUI& HostUI() { return *FHostUI; }
  void ReplaceHostUI(std::unique_ptr<THostUI> ui);
  void ReplaceMediaPlayer(std::unique_ptr<TMediaPlayer> player);

  QsciScintilla* SynEdit1;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* Button1;
  QPushButton* Button2;
  QPlainTextEdit* Memo1;
  // What `play` plays, with its controls, under the result pane.
  TNowPlaying* NowPlaying1;
  // The same on the desktop's session bus (media keys, sound widgets).
  TMpris* Mpris;
  QMenu* Fichier1;
  QAction* Ouvrir2;
  QAction* Enregistrer1;
  QAction* Enregistrersous1;
  QAction* Intgrerunfichierdanslecode1;
  QAction* Intgrerundossierdanslecode1;
  QAction* Intgrerlenomdunfichierdanslecode1;
  QAction* RunAction;
  QAction* StopAction;
  // The file-list window, hidden until a script calls showFiles.
  TForm2* Form2;

 protected:
  // The close query: a stop request; closing is always allowed.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateEditor(QWidget* parent);
  void CreateMenu();
  void PSScript1CompImport(TPSScript& sender, TPSPascalCompiler& compiler);
  void PSScript1Compile(TPSScript& sender);
  void AddResultLine(const QString& line);
  // Places the caret at a byte offset of the text the script was compiled from and marks that
  // line in the margin when `mark` is set.
  void SetCaretAtScriptPosition(uint32_t position, bool mark);
  void ClearErrorMarker();
  // Installs this window's host UI, player and stop handler for the host library.
  void InstallHost();
  // Called by the executor every few thousand jumps and calls: processes the window's events
  // every few milliseconds, so STOP reaches a script that never calls the host.
  void PollDuringRun();
  bool SaveTo(const QString& path);
  void InsertQuoted(const QString& text);
  void UpdateTitle();

  std::unique_ptr<TDialogs> FDialogs;
  std::unique_ptr<TPSScript> FScript;
  // Encoding, byte-order mark and line breaks of the script's file, kept for the next save.
  scriptfile::Format FFormat;
  bool FInRunCycle = false;
  std::unique_ptr<THostUI> FHostUI;
  std::unique_ptr<TMediaPlayer> FPlayer;
  QElapsedTimer FPollClock;
};

// `text` as a Pascal string literal: quotes doubled, enclosed in single quotes.
QString PascalQuoted(const QString& text);
