#include "EditorHelp.h"

#include <Qsci/qsciabstractapis.h>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "FindBar.h"
#include "ShellState.h"
#include "codepage.h"

namespace {

constexpr int kMaxRecentFiles = 8;
constexpr int kMinZoom = -10;
constexpr int kMaxZoom = 20;
// Completion opens by itself after this many letters of a word.
constexpr int kCompletionThreshold = 3;

const QString kZoomKey = QStringLiteral("editor/zoom");
const QString kRecentKey = QStringLiteral("editor/recentFiles");

QSettings Settings() { return QSettings(QStringLiteral("Melodrift"), QStringLiteral("Melodrift")); }

QString FromAnsi(const tbtString& s) { return QString::fromStdU16String(codepage::AnsiToUtf16(s)); }

QString TypeName(const TPSType* type, const std::map<const TPSType*, QString>& typeNames) {
  if (!type) return {};
  if (auto it = typeNames.find(type); it != typeNames.end()) return it->second;
  // Open array parameters have a hidden type of their own.
  if (type->FName.starts_with('!')) {
    if (auto* array = dynamic_cast<const TPSArrayType*>(type)) {
      const TPSType* element = array->FArrayTypeNo;
      return QStringLiteral("array of ") +
             (element && element->FBaseType != btPointer ? TypeName(element, typeNames) : QStringLiteral("const"));
    }
  }
  return FromAnsi(type->FOriginalName.empty() ? type->FName : type->FOriginalName);
}

// The character ranges of the parameter names in a header `Name(A, B: T; var C: U): R`.
std::vector<std::pair<int, int>> ParameterRanges(const QString& header) {
  std::vector<std::pair<int, int>> ranges;
  const int open = static_cast<int>(header.indexOf(QLatin1Char('(')));
  if (open < 0) return ranges;
  int depth = 0, segment = open + 1;
  auto addSegment = [&](int from, int to) {
    // Names are before the colon; `var`, `const` and `out` are no names.
    int colon = static_cast<int>(header.indexOf(QLatin1Char(':'), from));
    if (colon < 0 || colon > to) colon = to;
    int start = from;
    for (int i = from; i <= colon; ++i) {
      if (i < colon && header[i] != QLatin1Char(',')) continue;
      QString name = header.mid(start, i - start);
      int lead = 0;
      while (lead < name.size() && name[lead].isSpace()) ++lead;
      for (const char* word : {"var ", "const ", "out "}) {
        if (name.mid(lead).startsWith(QLatin1String(word), Qt::CaseInsensitive)) {
          lead += static_cast<int>(std::strlen(word));
          while (lead < name.size() && name[lead].isSpace()) ++lead;
        }
      }
      const QString trimmed = name.mid(lead).trimmed();
      if (!trimmed.isEmpty()) ranges.emplace_back(start + lead, start + lead + static_cast<int>(trimmed.size()));
      start = i + 1;
    }
  };
  for (int i = open + 1; i < header.size(); ++i) {
    const QChar c = header[i];
    if (c == QLatin1Char('(') || c == QLatin1Char('['))
      ++depth;
    else if ((c == QLatin1Char(')') || c == QLatin1Char(']')) && depth > 0)
      --depth;
    else if (depth == 0 && (c == QLatin1Char(';') || c == QLatin1Char(')'))) {
      addSegment(segment, i);
      segment = i + 1;
      if (c == QLatin1Char(')')) break;
    }
  }
  return ranges;
}

// The header of a host or built-in procedure as the catalogue shows it, from its compiled
// declaration.
QString RenderHeader(const TPSRegProc& proc, const std::map<const TPSType*, QString>& typeNames) {
  QString out = FromAnsi(proc.FOrgName.empty() ? proc.FName : proc.FOrgName);
  const auto& params = proc.FDecl.FParams;
  if (!params.empty()) {
    out += QLatin1Char('(');
    for (size_t i = 0; i < params.size();) {
      // Parameters of one mode and type written one after the other form a group `A, B: T`.
      size_t j = i + 1;
      while (j < params.size() && params[j]->FMode == params[i]->FMode && params[j]->FType == params[i]->FType) ++j;
      if (i > 0) out += QStringLiteral("; ");
      if (params[i]->FMode == pmInOut)
        out += QStringLiteral("var ");
      else if (params[i]->FMode == pmOut)
        out += QStringLiteral("out ");
      for (size_t k = i; k < j; ++k) {
        if (k > i) out += QStringLiteral(", ");
        out += FromAnsi(params[k]->FOrgName.empty() ? params[k]->FName : params[k]->FOrgName);
      }
      if (params[i]->FType) out += QStringLiteral(": ") + TypeName(params[i]->FType, typeNames);
      i = j;
    }
    out += QLatin1Char(')');
  }
  if (proc.FDecl.FResult) out += QStringLiteral(": ") + TypeName(proc.FDecl.FResult, typeNames);
  return out;
}

// The completion source the editor's lexer asks: the window's help answers.
class TEditorApis : public QsciAbstractAPIs {
 public:
  TEditorApis(QsciLexer* lexer, TEditorHelp& help) : QsciAbstractAPIs(lexer), FHelp(help) {}

