// The editor's helpers, attached to the main window's editor and menus:
// - completion (Ctrl+Space, and after three letters) of every built-in and host function,
//   constant and type and of the script's own declarations, and call tips with the current
//   parameter highlighted when an argument list is opened (Ctrl+Shift+Space shows it again);
// - find and replace (Ctrl+F, Ctrl+H, F3), through the find bar;
// - the `begin`/`end` pair at the caret (also case/try/record ... end, repeat ... until)
//   and the matching bracket, highlighted;
// - comment and uncomment lines with `//` (Ctrl+/);
// - zoom (Ctrl++, Ctrl+-, Ctrl+0), kept between runs;
// - the recently opened and saved scripts at the end of the Fichier menu.
// The built-in and host declarations come from the compiler itself: an empty script is
// compiled with the window's own import hooks and the compiler's lists are read out, so a
// function the host library registers appears here without another edit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

#include "PascalScan.h"
#include "uPSComponent.h"

class QAction;
class QMainWindow;
class QMenu;
class QsciScintilla;
class TFindBar;

class TEditorHelp : public QObject {
  Q_OBJECT

 public:
  // `script` supplies the import hooks (OnCompImport, OnCompile) the catalogue is built with;
  // `open` opens a script file as "Ouvrir" does (false when it could not be read). The actions
  // go into an "Édition" menu of the window and the recent files at the end of `fileMenu`.
  TEditorHelp(QMainWindow* window, QsciScintilla* editor, QMenu* fileMenu, TPSScript& script,
              std::function<bool(const QString&)> open);
  ~TEditorHelp() override;

  // The names completion offers for a prefix (any case), sorted.
  QStringList Completions(const QString& prefix);
  // The header shown for a call of `name`, `Copy(S: string; Index, Count: Integer): string`;
  // empty when the name is unknown.
  QString HeaderOf(const QString& name);

  // Opens the completion list for the word before the caret.
  void ShowCompletions();
  // Shows (or updates, or hides) the call tip of the argument list around the caret.
  void UpdateCallTip(bool open);
  // The call tip shown, and its highlighted part (the current parameter); empty when none is.
  QString CallTipText() const { return FTipShown ? FTip : QString(); }
  QString CallTipHighlight() const { return FTipShown ? FTipHighlight : QString(); }

  // Comments the selected lines (the caret's line without a selection) with `//` at their
  // start, or uncomments them when every non-blank one is commented.
  void ToggleComment();

  // Marks the block keyword pair at the caret.
  void UpdateBlockMatch();
  // The indicator that marks that pair.
  static constexpr int kBlockIndicator = 9;

  // The recent files, newest first; opening one goes through `open`.
  QStringList RecentFiles() const;
  void OpenRecent(const QString& path);
  // Puts a file at the top of the recent files.
  void Remember(const QString& path);

  TFindBar* FindBar;
  QMenu* EditMenu;
  QMenu* RecentMenu;
  QAction* FindAction;
  QAction* ReplaceAction;
  QAction* FindNextAction;
  QAction* CommentAction;
  QAction* CompleteAction;
  QAction* CallTipAction;
  QAction* ZoomInAction;
  QAction* ZoomOutAction;
  QAction* ZoomResetAction;

 private:
  struct Entry {
    QString name;
    QString header;  // empty for names that are not procedures or functions
  };
  // The built-in and host declarations, by upper-case name.
  const std::map<QString, Entry>& Catalog();
  // The script's own declarations, rescanned when the text changed.
  const std::vector<pascalscan::Declaration>& ScriptDeclarations();
  std::vector<pascalscan::Token> Tokens() const;
  bool CaretOnScreen() const;
  // Whether the caret ends a word of code (not of a comment or a string).
  bool CaretEndsCodeWord() const;
  void FillRecentMenu();

  QsciScintilla* FEditor;
  TPSScript& FScript;
  std::function<bool(const QString&)> FOpen;
  bool FCatalogBuilt = false;
  std::map<QString, Entry> FCatalog;
  bool FScanned = false;
  std::vector<pascalscan::Declaration> FDeclarations;
  QString FTip;
  QString FTipHighlight;
  QByteArray FTipName;
  bool FTipShown = false;
};
