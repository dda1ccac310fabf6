#include "Unit1.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <exception>

#include "GstPlayer.h"
#include "HostLibrary.h"
#include "Mpris.h"
#include "NowPlaying.h"
#include "QtHostUI.h"
#include "ShellState.h"
#include "Unit2.h"
#include "codepage.h"
#include "uPSComponent.h"

namespace {

const QString kProductName = QStringLiteral("Melodrift");

// The margin band of marks, and the mark of the line of the last error.
constexpr int kMarkMargin = 0;
constexpr int kErrorMarker = 0;
// How often a script that runs without calling the host lets the window process its events.
constexpr int kPollMs = 25;

// The script the editor shows at start.
const char16_t* const kDefaultScript[] = {
    u"program test;",
    u"var ",
    u"i:integer;",
    u"begin",
    u"  setPwd(getFolderPath);",
    u"  listFiles(true,false,true,getPwd,'*.mp3',false);",
    u" // showFiles;",
    u"  shuffle;",
    u"  for i:=0 to getFilesCount-1 do",
    u"    play(getFile(i));",
    u"end.",
};

// The 8-bit texts of the engine (messages, error texts) in the code page the script was
// compiled in.
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(codepage::AnsiToUtf16(text)); }

std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A monospace font of the given pixel size at 96 dots per inch: Consolas where installed,
// else the system's. The editor sizes its fonts in points only.
QFont CodeFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamilies({QStringLiteral("Consolas"), font.family()});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSizeF(pixelSize * 72.0 / 96.0);
  return font;
}

}  // namespace

QString PascalQuoted(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

TForm1::TForm1(std::unique_ptr<TDialogs> dialogs, std::unique_ptr<TPSScript> script, QWidget* parent)
    : QMainWindow(parent),
      FDialogs(dialogs ? std::move(dialogs) : MakeQtDialogs()),
      FScript(script ? std::move(script) : std::make_unique<TPSScript>()) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  auto* client = new QWidget(this);
  client->setMinimumSize(1251, 650);
  setCentralWidget(client);

  CreateEditor(client);

  Label2 = new QLabel(QStringLiteral("Code Pascal Melodrift"), client);
  Label2->move(200, 583);
  Label2->adjustSize();

  Button1 = new QPushButton(QStringLiteral("Exécuter"), client);
  Button1->setGeometry(24, 583, 153, 59);
  Button1->setToolTip(QStringLiteral("F9"));
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  Button2 = new QPushButton(QStringLiteral("STOP !"), client);
  Button2->setGeometry(408, 583, 193, 59);
  Button2->setToolTip(QStringLiteral("Ctrl+F2"));
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  Memo1 = new QPlainTextEdit(client);
  Memo1->setGeometry(624, 16, 619, 532);
  NowPlaying1 = new TNowPlaying(client, SynEdit1);
  NowPlaying1->setGeometry(624, 552, 619, 56);
  Mpris = new TMpris(NowPlaying1, [this] { Button2Click(); }, this);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  Label1 = new QLabel(QStringLiteral("Résultat"), client);
  Label1->move(1024, 614);
  Label1->adjustSize();

  // The keys Pascal programmers know: F9 runs, Ctrl+F2 stops.
  RunAction = new QAction(this);
  RunAction->setShortcut(Qt::Key_F9);
  RunAction->setShortcutContext(Qt::WindowShortcut);
  connect(RunAction, &QAction::triggered, this, &TForm1::Button1Click);
  addAction(RunAction);
  StopAction = new QAction(this);
  StopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
  connect(StopAction, &QAction::triggered, this, &TForm1::Button2Click);
  addAction(StopAction);

  CreateMenu();

  Form2 = new TForm2(this);
  FHostUI = std::make_unique<TQtHostUI>(this, Form2);
  FPlayer = std::make_unique<TGstPlayer>();
  InstallHost();

  FScript->OnCompImport = [this](TPSScript& sender, TPSPascalCompiler& compiler) {
    PSScript1CompImport(sender, compiler);
  };
  FScript->OnCompile = [this](TPSScript& sender) { PSScript1Compile(sender); };
  FScript->Exec().FOnPoll = [this](TPSExec*) { PollDuringRun(); };

  SetEditorLines({std::begin(kDefaultScript), std::end(kDefaultScript)});
  UpdateTitle();

  resize(1251, 650 + menuBar()->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - frameGeometry().center() + pos());
}

