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
#include <QMargins>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <exception>

#include "DebugPanel.h"
#include "EditorHelp.h"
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
// The client area at start, and the smallest one whose controls still fit.
constexpr QSize kClientSize(1251, 650);
constexpr QSize kMinClientSize(480, 320);
// Room for the window manager's frame before the window is shown and its frame known.
constexpr QMargins kFrameAllowance(10, 40, 10, 10);
// The start layout: margins of the client area, the gap between editor and result pane, and
// their widths.
constexpr int kLeft = 24, kTop = 16, kRight = 8, kGap = 23;
constexpr int kEditorWidth = 577, kResultWidth = 619;
// The now-playing strip under the result pane, and the gap between them.
constexpr int kStripHeight = 56, kStripGap = 4;

// The main window's client area; lets the window lay out its controls when its size changes.
class TClientArea : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (onResize) onResize();
  }
};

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
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(codepage::Readable(codepage::AnsiToUtf16(text))); }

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

// Indentation: one step is two spaces, as in the examples.
constexpr int kIndentStep = 2;
// How far up a line beginning with end or until looks for the line that opened its block.
constexpr int kBlockScanLines = 2000;

// The words of one line of code, lower-cased, without its strings and comments; and whether
// the code ends in a word (not in punctuation). Only the line itself is read: a comment that
// starts on an earlier line is not known here, which is good enough for indenting.
struct LineWords {
  QStringList words;
  bool endsInWord = false;
};

LineWords WordsOf(const QString& line) {
  LineWords result;
  QString word;
  auto endWord = [&] {
    if (!word.isEmpty()) result.words << word;
    word.clear();
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
      word += c.toLower();
      result.endsInWord = true;
      continue;
    }
    endWord();
    if (c.isSpace()) continue;
    const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
    if (c == QLatin1Char('/') && next == QLatin1Char('/')) break;
    result.endsInWord = false;
    if (c == QLatin1Char('\'')) {
      i = line.indexOf(QLatin1Char('\''), i + 1);
    } else if (c == QLatin1Char('{')) {
      i = line.indexOf(QLatin1Char('}'), i + 1);
    } else if (c == QLatin1Char('(') && next == QLatin1Char('*')) {
      i = line.indexOf(QStringLiteral("*)"), i + 2);
      if (i >= 0) ++i;
    }
    if (i < 0) break;
  }
  endWord();
  return result;
}

bool IsOneOf(const QString& word, std::initializer_list<const char*> set) {
  return std::any_of(set.begin(), set.end(), [&](const char* w) { return word == QLatin1String(w); });
}

// A line ending in one of these words indents the next one.
bool OpensIndentedLines(const LineWords& line) {
  return line.endsInWord && IsOneOf(line.words.last(), {"begin", "repeat", "then", "do", "else", "of", "try",
                                                        "except", "finally", "record"});
}