  void updateAutoCompletionList(const QStringList& context, QStringList& list) override {
    if (context.size() != 1) return;
    list += FHelp.Completions(context.last());
  }
  QStringList callTips(const QStringList&, int, QsciScintilla::CallTipsStyle, QList<int>&) override { return {}; }

 private:
  TEditorHelp& FHelp;
};

}  // namespace

TEditorHelp::TEditorHelp(QMainWindow* window, QsciScintilla* editor, QMenu* fileMenu, TPSScript& script,
                         std::function<bool(const QString&)> open)
    : QObject(window), FEditor(editor), FScript(script), FOpen(std::move(open)) {
  // Owned by the lexer, which asks it for the completion list.
  if (editor->lexer()) new TEditorApis(editor->lexer(), *this);
  editor->setAutoCompletionSource(QsciScintilla::AcsAPIs);
  // The list is opened by this class (see SCN_CHARADDED below), never by the editor itself.
  editor->setAutoCompletionThreshold(-1);
  editor->setAutoCompletionCaseSensitivity(false);
  editor->setAutoCompletionUseSingle(QsciScintilla::AcusNever);
  editor->SendScintilla(QsciScintilla::SCI_AUTOCSETORDER, QsciScintilla::SC_ORDER_PERFORMSORT);
  // Call tips are this class's own: the editor's would split Pascal's `;`-separated groups
  // at commas.
  editor->setCallTipsStyle(QsciScintilla::CallTipsNone);
  editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);

  editor->indicatorDefine(QsciScintilla::StraightBoxIndicator, kBlockIndicator);
  editor->setIndicatorForegroundColor(QColor(0x30, 0x80, 0xE0, 0x60), kBlockIndicator);
  editor->setIndicatorDrawUnder(true, kBlockIndicator);

  FindBar = new TFindBar(editor);

  EditMenu = window->menuBar()->addMenu(QStringLiteral("&Édition"));
  auto add = [&](const QString& text, const QKeySequence& key, auto slot) {
    QAction* action = EditMenu->addAction(text, this, slot);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
  };
  FindAction = add(QStringLiteral("Rechercher"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FindBar->Open(false); });
  ReplaceAction = add(QStringLiteral("Remplacer"), QKeySequence(Qt::CTRL | Qt::Key_H), [this] { FindBar->Open(true); });
  FindNextAction =
      add(QStringLiteral("Rechercher le suivant"), QKeySequence(Qt::Key_F3), [this] { FindBar->FindNext(); });
  EditMenu->addSeparator();
  CommentAction = add(QStringLiteral("Commenter / décommenter"), QKeySequence(Qt::CTRL | Qt::Key_Slash),
                      [this] { ToggleComment(); });
  CompleteAction =
      add(QStringLiteral("Compléter"), QKeySequence(Qt::CTRL | Qt::Key_Space), [this] { ShowCompletions(); });
  CallTipAction = add(QStringLiteral("Paramètres"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space),
                      [this] { UpdateCallTip(true); });
  EditMenu->addSeparator();
  ZoomInAction =
      add(QStringLiteral("Zoom avant"), QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { FEditor->zoomIn(); });
  ZoomInAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  ZoomOutAction =
      add(QStringLiteral("Zoom arrière"), QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { FEditor->zoomOut(); });
  ZoomResetAction =
      add(QStringLiteral("Taille normale"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { FEditor->zoomTo(0); });

  // The zoom of the last run; every change (keys, Ctrl+wheel) is kept.
  editor->zoomTo(std::clamp(Settings().value(kZoomKey, 0).toInt(), kMinZoom, kMaxZoom));
  connect(editor, &QsciScintilla::SCN_ZOOM, this, [this] {
    const int zoom = static_cast<int>(FEditor->SendScintilla(QsciScintilla::SCI_GETZOOM));
    Settings().setValue(kZoomKey, zoom);
  });

  fileMenu->addSeparator();
  RecentMenu = fileMenu->addMenu(QStringLiteral("Fichiers récents"));
  FillRecentMenu();
  // The window retitles itself whenever it opens or saves a script, naming the file in
  // `fichier`: that file is the most recent one.
  connect(window, &QMainWindow::windowTitleChanged, this, [this] {
    if (!fichier.empty()) Remember(QString::fromStdU16String(fichier));
  });

  connect(editor, &QsciScintilla::textChanged, this, [this] { FScanned = false; });
  connect(editor, &QsciScintilla::SCN_CHARADDED, this, [this](int ch) {
    if (ch == '(' || ch == ',') {
      UpdateCallTip(true);
    } else if (ch == ')') {
      UpdateCallTip(false);
    } else if ((ch >= 0 && ch < 128 && (std::isalnum(ch) || ch == '_')) && !FEditor->isListActive() &&
               CaretEndsCodeWord()) {
      ShowCompletions();
    }
  });
  connect(editor, &QsciScintilla::SCN_UPDATEUI, this, [this](int) {
    if (FTipShown) UpdateCallTip(false);
    UpdateBlockMatch();
  });
}