TForm1::~TForm1() {
  FScript->Exec().FOnPoll = nullptr;
  if (GetHostUI() == FHostUI.get()) {
    SetHostUI(nullptr);
    SetStopHandler(nullptr);
  }
  if (GetMediaPlayer() == FPlayer.get()) SetMediaPlayer(nullptr);
}

void TForm1::InstallHost() {
  SetHostUI(FHostUI.get());
  SetMediaPlayer(FPlayer.get());
  SetStopHandler([this] {
    if (FScript->Running()) FScript->Stop();
    TQtHostUI::WakeUp();
  });
}

void TForm1::ReplaceHostUI(std::unique_ptr<THostUI> ui) {
  FHostUI = std::move(ui);
  InstallHost();
}

void TForm1::ReplaceMediaPlayer(std::unique_ptr<TMediaPlayer> player) {
  FPlayer = std::move(player);
  InstallHost();
}

void TForm1::PollDuringRun() {
  if (FPollClock.isValid() && FPollClock.elapsed() < kPollMs) return;
  FPollClock.start();
  FHostUI->ProcessMessages();
}

void TForm1::CreateEditor(QWidget* parent) {
  SynEdit1 = new QsciScintilla(parent);
  SynEdit1->setGeometry(24, 16, 577, 561);
  SynEdit1->setUtf8(true);
  SynEdit1->setEolMode(QsciScintilla::EolUnix);
  SynEdit1->setAutoIndent(true);
  // A horizontal scroll bar only when a line is wider than the view.
  SynEdit1->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
  SynEdit1->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, true);

  const QFont code = CodeFont(13);
  auto* lexer = new QsciLexerPascal(SynEdit1);
  lexer->setDefaultFont(code);
  lexer->setFont(code);
  QFont bold = code;
  bold.setBold(true);
  lexer->setFont(bold, QsciLexerPascal::Keyword);
  lexer->setFoldComments(false);
  lexer->setFoldCompact(false);
  SynEdit1->setLexer(lexer);
  SynEdit1->setFolding(QsciScintilla::NoFoldStyle);

  // Gutter: a band for marks, the line numbers, a narrow gap before the text.
  SynEdit1->setMargins(3);
  SynEdit1->setMarginType(0, QsciScintilla::SymbolMargin);
  SynEdit1->setMarginWidth(0, 13);
  SynEdit1->setMarginType(1, QsciScintilla::NumberMargin);
  SynEdit1->setMarginType(2, QsciScintilla::SymbolMargin);
  SynEdit1->setMarginWidth(2, 3);
  SynEdit1->setMarginsFont(CodeFont(11));
  auto fitLineNumbers = [this] {
    SynEdit1->setMarginWidth(1, QString(QString::number(SynEdit1->lines()).size() + 1, QLatin1Char('9')));
  };
  connect(SynEdit1, &QsciScintilla::linesChanged, this, fitLineNumbers);
  fitLineNumbers();

  QColor selection = palette().color(QPalette::Highlight);
  selection.setAlphaF(0.4f);
  SynEdit1->setSelectionBackgroundColor(selection);

  // The line of the last error: a red mark in the marks band and a light red background,
  // until the next run or edit.
  SynEdit1->markerDefine(QsciScintilla::Circle, kErrorMarker);
  SynEdit1->setMarkerForegroundColor(QColor(0xB0, 0x00, 0x00), kErrorMarker);
  SynEdit1->setMarkerBackgroundColor(QColor(0xE0, 0x30, 0x30), kErrorMarker);
  SynEdit1->setMarginMarkerMask(kMarkMargin, 1 << kErrorMarker);
  SynEdit1->setMarginMarkerMask(1, 0);
  SynEdit1->setMarginMarkerMask(2, 0);
  connect(SynEdit1, &QsciScintilla::textChanged, this, &TForm1::ClearErrorMarker);
}