// Words that move their line back when they begin it.
bool IsClosingWord(const QString& word) { return IsOneOf(word, {"end", "until", "else"}); }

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

  auto* client = new TClientArea(this);
  client->setMinimumSize(kMinClientSize);
  client->resize(kClientSize);
  setCentralWidget(client);

  CreateEditor(client);

  Label2 = new QLabel(QStringLiteral("Code Pascal Melodrift"), client);
  Label2->adjustSize();

  Button1 = new QPushButton(QStringLiteral("Exécuter"), client);
  Button1->setToolTip(QStringLiteral("F9"));
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  Button2 = new QPushButton(QStringLiteral("STOP !"), client);
  Button2->setToolTip(QStringLiteral("Ctrl+F2"));
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  // The result pane shows what the run printed: read-only, with scroll bars when it is full.
  Memo1 = new QPlainTextEdit(client);
  Memo1->setReadOnly(true);
  // What plays, under the result pane; also the desktop's media keys and sound widgets.
  NowPlaying1 = new TNowPlaying(client, SynEdit1);
  Mpris = new TMpris(NowPlaying1, [this] { Button2Click(); }, this);

  Label1 = new QLabel(QStringLiteral("Résultat"), client);
  Label1->adjustSize();

  client->onResize = [this] { LayOutControls(); };
  LayOutControls();

  // The keys Pascal programmers know: F9 runs, Ctrl+F2 stops.
  RunAction = new QAction(this);
  RunAction->setShortcut(Qt::Key_F9);
  RunAction->setShortcutContext(Qt::WindowShortcut);
  connect(RunAction, &QAction::triggered, this, &TForm1::Button1Click);
  addAction(RunAction);
  StopAction = new QAction(this);
  StopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
  // Also from a script's dialog or the file-list window.
  StopAction->setShortcutContext(Qt::ApplicationShortcut);
  connect(StopAction, &QAction::triggered, this, &TForm1::Button2Click);
  addAction(StopAction);

  FDebugger = std::make_unique<TDebugPanel>(this, SynEdit1, *FScript, [this] { Button1Click(); });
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
  FScript->Exec().FPollTimeMs = kPollMs;  // and after a long host call (a search through a long text)
  // A recent file opens as "Ouvrir" opens one: unsaved edits are asked about first.
  EditorHelp = new TEditorHelp(this, SynEdit1, Fichier1, *FScript,
                               [this](const QString& path) { return MayDiscardEdits() && OpenScriptFile(path); });
  FDebugger->CreateMenu(menuBar());  // after Édition

  SetEditorLines({std::begin(kDefaultScript), std::end(kDefaultScript)});
  UpdateTitle();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) PlaceOnScreen(screen->availableGeometry());
}

void TForm1::PlaceOnScreen(const QRect& available) {
  // The frame is known once the window is shown; before, leave room for a usual one.
  const QRect outerNow = frameGeometry(), innerNow = geometry();
  QMargins frame(innerNow.left() - outerNow.left(), innerNow.top() - outerNow.top(),
                 outerNow.right() - innerNow.right(), outerNow.bottom() - innerNow.bottom());
  if (!isVisible()) frame = kFrameAllowance;
  const QSize menu(0, menuBar()->sizeHint().height());
  const QSize size =
      (kClientSize + menu).boundedTo(available.size().shrunkBy(frame)).expandedTo(kMinClientSize + menu);
  resize(size);
  QRect outer(QPoint(0, 0), size.grownBy(frame));
  outer.moveCenter(available.center());
  // The title bar stays reachable even where the smallest window does not fit.
  outer.moveTopLeft(QPoint(std::max(outer.left(), available.left()), std::max(outer.top(), available.top())));
  move(outer.topLeft());
}

