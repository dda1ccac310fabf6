// A quick reading of the editor's text for the editor's helpers: tokens (comments dropped),
// the script's own declarations, the block keyword pairs and the call around the caret. It
// works on any text, half-typed or broken, and never fails: what it cannot read it skips.
// Positions are byte offsets into the UTF-8 text, as the editor counts them.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace pascalscan {

struct Token {
  enum Kind { Identifier, Number, String, Symbol };
  Kind kind;
  int start;
  int end;
  // As written, and in upper case for identifiers.
  QByteArray text;
  QByteArray upper;

  // Whether this is the identifier `word` (given in upper case).
  bool Is(const char* word) const { return kind == Identifier && upper == word; }
  bool IsSymbol(char c) const { return kind == Symbol && text.size() == 1 && text[0] == c; }
};

// The tokens of the text; `//`, `{ }` and `(* *)` comments are skipped, a string or comment
// left open runs to the end of the text.
std::vector<Token> Tokenize(const QByteArray& text);

// Whether an upper-case word is one of the language's reserved words.
bool IsReservedWord(const QByteArray& upper);

struct Declaration {
  enum Kind { Procedure, Function, Variable, Constant, Type };
  Kind kind;
  QString name;
  // For procedures and functions: the header without its keyword, `Name(A, B: Integer): string`.
  QString header;
};

// The procedures, functions, variables, constants and types the text declares, in order.
std::vector<Declaration> ScanDeclarations(const std::vector<Token>& tokens);

// A pair of block keywords: begin, case, try, record ... end, and repeat ... until.
struct BlockPair {
  Token open;
  Token close;
};
// Every pair of the text whose both keywords are present.
std::vector<BlockPair> MatchBlocks(const std::vector<Token>& tokens);
// The pair one of whose keywords touches `position` (the caret on or just after it).
std::optional<BlockPair> BlockAt(const std::vector<Token>& tokens, int position);

// The call whose argument list holds `position`: the called name (upper case), where the name
// starts and which argument (0-based) the position is in.
struct Call {
  QByteArray name;
  int nameStart;
  int argument;
};
std::optional<Call> CallAt(const std::vector<Token>& tokens, int position);

}  // namespace pascalscan