void TForm1::ClearErrorMarker() { SynEdit1->markerDeleteAll(kErrorMarker); }

int TForm1::ErrorMarkerLine() const {
  const int line = SynEdit1->markerFindNext(0, 1 << kErrorMarker);
  return line < 0 ? -1 : line;
}

void TForm1::CreateMenu() {
  Fichier1 = menuBar()->addMenu(QStringLiteral("Fichier"));
  Ouvrir2 = Fichier1->addAction(QStringLiteral("Ouvrir"), this, &TForm1::Ouvrir2Click);
  Ouvrir2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Enregistrer1 = Fichier1->addAction(QStringLiteral("Enregistrer"), this, &TForm1::Enregistrer1Click);
  Enregistrer1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  Enregistrersous1 = Fichier1->addAction(QStringLiteral("Enregistrer sous"), this, &TForm1::Enregistrersous1Click);
  Intgrerunfichierdanslecode1 = Fichier1->addAction(QStringLiteral("Intégrer un fichier dans le code"), this,
                                                    &TForm1::Intgrerunfichierdanslecode1Click);
  Intgrerundossierdanslecode1 = Fichier1->addAction(QStringLiteral("Intégrer un dossier dans le code"), this,
                                                    &TForm1::Intgrerundossierdanslecode1Click);
  Intgrerlenomdunfichierdanslecode1 = Fichier1->addAction(
      QStringLiteral("Intégrer le nom d'un fichier dans le code"), this, &TForm1::Intgrerlenomdunfichierdanslecode1Click);
}

std::vector<std::u16string> TForm1::EditorLines() const {
  const std::u16string text = SynEdit1->text().toStdU16String();
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

void TForm1::SetEditorLines(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += u'\n';
    text += lines[i];
  }
  SynEdit1->setText(QString::fromStdU16String(text));
  SynEdit1->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
  SynEdit1->setCursorPosition(0, 0);
}

