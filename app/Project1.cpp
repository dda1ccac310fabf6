// Melodrift, the desktop program: the main window (with its hidden file-list window).
//   melodrift [FILE.drift]   opens FILE in the editor at start, as "Ouvrir" would
//   melodrift --help | --version   answers on the console, without a display
#include <QApplication>
#include <QCommandLineParser>
#include <cstring>

#include "ShellState.h"
#include "Unit1.h"

namespace {

void DescribeOptions(QCommandLineParser& options) {
  options.setApplicationDescription(QStringLiteral("Write and run Pascal scripts that play music."));
  options.addHelpOption();
  options.addVersionOption();
  options.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A script (.drift) to open at start."),
                                QStringLiteral("[FILE.drift]"));
}

// Whether the command line asks only for text (help or version): the window system is then
// never reached, so the answer comes also where no display is available.
bool AsksForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* o : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
      if (std::strcmp(argv[i], o) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("Melodrift"));
  QCoreApplication::setApplicationVersion(QStringLiteral(MELODRIFT_VERSION));
  if (AsksForText(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    DescribeOptions(options);
    options.process(app);  // prints the text and exits
  }
  ShellInitialize();
  int rc;
  {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("melodrift"));

    QCommandLineParser options;
    DescribeOptions(options);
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