void TForm1::LayOutControls() {
  // The start layout's margins and gaps stay; the editor and the result pane share the width
  // in the start layout's proportion and take the height the rows below them leave.
  const QSize client = centralWidget()->size();
  const int columns = client.width() - kLeft - kGap - kRight;
  const int editorWidth = columns * kEditorWidth / (kEditorWidth + kResultWidth);
  const int resultLeft = kLeft + editorWidth + kGap;
  const int resultWidth = columns - editorWidth;
  SynEdit1->setGeometry(kLeft, kTop, editorWidth, client.height() - 89);
  // The result pane, then the now-playing strip under it.
  const int resultHeight = client.height() - 58 - kStripGap - kStripHeight;
  Memo1->setGeometry(resultLeft, kTop, resultWidth, resultHeight);
  NowPlaying1->setGeometry(resultLeft, kTop + resultHeight + kStripGap, resultWidth, kStripHeight);
  Label1->move(resultLeft + resultWidth * 400 / kResultWidth, client.height() - 36);
  // The buttons keep their size while the editor is as wide as at start, and narrow with it
  // below that; the label between them shows where there is room for it.
  const int buttonsTop = client.height() - 67;
  const double narrowing = std::min(1.0, static_cast<double>(editorWidth) / kEditorWidth);
  const int runWidth = std::max(qRound(153 * narrowing), Button1->minimumSizeHint().width());
  const int stopWidth = std::max(qRound(193 * narrowing), Button2->minimumSizeHint().width());
  Button1->setGeometry(kLeft, buttonsTop, runWidth, 59);
  Button2->setGeometry(kLeft + editorWidth - stopWidth, buttonsTop, stopWidth, 59);
  Label2->move(kLeft + runWidth + kGap, buttonsTop);
  Label2->setVisible(Label2->geometry().right() + 8 < Button2->x());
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
  // Indents by two spaces, never with tabs; see IndentAfterTyping.
  SynEdit1->setAutoIndent(false);
  SynEdit1->setIndentationsUseTabs(false);
  SynEdit1->setIndentationWidth(kIndentStep);
  SynEdit1->setTabIndents(true);
  SynEdit1->setBackspaceUnindents(true);
  connect(SynEdit1, &QsciScintilla::SCN_CHARADDED, this, &TForm1::IndentAfterTyping);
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

  // The selection: the highlight colour at 0.4 opacity over the paper, drawn under the text,
  // which keeps its colours. (A translucent selection colour would be painted over the text.)
  const QColor paper = lexer->paper(QsciLexerPascal::Default);
  const QColor highlight = palette().color(QPalette::Highlight);
  const auto blend = [](float under, float over) { return under * 0.6f + over * 0.4f; };
  SynEdit1->setSelectionBackgroundColor(QColor::fromRgbF(blend(paper.redF(), highlight.redF()),
                                                         blend(paper.greenF(), highlight.greenF()),
                                                         blend(paper.blueF(), highlight.blueF())));
  SynEdit1->SendScintilla(QsciScintilla::SCI_SETSELFORE, false, 0L);

  // The line of the last error: a red mark in the marks band and a light red background,
  // until the next run or edit.
  SynEdit1->markerDefine(QsciScintilla::Circle, kErrorMarker);
  SynEdit1->setMarkerForegroundColor(QColor(0xB0, 0x00, 0x00), kErrorMarker);
  SynEdit1->setMarkerBackgroundColor(QColor(0xE0, 0x30, 0x30), kErrorMarker);
  SynEdit1->setMarginMarkerMask(kMarkMargin, 1 << kErrorMarker);
  SynEdit1->setMarginMarkerMask(1, 0);
  SynEdit1->setMarginMarkerMask(2, 0);
  connect(SynEdit1, &QsciScintilla::textChanged, this, &TForm1::ClearErrorMarker);
  connect(SynEdit1, &QsciScintilla::modificationChanged, this, &TForm1::UpdateTitle);
}

int TForm1::CodeLineAbove(int line) const {
  for (int l = line - 1; l >= 0; --l)
    if (!SynEdit1->text(l).trimmed().isEmpty()) return l;
  return -1;
}

int TForm1::IndentAfter(int line) const {
  if (SynEdit1->text(line).trimmed().isEmpty()) line = CodeLineAbove(line);
  if (line < 0) return 0;
  return SynEdit1->indentation(line) + (OpensIndentedLines(WordsOf(SynEdit1->text(line))) ? kIndentStep : 0);
}

int TForm1::ClosingIndent(int line) const {
  const QString first = WordsOf(SynEdit1->text(line)).words.value(0);
  if (!IsClosingWord(first)) return -1;
  const int above = CodeLineAbove(line);
  if (first == QLatin1String("else")) {
    // Below the end of a then-branch's block, else stands where that end stands.
    if (above >= 0 && WordsOf(SynEdit1->text(above)).words.value(0) == QLatin1String("end"))
      return SynEdit1->indentation(above);
  } else {
    // end and until line up with the line that opened their block.
    const bool isEnd = first == QLatin1String("end");
    int depth = 1;
    for (int l = line - 1; l >= 0 && l >= line - kBlockScanLines; --l) {
      const QStringList words = WordsOf(SynEdit1->text(l)).words;
      for (auto w = words.crbegin(); w != words.crend(); ++w) {
        if (*w == first)
          ++depth;
        else if ((isEnd ? IsOneOf(*w, {"begin", "case", "record", "try", "asm"}) : *w == QLatin1String("repeat")) &&
                 --depth == 0)
          return SynEdit1->indentation(l);
      }
    }
  }
  return std::max(0, IndentAfter(above) - kIndentStep);
}

void TForm1::MoveClosingLineBack(int line) {
  const int indent = ClosingIndent(line);
  if (indent >= 0 && indent != SynEdit1->indentation(line)) SynEdit1->setIndentation(line, indent);
}