void TForm1::AddResultLine(const QString& line) {
  Memo1->appendPlainText(line);
  // The newest line stays in view, whatever the user scrolled to before.
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm1::Button1Click() {
  // A click from inside a running script's message pumping must not touch the run under way.
  if (FInRunCycle) return;
  FInRunCycle = true;
  Button1->setEnabled(false);
  RunAction->setEnabled(false);
  struct Leave {
    TForm1& form;
    ~Leave() {
      form.FInRunCycle = false;
      form.Button1->setEnabled(true);
      form.RunAction->setEnabled(true);
    }
  } leave{*this};

  InstallHost();
  ClearErrorMarker();
  arret = false;
  pwd.clear();
  fichiers.clear();
  Memo1->clear();
  FScript->SetScript(EditorLines());
  AddResultLine(QStringLiteral("Compiling"));
  try {
    const bool compiled = FScript->Compile();
    bool caretPlaced = false;
    for (uint32_t i = 0; i < FScript->GetCompMsgCount(); ++i) {
      AddResultLine(QStringLiteral("Compiler: ") + FromAnsi(FScript->CompilerErrorToStr(i)));
      if (!caretPlaced && FScript->CompMsgIsError(i)) {
        SetCaretAtScriptPosition(FScript->CompMsgPos(i), true);
        caretPlaced = true;
      }
    }
    if (!compiled) {
      AddResultLine(QStringLiteral("Compiling failed"));
      return;
    }
    AddResultLine(QStringLiteral("Compiled successfully"));
    FPollClock.invalidate();
    if (FScript->Execute()) {
      AddResultLine(QStringLiteral("Successfully executed"));
    } else {
      // Position 0 is where the error lands when the debug data knows no place for it.
      const uint32_t position = FScript->GetExecErrorPosition();
      SetCaretAtScriptPosition(position, position != 0);
      AddResultLine(FromAnsi(FScript->GetExecErrorString()) + QStringLiteral(" at ") +
                    QString::number(FScript->GetExecErrorProcNo()) + QLatin1Char('.') +
                    QString::number(FScript->GetExecErrorByteCodePosition()));
    }
  } catch (const std::exception& e) {
    FDialogs->ShowError(this, FromAnsi(e.what()));
  }
}

void TForm1::Button2Click() {
  // The host library's stop request: `arret`, then this window's handler (InstallHost).
  InstallHost();
  RequestStop();
}

void TForm1::closeEvent(QCloseEvent* e) {
  Button2Click();
  e->accept();
}

void TForm1::PSScript1CompImport(TPSScript&, TPSPascalCompiler& compiler) { RegisterHostConstants(compiler); }

void TForm1::PSScript1Compile(TPSScript& sender) { RegisterHostFunctions(sender); }

void TForm1::SetCaretAtScriptPosition(uint32_t position, bool mark) {
  // The compiled text is the script's lines joined by CR LF in the 8-bit code page, where
  // every character the editor counts (a surrogate pair included) is one byte.
  const std::vector<std::u16string>& lines = FScript->Script();
  uint64_t rest = position;
  for (size_t line = 0; line < lines.size(); ++line) {
    const uint64_t length = codepage::Utf16ToAnsi(lines[line]).size();
    if (rest < length + 2 || line + 1 == lines.size()) {
      SynEdit1->setCursorPosition(static_cast<int>(line), static_cast<int>(std::min(rest, length)));
      SynEdit1->ensureCursorVisible();
      if (mark) SynEdit1->markerAdd(static_cast<int>(line), kErrorMarker);
      return;
    }
    rest -= length + 2;
  }
}

void TForm1::Ouvrir2Click() {
  const QString path = FDialogs->OpenScript(this);
  if (!path.isEmpty()) OpenScriptFile(path);
}

bool TForm1::OpenScriptFile(const QString& path) {
  try {
    scriptfile::Script script = scriptfile::Read(FileName(path));
    SetEditorLines(script.lines);
    FFormat = script.format;
    fichier = path.toStdU16String();
    UpdateTitle();
    return true;
  } catch (const std::exception& e) {
    FDialogs->ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
}

bool TForm1::SaveTo(const QString& path) {
  try {
    scriptfile::Write(FileName(path), EditorLines(), FFormat);
  } catch (const std::exception& e) {
    FDialogs->ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
  fichier = path.toStdU16String();
  UpdateTitle();
  return true;
}

void TForm1::Enregistrer1Click() {
  if (!fichier.empty())
    SaveTo(QString::fromStdU16String(fichier));
  else
    Enregistrersous1Click();
}

void TForm1::Enregistrersous1Click() {
  const QString path = FDialogs->SaveScript(this);
  if (!path.isEmpty()) SaveTo(path);
}

void TForm1::InsertQuoted(const QString& text) { SynEdit1->replaceSelectedText(PascalQuoted(text)); }

void TForm1::Intgrerunfichierdanslecode1Click() {
  const QString path = FDialogs->OpenAnyFile(this);
  if (!path.isEmpty()) InsertQuoted(path);
}

void TForm1::Intgrerundossierdanslecode1Click() {
  const QString path = FDialogs->PickFolder(this);
  if (!path.isEmpty()) InsertQuoted(path);
}

void TForm1::Intgrerlenomdunfichierdanslecode1Click() {
  const QString path = FDialogs->OpenAnyFile(this);
  if (!path.isEmpty()) InsertQuoted(QFileInfo(path).fileName());
}

void TForm1::UpdateTitle() {
  setWindowTitle(fichier.empty() ? kProductName
                                 : kProductName + QStringLiteral(" - ") +
                                       QFileInfo(QString::fromStdU16String(fichier)).fileName());
}
