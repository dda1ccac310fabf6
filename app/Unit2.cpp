/*
 * Shows the shared `fichiers` path list as read-only, unwrapped text in a dialog. The list is
 * rebuilt from `fichiers` each time the window is shown or activated, so it reflects what the
 * script has collected up to that moment.
 */
#include "Unit2.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include "ShellState.h"
#include "codepage.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Melodrift - Fichiers"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  resize(1058, 807);
  // Centres the dialog on the primary screen's free area. With no primary screen it keeps its
  // default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TForm2::FormActivate() {
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(fichiers.size()));
  // Each path goes through codepage::Readable before conversion, and the original order is kept.
  for (const std::u16string& path : fichiers) lines.append(QString::fromStdU16String(codepage::Readable(path)));
  Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TForm2::event(QEvent* e) {
  // Refreshing on Show as well as WindowActivate fills the list on first display, even before
  // activation. The base handler still runs, so the event is handled normally.
  if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) FormActivate();
  return QDialog::event(e);
}
