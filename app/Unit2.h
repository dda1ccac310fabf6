// The file-list window: the paths the script collected into `fichiers`, read-only.
#pragma once

#include <QDialog>

class QPlainTextEdit;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // Replaces the list's lines by a copy of `fichiers`, in order. Runs each time the window
  // becomes active, so the list is current whenever the user looks at it.
  void FormActivate();

  QPlainTextEdit* Memo1;

 protected:
  bool event(QEvent* e) override;
};
