/*
 * Builds the find and replace panel as a child frame of the editor and drives the editor's own
 * search through Scintilla messages. Open fills the find box and shows the panel, and Place keeps
 * it in the editor's top right corner, including on every resize seen through an event filter on
 * the editor. FindNext, Replace and ReplaceAll share the match-case and whole-word flags from
 * SearchFlags. Each search sets the editor's target range and reads the match back from it, so
 * every search leaves the editor's target changed. The Status label reports misses and replacement
 * counts, and it is cleared as soon as the find text is edited.
 */
#include "FindBar.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

namespace {

// Distance kept from the editor's top edge and from its vertical scroll bar.
constexpr int kMargin = 4;

}  // namespace

// The frame is the editor's child, so it is drawn over the editor's text and deleted along with
// it. The replace row is a widget of its own so that Open can show or hide the whole row at once.
TFindBar::TFindBar(QsciScintilla* editor) : QFrame(editor), FEditor(editor) {
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);

  FindEdit = new QLineEdit(this);
  FindEdit->setPlaceholderText(QStringLiteral("Rechercher"));
  FindButton = new QPushButton(QStringLiteral("Suivant"), this);
  FindButton->setToolTip(QStringLiteral("F3"));
  CloseButton = new QPushButton(QStringLiteral("Fermer"), this);
  CloseButton->setToolTip(QStringLiteral("Échap"));
  MatchCase = new QCheckBox(QStringLiteral("Respecter la casse"), this);
  WholeWord = new QCheckBox(QStringLiteral("Mot entier"), this);
  Status = new QLabel(this);

  FReplaceRow = new QWidget(this);
  ReplaceEdit = new QLineEdit(FReplaceRow);
  ReplaceEdit->setPlaceholderText(QStringLiteral("Remplacer par"));
  ReplaceButton = new QPushButton(QStringLiteral("Remplacer"), FReplaceRow);
  ReplaceAllButton = new QPushButton(QStringLiteral("Remplacer tout"), FReplaceRow);
  auto* replaceRow = new QHBoxLayout(FReplaceRow);
  replaceRow->setContentsMargins(0, 0, 0, 0);
  replaceRow->addWidget(ReplaceEdit, 1);
  replaceRow->addWidget(ReplaceButton);
  replaceRow->addWidget(ReplaceAllButton);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(3);
  auto* findRow = new QHBoxLayout;
  findRow->addWidget(FindEdit, 1);
  findRow->addWidget(FindButton);
  findRow->addWidget(CloseButton);
  grid->addLayout(findRow, 0, 0);
  grid->addWidget(FReplaceRow, 1, 0);
  auto* options = new QHBoxLayout;
  options->addWidget(MatchCase);
  options->addWidget(WholeWord);
  options->addStretch(1);
  options->addWidget(Status);
  grid->addLayout(options, 2, 0);

  connect(FindButton, &QPushButton::clicked, this, &TFindBar::FindNext);
  connect(FindEdit, &QLineEdit::returnPressed, this, &TFindBar::FindNext);
  connect(ReplaceButton, &QPushButton::clicked, this, &TFindBar::Replace);
  connect(ReplaceEdit, &QLineEdit::returnPressed, this, &TFindBar::Replace);
  connect(ReplaceAllButton, &QPushButton::clicked, this, &TFindBar::ReplaceAll);
  connect(CloseButton, &QPushButton::clicked, this, [this] {
    hide();
    FEditor->setFocus();
  });
  // Editing the text to find clears an earlier "Introuvable" or count, which would no longer
  // describe it.
  connect(FindEdit, &QLineEdit::textChanged, Status, &QLabel::clear);

  // Watching the editor lets Place follow its resizes and lets Escape typed in the editor close
  // the bar. The bar stays hidden until Open.
  FEditor->installEventFilter(this);
  hide();
}

void TFindBar::Place() {
  adjustSize();
  // The width is the larger of the hint and 380, capped by the editor's width less both margins,
  // and never negative. For example, a 300-pixel editor gives min(380, 292) = 292.
  const int width = std::max(0, std::min(std::max(sizeHint().width(), 380), FEditor->width() - 2 * kMargin));
  const QScrollBar* bar = FEditor->verticalScrollBar();
  // The right edge stops short of the vertical scroll bar only while that bar is visible.
  const int right = FEditor->width() - kMargin - (bar && bar->isVisible() ? bar->width() : 0);
  // The left edge is clamped to the margin, so a too-narrow editor pushes the panel right rather
  // than off its left side.
  setGeometry(std::max(kMargin, right - width), kMargin, width, sizeHint().height());
  raise();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
  // A resize only matters while the bar is shown, because Open places the bar itself when it
  // appears.
  if (watched == FEditor && event->type() == QEvent::Resize && isVisible()) Place();
  // Escape in the editor closes the bar too, once no list or call tip is left for it to close.
  if (watched == FEditor && event->type() == QEvent::KeyPress && isVisible() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !FEditor->isListActive() &&
      !FEditor->isCallTipActive())
    hide();
  // The base filter does not consume the event, so the editor still gets its resizes and its
  // Escape keys.
  return QFrame::eventFilter(watched, event);
}

void TFindBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    FEditor->setFocus();
    return;
  }
  QFrame::keyPressEvent(event);
}

