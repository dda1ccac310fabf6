// Melodrift, the desktop program: the main window and the hidden file-list window.
#include <QApplication>

#include "ShellState.h"
#include "Unit1.h"
#include "Unit2.h"

int main(int argc, char** argv) {
  ShellInitialize();
  int rc;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodrift"));
    TForm1 form1;
    TForm2 form2(&form1);
    form1.show();
    rc = QApplication::exec();
  }
  ShellFinalize();
  return rc;
}
