// The find and replace bar: a small non-modal panel over the top right corner of the editor
// (Ctrl+F finds, Ctrl+H also replaces, F3 finds the next match, Escape in the bar or the
// editor closes it).
#pragma once

#include <QFrame>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QsciScintilla;

class TFindBar : public QFrame {
  Q_OBJECT

 public:
  explicit TFindBar(QsciScintilla* editor);

  // Shows the bar, with the replace line when `replace` is set, the selected text (or the word
  // at the caret) as the text to find, and the focus in the find box.
  void Open(bool replace);
  // Selects the next match after the caret, going round the end of the text; false (and the
  // bar says so) when there is none. With nothing to find yet, opens the bar instead.
  bool FindNext();
  // Replaces the selected match, then finds the next one.
  void Replace();
  // Replaces every match of the text as one undoable change; the number replaced.
  int ReplaceAll();

  QLineEdit* FindEdit;
  QLineEdit* ReplaceEdit;
  QCheckBox* MatchCase;
  QCheckBox* WholeWord;
  QPushButton* FindButton;
  QPushButton* ReplaceButton;
  QPushButton* ReplaceAllButton;
  QPushButton* CloseButton;
  // "Introuvable", the number of replacements, or nothing.
  QLabel* Status;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Place();
  // Whether the editor's selection is exactly a match of the text to find.
  bool SelectionMatches() const;
  int SearchFlags() const;

  QsciScintilla* FEditor;
  QWidget* FReplaceRow;
};