TEditorHelp::~TEditorHelp() = default;

const std::map<QString, TEditorHelp::Entry>& TEditorHelp::Catalog() {
  if (FCatalogBuilt) return FCatalog;
  FCatalogBuilt = true;
  TPSScript probe;
  // The window's own hooks declare the host library; then the compiler's lists are read while
  // they exist (they are freed when the compile ends).
  probe.OnCompImport = FScript.OnCompImport;
  probe.OnCompile = [this](TPSScript& sender) {
    if (FScript.OnCompile) FScript.OnCompile(sender);
    TPSPascalCompiler& c = sender.Comp();
    std::map<const TPSType*, QString> typeNames;
    // An alias (Integer for LongInt) is the name users write: the first one declared wins.
    for (uint32_t i = 0; i < c.GetTypeCount(); ++i) {
      auto* link = dynamic_cast<const TPSTypeLink*>(c.GetType(i));
      if (link && link->FLinkTypeNo && !typeNames.count(link->FLinkTypeNo))
        typeNames[link->FLinkTypeNo] = FromAnsi(link->FOriginalName);
    }
    auto visible = [](const tbtString& name) { return !name.empty() && name[0] != '!' && name[0] != '_'; };
    // Of procedures registered twice, calls reach the last one.
    for (uint32_t i = c.GetRegProcCount(); i-- > 0;) {
      const TPSRegProc* rp = c.GetRegProc(i);
      if (!rp || !visible(rp->FName)) continue;
      const QString key = FromAnsi(rp->FName).toUpper();
      if (!FCatalog.count(key)) FCatalog[key] = {FromAnsi(rp->FOrgName), RenderHeader(*rp, typeNames)};
    }
    for (uint32_t i = 0; i < c.GetConstCount(); ++i) {
      const TPSConstant* k = c.GetConst(i);
      if (k && visible(k->FName)) FCatalog.emplace(FromAnsi(k->FName).toUpper(), Entry{FromAnsi(k->FOrgName), {}});
    }
    for (uint32_t i = 0; i < c.GetTypeCount(); ++i) {
      const TPSType* t = c.GetType(i);
      if (t && visible(t->FName)) FCatalog.emplace(FromAnsi(t->FName).toUpper(), Entry{FromAnsi(t->FOriginalName), {}});
    }
  };
  probe.SetScript({u"begin end."});
  try {
    probe.Compile();
  } catch (const std::exception&) {
    // A catalogue without the host part is still of use.
  }
  return FCatalog;
}

std::vector<pascalscan::Token> TEditorHelp::Tokens() const { return pascalscan::Tokenize(FEditor->text().toUtf8()); }

const std::vector<pascalscan::Declaration>& TEditorHelp::ScriptDeclarations() {
  if (!FScanned) {
    FDeclarations = pascalscan::ScanDeclarations(Tokens());
    FScanned = true;
  }
  return FDeclarations;
}