void TFindBar::Open(bool replace) {
  // The selection comes first, and without one the word under the caret is used. A multi-line
  // selection or an empty word leaves the previous find text unchanged.
  QString seed = FEditor->selectedText();
  if (seed.isEmpty()) {
    int line = 0, index = 0;
    FEditor->getCursorPosition(&line, &index);
    seed = FEditor->wordAtLineIndex(line, index);
  }
  if (!seed.isEmpty() && !seed.contains(QLatin1Char('\n'))) FindEdit->setText(seed);
  FReplaceRow->setVisible(replace);
  Status->clear();
  show();
  Place();
  // Focusing and selecting the text means typing replaces the seed at once.
  FindEdit->setFocus();
  FindEdit->selectAll();
}

int TFindBar::SearchFlags() const {
  return (MatchCase->isChecked() ? QsciScintilla::SCFIND_MATCHCASE : 0) |
         (WholeWord->isChecked() ? QsciScintilla::SCFIND_WHOLEWORD : 0);
}

bool TFindBar::FindNext() {
  const QByteArray needle = FindEdit->text().toUtf8();
  // Pressing F3 before anything has been typed opens the bar instead of searching for nothing.
  if (needle.isEmpty()) {
    Open(false);
    return false;
  }
  FEditor->SendScintilla(QsciScintilla::SCI_SETSEARCHFLAGS, SearchFlags());
  const long length = FEditor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
  // The search starts at the selection end, so a match that is already selected is skipped and
  // each F3 moves on to the next one.
  const long from = FEditor->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND);
  auto search = [&](long start, long end) {
    FEditor->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, start, end);
    return FEditor->SendScintilla(QsciScintilla::SCI_SEARCHINTARGET, static_cast<unsigned long>(needle.size()),
                                  needle.constData());
  };
  // The search wraps. Suppose the selection ends at byte 120 of a 500-byte text: the first search
  // covers 120 to 500, then 0 to 120.
  long found = search(from, length);
  if (found < 0) found = search(0, from);
  if (found < 0) {
    Status->setText(QStringLiteral("Introuvable"));
    return false;
  }
  Status->clear();
  // After a successful SEARCHINTARGET, the target end is the end of the match.
  const long end = FEditor->SendScintilla(QsciScintilla::SCI_GETTARGETEND);
  FEditor->SendScintilla(QsciScintilla::SCI_SETSEL, found, end);
  // Both ends of the match are scrolled into view, with the start given priority.
  FEditor->SendScintilla(QsciScintilla::SCI_SCROLLRANGE, end, found);
  return true;
}

bool TFindBar::SelectionMatches() const {
  const long start = FEditor->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
  const long end = FEditor->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND);
  const QByteArray needle = FindEdit->text().toUtf8();
  // An empty selection never counts as a match, so Replace then only moves to the next match.
  if (needle.isEmpty() || start == end) return false;
  FEditor->SendScintilla(QsciScintilla::SCI_SETSEARCHFLAGS, SearchFlags());
  FEditor->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, start, end);
  // Both ends must agree. With "abcd" selected and "bc" as the text to find, the match starts one
  // byte after the selection and this returns false.
  return FEditor->SendScintilla(QsciScintilla::SCI_SEARCHINTARGET, static_cast<unsigned long>(needle.size()),
                                needle.constData()) == start &&
         FEditor->SendScintilla(QsciScintilla::SCI_GETTARGETEND) == end;
}

void TFindBar::Replace() {
  // In a read-only editor Replace does nothing at all, not even a search.
  if (FEditor->isReadOnly()) return;
  // A first press on a selection that is not a match only finds one. The next press replaces that
  // match and moves on.
  if (SelectionMatches()) FEditor->replaceSelectedText(ReplaceEdit->text());
  FindNext();
}

int TFindBar::ReplaceAll() {
  const QByteArray needle = FindEdit->text().toUtf8();
  if (needle.isEmpty() || FEditor->isReadOnly()) return 0;
  const QByteArray replacement = ReplaceEdit->text().toUtf8();
  FEditor->SendScintilla(QsciScintilla::SCI_SETSEARCHFLAGS, SearchFlags());
  int count = 0;
  long from = 0;
  // Grouping the edits makes the whole run one step to undo.
  FEditor->beginUndoAction();
  for (;;) {
    // The length is read again on each pass because every replacement can change it.
    const long length = FEditor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    FEditor->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, from, length);
    const long found = FEditor->SendScintilla(QsciScintilla::SCI_SEARCHINTARGET,
                                              static_cast<unsigned long>(needle.size()), needle.constData());
    if (found < 0) break;
    // The search goes on after the replacement, so a replacement holding the text ends too.
    const long written = FEditor->SendScintilla(
        QsciScintilla::SCI_REPLACETARGET, static_cast<unsigned long>(replacement.size()), replacement.constData());
    // The next search starts after the replacement just written. Replacing "a" with "aa" in "aaa"
    // finds 0, 2 and 4 in turn and ends with three replacements, giving "aaaaaa".
    from = found + written;
    ++count;
  }
  FEditor->endUndoAction();
  // The label shows "Introuvable" when nothing matched, otherwise the count with a singular or
  // plural noun.
  Status->setText(count == 0 ? QStringLiteral("Introuvable")
                             : QString::number(count) +
                                   (count == 1 ? QStringLiteral(" remplacement") : QStringLiteral(" remplacements")));
  return count;
}
