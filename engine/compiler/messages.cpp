// Compiler messages: errors, warnings and hints with their texts and positions.
#include "compiler_internal.h"

namespace {

// "%s" in the text is replaced by the parameter; a null text means "the parameter itself".
const char* const kErrorTexts[] = {
    "Unknown identifier '%s'",
    "Identifier expected",
    "Comment error",
    "String error",
    "Char error",
    "Syntax error",
    "Unexpected end of file",
    "Semicolon (';') expected",
    "'BEGIN' expected",
    "period ('.') expected",
    "Duplicate identifier '%s'",
    "colon (':') expected",
    "Unknown type '%s'",
    "Closing parenthesis expected",
    "Type mismatch",
    "Internal error (%s)",
    "Assignment expected",
    "'THEN' expected",
    "'DO' expected",
    "No result",
    "opening parenthesis ('(')expected",
    "comma (',') expected",
    "'TO' expected",
    "is ('=') expected",
    "'OF' expected",
    "Closing square bracket (']') expected",
    "Variable Expected",
    "String Expected",
    "'END' expected",
    "Label '%s' not set",
    "Not in a loop",
    "Invalid jump",
    "Opening square brackets ('[') expected",
    "Write-only property",
    "Read-only property",
    "Class type expected",
    nullptr,  // ecCustomError
    "Divide by Zero",
    "Math Error",
    "Unsatisfied Forward %s",
    "Forward Parameter Mismatch",
    "Invalid number of parameters",
    "Attributes not closed",
};

// Indexed by the warning kind. The null entry makes Format return the parameter unchanged, so a
// custom warning shows only its own text.
const char* const kWarningTexts[] = {
    "Calculation always evaluates to %s",
    "%s is not needed",
    "Abstract Class Construction",
    nullptr,  // ewCustomWarning
};

// Indexed by the hint kind, in the same way as the error and warning tables.
const char* const kHintTexts[] = {
    "Variable '%s' never used",
    "Function '%s' never used",
    nullptr,  // ehCustomHint
};

// Looks up the text for `kind`; a kind past the table's end gets the `unknown` fallback. For
// example, kind 0 of kErrorTexts with param "Foo" gives "Unknown identifier 'Foo'".
template <size_t N>
tbtString Format(const char* const (&texts)[N], uint8_t kind, const char* unknown, const tbtString& param) {
  if (kind >= N) return unknown;
  const char* text = texts[kind];
  // Custom kinds have a null entry, so the caller's parameter is the whole message.
  if (!text) return param;
  tbtString s = text;
  // Only the first "%s" is replaced; a text without one drops the parameter.
  if (const size_t at = s.find("%s"); at != tbtString::npos) s.replace(at, 2, param);
  return s;
}

}  // namespace

// Joins the kind label, module and position in front of the short text. For example, module "Main"
// at row 3, column 7 gives "[<label>] Main(3:7): <text>".
tbtString TPSPascalCompilerMessage::MessageToString() const {
  return "[" + ErrorType() + "] " + FModuleName + "(" + std::to_string(FRow) + ":" + std::to_string(FCol) +
         "): " + ShortMessageToString();
}

// Takes the position of the parser's current token, so the parser must still stand at the
// offending token when a message is made.
void TPSPascalCompilerMessage::SetParserPos(const TPSPascalParser& p) {
  FPosition = p.CurrTokenPos();
  FRow = p.Row();
  FCol = p.GetCol();
}

// For messages about a place other than the parser's current token, such as one remembered from an
// earlier declaration.
void TPSPascalCompilerMessage::SetCustomPos(uint32_t pos, uint32_t row, uint32_t col) {
  FPosition = pos;
  FRow = row;
  FCol = col;
}

tbtString TPSPascalCompilerError::ShortMessageToString() const {
  return Format(kErrorTexts, FError, "Unknown error", FParam);
}

tbtString TPSPascalCompilerWarning::ShortMessageToString() const {
  return Format(kWarningTexts, FWarning, "Unknown warning", FParam);
}

tbtString TPSPascalCompilerHint::ShortMessageToString() const {
  return Format(kHintTexts, FHint, "Unknown hint", FParam);
}

namespace {

// The list owns each message through a unique_ptr, so the returned pointer stays valid when the
// vector grows. Callers may use it to move the message, for example with SetCustomPos.
template <typename T>
TPSPascalCompilerMessage* Append(std::vector<std::unique_ptr<TPSPascalCompilerMessage>>& list,
                                 const TPSPascalParser& p, uint8_t kind, const tbtString& module,
                                 const tbtString& param) {
  auto m = std::make_unique<T>(kind);
  m->SetParserPos(p);
  m->FModuleName = module;
  m->FParam = param;
  list.push_back(std::move(m));
  return list.back().get();
}

}  // namespace

// Every message is positioned at FParser's current token and stored in FMessages in the order
// made.
TPSPascalCompilerMessage* TPSPascalCompiler::MakeError(const tbtString& module, TPSPascalCompilerErrorType kind,
                                                       const tbtString& param) {
  return Append<TPSPascalCompilerError>(FMessages, FParser, kind, module, param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::MakeWarning(const tbtString& module,
                                                         TPSPascalCompilerWarningType kind, const tbtString& param) {
  return Append<TPSPascalCompilerWarning>(FMessages, FParser, kind, module, param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::MakeHint(const tbtString& module, TPSPascalCompilerHintType kind,
                                                      const tbtString& param) {
  return Append<TPSPascalCompilerHint>(FMessages, FParser, kind, module, param);
}

// Reached from the tokenizer. The flag is only set here, so at most one lexical message is made
// while it stays set.
void TPSPascalCompiler::ParserError(TPSParserErrorKind kind) {
  // The tokenizer stops at a lexical error and reports it again on every further step; one
  // message is enough.
  if (FParserHadError) return;
  FParserHadError = true;
  // Comment, string and char errors keep their own kinds; every other lexical error is reported as
  // a syntax error.
  TPSPascalCompilerErrorType error = ecSyntaxError;
  switch (kind) {
    case iCommentError: error = ecCommentError; break;
    case iStringError: error = ecStringError; break;
    case iCharError: error = ecCharError; break;
    default: break;
  }
  // No module name or parameter: the error is tied only to the parser position.
  MakeError("", error, "");
}
