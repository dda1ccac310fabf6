// Melodrift, the desktop program: the main window (with its hidden file-list window).
//   melodrift [FILE.drift]   opens FILE in the editor at start, as "Ouvrir" would
#include <QApplication>
#include <QCommandLineParser>

#include "ShellState.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  ShellInitialize();
  int rc;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodrift"));
    QApplication::setDesktopFileName(QStringLiteral("melodrift"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Write and run Pascal scripts that play music."));
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A script (.drift) to open at start."),
                                  QStringLiteral("[FILE.drift]"));
    options.process(app);

    TForm1 form1;
    form1.show();
    const QStringList files = options.positionalArguments();
    if (!files.isEmpty()) form1.OpenScriptFile(files.first());
    rc = QApplication::exec();
  }
  ShellFinalize();
  return rc;
}