QStringList TEditorHelp::Completions(const QString& prefix) {
  std::map<QString, QString> names;  // by upper case: the script's own spelling first
  for (const auto& d : ScriptDeclarations())
    if (d.name.startsWith(prefix, Qt::CaseInsensitive)) names.emplace(d.name.toUpper(), d.name);
  for (const auto& [key, entry] : Catalog())
    if (entry.name.startsWith(prefix, Qt::CaseInsensitive)) names.emplace(key, entry.name);
  QStringList list;
  for (const auto& [key, name] : names) list << name;
  return list;
}

QString TEditorHelp::HeaderOf(const QString& name) {
  const QString key = name.toUpper();
  for (const auto& d : ScriptDeclarations())
    if (!d.header.isEmpty() && d.name.toUpper() == key) return d.header;
  const auto& catalog = Catalog();
  if (auto it = catalog.find(key); it != catalog.end()) return it->second.header;
  return {};
}

bool TEditorHelp::CaretOnScreen() const {
  // The editor places its pop-ups (completion list, call tip) on the screen under the caret
  // and fails when there is none, as when the window lies partly outside every screen.
  const long caret = FEditor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const int x = static_cast<int>(FEditor->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, caret));
  const int y = static_cast<int>(FEditor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, caret));
  const int height = static_cast<int>(FEditor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0UL));
  for (const QPoint& point : {QPoint(x, y), QPoint(x, y + height)})
    if (!QGuiApplication::screenAt(FEditor->viewport()->mapToGlobal(point))) return false;
  return true;
}

bool TEditorHelp::CaretEndsCodeWord() const {
  const long caret = FEditor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  // (bytes() adds the terminating zero of the editor's text range.)
  const std::vector<pascalscan::Token> tokens =
      pascalscan::Tokenize(FEditor->bytes(0, static_cast<int>(caret)).left(caret));
  // Inside a comment no token ends at the caret; inside a string the last token is the string.
  if (tokens.empty() || tokens.back().end != caret || tokens.back().kind != pascalscan::Token::Identifier) return false;
  // A finished reserved word opens no list: Enter after `end` must end the line, not pick
  // EndsText.
  static const std::set<QByteArray> reserved = {
      "AND", "ARRAY", "BEGIN", "CASE", "CONST", "DIV", "DO", "DOWNTO", "ELSE", "END", "EXCEPT",
      "FINALLY", "FOR", "FUNCTION", "GOTO", "IF", "IN", "IS", "LABEL", "MOD", "NIL", "NOT", "OF",
      "OR", "PROCEDURE", "PROGRAM", "RECORD", "REPEAT", "SET", "SHL", "SHR", "THEN", "TO", "TRY",
      "TYPE", "UNTIL", "USES", "VAR", "WHILE", "WITH", "XOR"};
  if (reserved.count(tokens.back().upper)) return false;
  return tokens.back().text.size() >= kCompletionThreshold;
}

void TEditorHelp::ShowCompletions() {
  if (!CaretOnScreen()) return;
  FEditor->autoCompleteFromAPIs();
}

void TEditorHelp::UpdateCallTip(bool open) {
  auto hide = [this] {
    if (FTipShown) FEditor->SendScintilla(QsciScintilla::SCI_CALLTIPCANCEL);
    FTipShown = false;
  };
  // A tip the user closed (Escape) stays closed until an argument list is opened again.
  if (FTipShown && !FEditor->SendScintilla(QsciScintilla::SCI_CALLTIPACTIVE)) FTipShown = false;
  const long caret = FEditor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<pascalscan::Call> call = pascalscan::CallAt(Tokens(), static_cast<int>(caret));
  if (!call || (!open && !FTipShown)) return hide();
  const QString header = (FTipShown && call->name == FTipName) ? FTip : HeaderOf(QString::fromUtf8(call->name));
  if (header.isEmpty()) return hide();
  const auto ranges = ParameterRanges(header);
  QString highlight;
  long from = 0, to = 0;
  if (call->argument < static_cast<int>(ranges.size())) {
    const auto [start, end] = ranges[static_cast<size_t>(call->argument)];
    highlight = header.mid(start, end - start);
    from = header.left(start).toUtf8().size();
    to = from + highlight.toUtf8().size();
  }
  if (!FTipShown || header != FTip) {
    if (!CaretOnScreen()) return hide();
    FEditor->SendScintilla(QsciScintilla::SCI_CALLTIPSHOW, static_cast<unsigned long>(call->nameStart),
                           header.toUtf8().constData());
  }
  FEditor->SendScintilla(QsciScintilla::SCI_CALLTIPSETHLT, from, to);
  FTip = header;
  FTipHighlight = highlight;
  FTipName = call->name;
  FTipShown = true;
}

