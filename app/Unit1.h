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
class TDebugPanel;
class TEditorHelp;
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
  // compiled, run it. Disabled, and ignored, while a run is in progress. During the run the
  // editor is read-only (the title says so) and Nouveau, Ouvrir and the insert commands are
  // disabled.
  void Button1Click();
  // "STOP !" (Ctrl+F2): set `arret` and stop the running script, if any. Works in any script:
  // while one runs, the window's events are processed inside playback and dialogs, and every
  // few milliseconds of a script that loops without calling the host.
  void Button2Click();
  // Reads a script file into the editor as "Ouvrir" does; a file that cannot be read is
  // reported and changes nothing. False when it could not be read.
  bool OpenScriptFile(const QString& path);
  // "Nouveau" (Ctrl+N): the script the window starts with, never saved.
  void Nouveau1Click();
  void Ouvrir2Click();
  void Enregistrer1Click();
  void Enregistrersous1Click();
  void Intgrerunfichierdanslecode1Click();
  void Intgrerundossierdanslecode1Click();
  void Intgrerlenomdunfichierdanslecode1Click();

  // Sizes the window to fit `available` (a screen's area without panels), at its start size
  // when that fits, and centres it there.
  void PlaceOnScreen(const QRect& available);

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
  // The debugger: breakpoints, the "Déboguer" menu and the Variables and Call stack panels.
  TDebugPanel& Debugger() { return *FDebugger; }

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
  QAction* Nouveau1;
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
  // Completion, call tips, find and replace, comments, zoom, recent files (EditorHelp.h).
  TEditorHelp* EditorHelp;

 protected:
  // The close query: unsaved edits are offered for saving first ("Annuler" keeps the window
  // open and the script running); then a stop request, and the window closes.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateEditor(QWidget* parent);
  void CreateMenu();
  // Places the controls in the client area: the editor and the result pane grow and shrink
  // with the window, the buttons and labels stay below them.
  void LayOutControls();
  void PSScript1CompImport(TPSScript& sender, TPSPascalCompiler& compiler);
  void PSScript1Compile(TPSScript& sender);
  void AddResultLine(const QString& line);
  // Places the caret at a byte offset of the text the script was compiled from and marks that
  // line in the margin when `mark` is set.
  void SetCaretAtScriptPosition(uint32_t position, bool mark);
  void ClearErrorMarker();
  // Indenting as the user types: Enter starts the new line at the indentation of the code above
  // it, one step further after a line ending in begin, then, do, else, of, repeat, ...; a line
  // beginning with end or until moves back to the line that opened its block, one beginning
  // with else back one step, when its first word is complete.
  void IndentAfterTyping(int ch);
  void MoveClosingLineBack(int line);
  // The indentation a new line after `line` gets.
  int IndentAfter(int line) const;
  // The indentation of `line` when it begins with end, until or else; -1 otherwise.
  int ClosingIndent(int line) const;
  // The nearest line above `line` that is not blank; -1 when there is none.
  int CodeLineAbove(int line) const;
  // Installs this window's host UI, player and stop handler for the host library.
  void InstallHost();
  // Called by the executor every few thousand jumps and calls: processes the window's events
  // every few milliseconds, so STOP reaches a script that never calls the host.
  void PollDuringRun();
  bool SaveTo(const QString& path);
  // "Enregistrer" and "Enregistrer sous"; true when the script was written.
  bool Save();
  bool SaveAs();
  // Before the editor's text is replaced or the window closes: true when there are no unsaved
  // edits, or the user saved them or chose to discard them.
  bool MayDiscardEdits();
  // The window title without the mark of unsaved edits.
  QString ScriptTitle() const;
  void InsertQuoted(const QString& text);
  void UpdateTitle();
  // Enters or leaves the run state: Exécuter, the editor and the commands that change its text.
  void SetRunning(bool running);

  std::unique_ptr<TDialogs> FDialogs;
  std::unique_ptr<TPSScript> FScript;
  // Encoding, byte-order mark and line breaks of the script's file, kept for the next save.
  scriptfile::Format FFormat;
  bool FInRunCycle = false;
  std::unique_ptr<THostUI> FHostUI;
  std::unique_ptr<TMediaPlayer> FPlayer;
  QElapsedTimer FPollClock;
  std::unique_ptr<TDebugPanel> FDebugger;
};

// `text` as a Pascal string literal: quotes doubled, enclosed in single quotes.
QString PascalQuoted(const QString& text);