void TForm1::IndentAfterTyping(int ch) {
  if (SynEdit1->isReadOnly()) return;
  int line = 0, index = 0;
  SynEdit1->getCursorPosition(&line, &index);
  if (ch == '\n' || ch == '\r') {
    // A new line: the line just left may begin with end, until or else; the new one starts
    // at the indentation the code above it asks for.
    if (line == 0) return;
    MoveClosingLineBack(line - 1);
    const int indent = IndentAfter(line - 1);
    SynEdit1->setIndentation(line, indent);
    SynEdit1->setCursorPosition(line, indent);
    return;
  }
  if (ch > 0x7F || QChar(ch).isLetterOrNumber() || ch == '_') return;
  // A word just ended; when it is end, until or else and begins its line, the line moves back.
  const QString before = SynEdit1->text(line).left(index).chopped(1).trimmed();
  if (IsClosingWord(before.toLower())) MoveClosingLineBack(line);
}

void TForm1::ClearErrorMarker() { SynEdit1->markerDeleteAll(kErrorMarker); }

int TForm1::ErrorMarkerLine() const {
  const int line = SynEdit1->markerFindNext(0, 1 << kErrorMarker);
  return line < 0 ? -1 : line;
}

void TForm1::CreateMenu() {
  // Alt+F opens the menu, and F10 as in most desktop programs.
  Fichier1 = menuBar()->addMenu(QStringLiteral("&Fichier"));
  auto* menuKey = new QAction(this);
  menuKey->setShortcut(Qt::Key_F10);
  connect(menuKey, &QAction::triggered, this, [this] { menuBar()->setActiveAction(Fichier1->menuAction()); });
  addAction(menuKey);
  Nouveau1 = Fichier1->addAction(QStringLiteral("Nouveau"), this, &TForm1::Nouveau1Click);
  Nouveau1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  Ouvrir2 = Fichier1->addAction(QStringLiteral("Ouvrir"), this, &TForm1::Ouvrir2Click);
  Ouvrir2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Enregistrer1 = Fichier1->addAction(QStringLiteral("Enregistrer"), this, &TForm1::Enregistrer1Click);
  Enregistrer1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  Enregistrersous1 = Fichier1->addAction(QStringLiteral("Enregistrer sous"), this, &TForm1::Enregistrersous1Click);
  Enregistrersous1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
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
  SynEdit1->setModified(false);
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
  SetRunning(true);
  struct Leave {
    TForm1& form;
    ~Leave() { form.SetRunning(false); }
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
    FDebugger->BeforeRun();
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

void TForm1::SetRunning(bool running) {
  FInRunCycle = running;
  Button1->setEnabled(!running);
  RunAction->setEnabled(!running);
  // The text stays as it was compiled while the script runs, so an error is marked on the
  // line it belongs to; the commands that replace or insert text wait for the run's end.
  SynEdit1->setReadOnly(running);
  for (QAction* action : {Nouveau1, Ouvrir2, Intgrerunfichierdanslecode1, Intgrerundossierdanslecode1,
                          Intgrerlenomdunfichierdanslecode1})
    action->setEnabled(!running);
  if (!running) FDebugger->AfterRun();
  UpdateTitle();
}

void TForm1::Button2Click() {
  // The host library's stop request: `arret`, then this window's handler (InstallHost).
  InstallHost();
  RequestStop();
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (!MayDiscardEdits()) {
    e->ignore();
    return;
  }
  Button2Click();
  e->accept();
}

void TForm1::PSScript1CompImport(TPSScript&, TPSPascalCompiler& compiler) { RegisterHostConstants(compiler); }

void TForm1::PSScript1Compile(TPSScript& sender) { RegisterHostFunctions(sender); }

void TForm1::SetCaretAtScriptPosition(uint32_t position, bool mark) {
  // The compiled text is the script's lines joined by CR LF in UTF-8; the editor counts
  // characters (code points) within a line.
  const std::vector<std::u16string>& lines = FScript->Script();
  uint64_t rest = position;
  for (size_t line = 0; line < lines.size(); ++line) {
    const std::u16string& text = lines[line];
    const uint64_t length = codepage::Utf16ToAnsi(text).size();
    if (rest < length + 2 || line + 1 == lines.size()) {
      // The character that holds the byte.
      int index = 0;
      uint64_t at = 0;
      for (size_t k = 0; k < text.size(); ++index) {
        const size_t units = QChar::isHighSurrogate(text[k]) && k + 1 < text.size() && QChar::isLowSurrogate(text[k + 1]) ? 2 : 1;
        at += codepage::Utf16ToAnsi(std::u16string_view(text).substr(k, units)).size();
        if (at > rest) break;
        k += units;
      }
      SynEdit1->setCursorPosition(static_cast<int>(line), index);
      SynEdit1->ensureCursorVisible();
      if (mark) SynEdit1->markerAdd(static_cast<int>(line), kErrorMarker);
      return;
    }
    rest -= length + 2;
  }
}

bool TForm1::MayDiscardEdits() {
  if (!SynEdit1->isModified()) return true;
  switch (FDialogs->AskSaveChanges(this, ScriptTitle())) {
    case TDialogs::SaveChoice::Save: return Save();
    case TDialogs::SaveChoice::Discard: return true;
    case TDialogs::SaveChoice::Cancel: break;
  }
  return false;
}

void TForm1::Nouveau1Click() {
  if (!MayDiscardEdits()) return;
  FDebugger->PutBreakpointsAside(QString::fromStdU16String(fichier));
  SetEditorLines({std::begin(kDefaultScript), std::end(kDefaultScript)});
  FFormat = scriptfile::Format{};
  fichier.clear();
  FDebugger->BringBreakpointsBack(QString());
  UpdateTitle();
}

void TForm1::Ouvrir2Click() {
  if (!MayDiscardEdits()) return;
  const QString path = FDialogs->OpenScript(this);
  if (!path.isEmpty()) OpenScriptFile(path);
}

bool TForm1::OpenScriptFile(const QString& path) {
  try {
    scriptfile::Script script = scriptfile::Read(FileName(path));
    FDebugger->PutBreakpointsAside(QString::fromStdU16String(fichier));
    SetEditorLines(script.lines);
    FFormat = script.format;
    fichier = path.toStdU16String();
    FDebugger->BringBreakpointsBack(path);
    UpdateTitle();
    return true;
  } catch (const std::exception& e) {
    FDialogs->ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
}

bool TForm1::SaveTo(const QString& path) {
  const std::vector<std::u16string> lines = EditorLines();
  scriptfile::Format format = FFormat;
  // No character is dropped: a Windows-1252 file that cannot store the text becomes UTF-8,
  // if the user agrees.
  if (!scriptfile::CanStore(lines, format)) {
    if (!FDialogs->AskSaveAsUtf8(this, QFileInfo(path).fileName())) return false;
    format = scriptfile::Format{scriptfile::Encoding::Utf8, false, format.lineBreak, format.breaks};
  }
  try {
    scriptfile::Write(FileName(path), lines, format);
  } catch (const std::exception& e) {
    FDialogs->ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
  FFormat = format;
  fichier = path.toStdU16String();
  UpdateTitle();
  return true;
}

void TForm1::Enregistrer1Click() { Save(); }

void TForm1::Enregistrersous1Click() { SaveAs(); }

bool TForm1::Save() {
  if (fichier.empty()) return SaveAs();
  if (!SaveTo(QString::fromStdU16String(fichier))) return false;
  SynEdit1->setModified(false);
  return true;
}

bool TForm1::SaveAs() {
  const QString path = FDialogs->SaveScript(this);
  if (path.isEmpty() || !SaveTo(path)) return false;
  SynEdit1->setModified(false);
  return true;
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

QString TForm1::ScriptTitle() const {
  return fichier.empty() ? kProductName
                         : kProductName + QStringLiteral(" - ") +
                               QFileInfo(QString::fromStdU16String(fichier)).fileName();
}

void TForm1::UpdateTitle() {
  // A star after the name while the editor holds edits that are not saved.
  setWindowTitle(ScriptTitle() + (SynEdit1->isModified() ? QStringLiteral("*") : QString()) +
                 (FInRunCycle ? QStringLiteral(" (exécution en cours, code en lecture seule)") : QString()));
}