void TEditorHelp::ToggleComment() {
  if (FEditor->isReadOnly()) return;
  int lineFrom = 0, indexFrom = 0, lineTo = 0, indexTo = 0;
  const bool selection = FEditor->hasSelectedText();
  if (selection) {
    FEditor->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    // A selection ending at the start of a line does not take that line.
    if (indexTo == 0 && lineTo > lineFrom) --lineTo;
  } else {
    FEditor->getCursorPosition(&lineFrom, &indexFrom);
    lineTo = lineFrom;
  }
  auto body = [this](int line) {
    QString text = FEditor->text(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
  };
  bool allCommented = true, anyText = false;
  for (int line = lineFrom; line <= lineTo; ++line) {
    const QString text = body(line).trimmed();
    if (text.isEmpty()) continue;
    anyText = true;
    if (!text.startsWith(QStringLiteral("//"))) allCommented = false;
  }
  const bool uncomment = anyText && allCommented;
  FEditor->beginUndoAction();
  for (int line = lineFrom; line <= lineTo; ++line) {
    const QString text = body(line);
    if (uncomment) {
      const int at = static_cast<int>(text.indexOf(QStringLiteral("//")));
      if (at >= 0 && text.left(at).trimmed().isEmpty()) {
        FEditor->setSelection(line, at, line, at + 2);
        FEditor->removeSelectedText();
      }
    } else if (!text.trimmed().isEmpty() || lineFrom == lineTo) {
      FEditor->insertAt(QStringLiteral("//"), line, 0);
    }
  }
  FEditor->endUndoAction();
  if (selection || lineFrom != lineTo) {
    FEditor->setSelection(lineFrom, 0, lineTo, static_cast<int>(body(lineTo).size()));
  } else {
    FEditor->setCursorPosition(lineFrom, std::max(0, indexFrom + (uncomment ? -2 : 2)));
  }
}

void TEditorHelp::UpdateBlockMatch() {
  const long length = FEditor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
  FEditor->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, kBlockIndicator);
  FEditor->SendScintilla(QsciScintilla::SCI_INDICATORCLEARRANGE, 0, length);
  const long caret = FEditor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  // Most caret moves are not at a block keyword: the text is read only when the word is one.
  const long start =
      FEditor->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(caret), 1L);
  const long end = FEditor->SendScintilla(QsciScintilla::SCI_WORDENDPOSITION, static_cast<unsigned long>(caret), 1L);
  static const std::set<QByteArray> keywords = {"BEGIN", "CASE", "TRY", "RECORD", "REPEAT", "END", "UNTIL"};
  if (!keywords.count(FEditor->bytes(static_cast<int>(start), static_cast<int>(end)).left(end - start).toUpper()))
    return;
  const auto pair = pascalscan::BlockAt(Tokens(), static_cast<int>(caret));
  if (!pair) return;
  for (const pascalscan::Token& t : {pair->open, pair->close})
    FEditor->SendScintilla(QsciScintilla::SCI_INDICATORFILLRANGE, t.start, t.end - t.start);
}

QStringList TEditorHelp::RecentFiles() const { return Settings().value(kRecentKey).toStringList(); }

void TEditorHelp::Remember(const QString& path) {
  const QString full = QFileInfo(path).absoluteFilePath();
  QStringList files = RecentFiles();
  files.removeAll(full);
  files.prepend(full);
  while (files.size() > kMaxRecentFiles) files.removeLast();
  Settings().setValue(kRecentKey, files);
  FillRecentMenu();
}

void TEditorHelp::OpenRecent(const QString& path) {
  if (FOpen && FOpen(path)) return;
  // A file that is gone leaves the list; one that failed for another reason stays.
  if (!QFileInfo::exists(path)) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    Settings().setValue(kRecentKey, files);
    FillRecentMenu();
  }
}

void TEditorHelp::FillRecentMenu() {
  // The list changes while one of its entries is being triggered: delete them later.
  for (QAction* old : RecentMenu->actions()) {
    RecentMenu->removeAction(old);
    old->deleteLater();
  }
  const QStringList files = RecentFiles();
  for (int i = 0; i < files.size(); ++i) {
    QString label = files[i];
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const QString path = files[i];
    QAction* action = RecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(label));
    connect(action, &QAction::triggered, this, [this, path] { OpenRecent(path); });
  }
  RecentMenu->setEnabled(!files.isEmpty());
}
