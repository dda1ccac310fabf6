/*
 * Reads Pascal-like text without a parser. Tokenize turns the bytes into tokens that carry byte
 * offsets, skipping whitespace and comments, and every other function reads only that token
 * vector. ScanDeclarations walks it once and tracks whether it is in a var, const or type section.
 * MatchBlocks pairs block keywords on a stack. BlockAt and CallAt each answer for one caret
 * offset. Nothing is rejected: unmatched or half-typed parts are skipped or end a scan early.
 * Keywords are matched through each identifier's upper-case copy, so they are found in any case.
 */
#include "PascalScan.h"

#include <algorithm>
#include <set>

namespace pascalscan {

namespace {

// ASCII only: a byte of a UTF-8 letter fails every test, so each such byte becomes a one-byte
// Symbol token.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Index of the end of a comment opened at `i` (just past its closing), or -1 when none opens there.
int CommentEnd(const QByteArray& s, int i) {
  // A `//` comment ends at the newline, not past it, so the newline is then skipped as whitespace.
  // Any comment left open runs to the end of the text, e.g. `{ x` gives n.
  const int n = static_cast<int>(s.size());
  if (s[i] == '/' && i + 1 < n && s[i + 1] == '/') {
    const int eol = static_cast<int>(s.indexOf('\n', i));
    return eol < 0 ? n : eol;
  }
  // Braces do not nest: in `{ a { b } c }` the comment ends at the first `}`.
  if (s[i] == '{') {
    const int close = static_cast<int>(s.indexOf('}', i + 1));
    return close < 0 ? n : close + 1;
  }
  if (s[i] == '(' && i + 1 < n && s[i + 1] == '*') {
    const int close = static_cast<int>(s.indexOf("*)", i + 2));
    return close < 0 ? n : close + 2;
  }
  return -1;
}

// Words that end a declaration section or a call's argument list when met at the outer level.
bool EndsArguments(const Token& t) {
  // OF is on the list, but SkipToSemicolon ignores it because it appears inside types such as
  // `array of Integer`.
  static const std::set<QByteArray> words = {"BEGIN",    "END",    "THEN",   "DO",      "ELSE",    "OF",
                                             "UNTIL",    "REPEAT", "VAR",    "CONST",   "TYPE",    "PROCEDURE",
                                             "FUNCTION", "TRY",    "EXCEPT", "FINALLY", "PROGRAM", "USES"};
  return t.kind == Token::Identifier && words.count(t.upper) > 0;
}

// The tokens joined as a header is written: `A, B: Integer; var S: string`.
QString JoinTokens(const std::vector<Token>& tokens, size_t from, size_t to) {
  // Spacing rules: no space before `, ; : ) ] .`, none after `( [ .`, and none between a name and
  // the `(` or `[` after it. The tokens `Foo ( A , B : Integer )` give `Foo(A, B: Integer)`.
  // Comments never reach the output, since they are not tokens.
  QByteArray out;
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    const bool tight =
        t.IsSymbol(',') || t.IsSymbol(';') || t.IsSymbol(':') || t.IsSymbol(')') || t.IsSymbol(']') || t.IsSymbol('.');
    if (i > from && !tight) {
      const Token& before = tokens[i - 1];
      const bool opensAfterName = (t.IsSymbol('(') || t.IsSymbol('[')) && before.kind == Token::Identifier;
      if (!opensAfterName && !before.IsSymbol('(') && !before.IsSymbol('[') && !before.IsSymbol('.')) out += ' ';
    }
    out += t.text;
  }
  return QString::fromUtf8(out);
}

// From a token after a declared name: past the next `;` at the outer level, with parentheses,
// brackets and `record ... end` nested.
size_t SkipToSemicolon(const std::vector<Token>& tokens, size_t i) {
  // A `)` or `]` lowers the count only when it is above zero, so a stray closer is ignored. The
  // record count makes the `;` inside `r: record a: Integer; end;` count as nested, so the scan
  // ends after the record's `end`.
  int parens = 0, records = 0;
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.IsSymbol('(') || t.IsSymbol('['))
      ++parens;
    else if ((t.IsSymbol(')') || t.IsSymbol(']')) && parens > 0)
      --parens;
    else if (t.Is("RECORD"))
      ++records;
    else if (t.Is("END") && records > 0)
      --records;
    else if (parens == 0 && records == 0) {
      if (t.IsSymbol(';')) return i + 1;
      // Stops on a block word without passing it, so the caller sees it; in `var x: Integer begin`
      // the scan halts at BEGIN, which then ends the var section.
      if (EndsArguments(t) && !t.Is("OF")) return i;
    }
  }
  // With no ending found, this is tokens.size() and the caller's loop ends.
  return i;
}

bool IsName(const std::vector<Token>& tokens, size_t i) {
  // Bounds-checked, so callers can look one or two tokens ahead without testing the size.
  return i < tokens.size() && tokens[i].kind == Token::Identifier && !IsReservedWord(tokens[i].upper);
}

}  // namespace

bool IsReservedWord(const QByteArray& upper) {
  static const std::set<QByteArray> words = {"AND",
                                             "ARRAY",
                                             "BEGIN",
                                             "CASE",
                                             "CONST",
                                             "DIV",
                                             "DO",
                                             "DOWNTO",
                                             "ELSE",
                                             "END",
                                             "FOR",
                                             "FUNCTION",
                                             "IF",
                                             "IN",
                                             "MOD",
                                             "NOT",
                                             "OF",
                                             "OR",
                                             "PROCEDURE",
                                             "PROGRAM",
                                             "REPEAT",
                                             "RECORD",
                                             "SET",
                                             "SHL",
                                             "SHR",
                                             "THEN",
                                             "TO",
                                             "TYPE",
                                             "UNTIL",
                                             "USES",
                                             "VAR",
                                             "WHILE",
                                             "WITH",
                                             "XOR",
                                             "EXIT",
                                             "CLASS",
                                             "AS",
                                             "IS",
                                             "UNIT",
                                             "TRY",
                                             "EXCEPT",
                                             "FINALLY",
                                             "EXTERNAL",
                                             "FORWARD",
                                             "EXPORT",
                                             "LABEL",
                                             "GOTO",
                                             "CHR",
                                             "ORD",
                                             "INTERFACE",
                                             "IMPLEMENTATION",
                                             "INITIALIZATION",
                                             "FINALIZATION",
                                             "OUT",
                                             "NIL"};
  // IsName uses this to refuse a keyword as a declared or called name.
  return words.count(upper) > 0;
}

std::vector<Token> Tokenize(const QByteArray& s) {
  std::vector<Token> tokens;
  const int n = static_cast<int>(s.size());
  int i = 0;
  while (i < n) {
    const char c = s[i];
    // Only these four bytes count as whitespace; any other control byte becomes a one-byte symbol.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Comments are tried before symbols, so `(*` opens a comment while a lone `(` stays a symbol.
    if (const int end = CommentEnd(s, i); end >= 0) {
      i = end;
      continue;
    }
    // Everything else is a one-byte symbol: `:=` becomes `:` then `=`, and `..` becomes two `.`
    // tokens.
    Token t{Token::Symbol, i, i + 1, {}, {}};
    if (IsIdentStart(c)) {
      t.kind = Token::Identifier;
      while (t.end < n && IsIdentChar(s[t.end])) ++t.end;
    } else if (IsDigit(c) || (c == '$' && i + 1 < n && IsHexDigit(s[i + 1]))) {
      // `$1F` is one hex number; a `$` with no hex digit after it stays a symbol.
      t.kind = Token::Number;
      if (c == '$') {
        while (t.end < n && IsHexDigit(s[t.end])) ++t.end;
      } else {
        while (t.end < n && IsDigit(s[t.end])) ++t.end;
        // A fraction, but not the `..` of a range.
        if (t.end + 1 < n && s[t.end] == '.' && IsDigit(s[t.end + 1])) {
          ++t.end;
          while (t.end < n && IsDigit(s[t.end])) ++t.end;
        }
        // The exponent is taken only when a digit follows: `2e-3` is one number, while `1e` gives
        // the number `1` and then the identifier `e`.
        if (t.end < n && (s[t.end] == 'e' || s[t.end] == 'E')) {
          int e = t.end + 1;
          if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
          if (e < n && IsDigit(s[e])) {
            t.end = e;
            while (t.end < n && IsDigit(s[t.end])) ++t.end;
          }
        }
      }
    } else if (c == '\'' || c == '#') {
      // A string: quoted parts ('' is a quote) and #code characters, written back to back.
      t.kind = Token::String;
      t.end = i;
      // Quoted parts and #codes written back to back form one token, e.g. `'It''s'#13#10'x'`. An
      // unclosed quoted part stops before the line break.
      for (;;) {
        if (t.end < n && s[t.end] == '\'') {
          int j = t.end + 1;
          for (;;) {
            if (j >= n || s[j] == '\n') break;
            if (s[j] == '\'') {
              if (j + 1 < n && s[j + 1] == '\'') {
                j += 2;
                continue;
              }
              ++j;
              break;
            }
            ++j;
          }
          t.end = j;
        } else if (t.end < n && s[t.end] == '#') {
          int j = t.end + 1;
          // Accepts both `#10` and `#$0A`; decimal digits are also hex digits, so one loop reads
          // either.
          if (j < n && s[j] == '$') ++j;
          while (j < n && IsHexDigit(s[j])) ++j;
          t.end = j;
        } else {
          break;
        }
      }
    }
    t.text = s.mid(t.start, t.end - t.start);
    t.upper = t.kind == Token::Identifier ? t.text.toUpper() : t.text;
    tokens.push_back(std::move(t));
    // Every branch ends at least one byte past `i`, so the loop always moves forward.
    i = tokens.back().end;
  }
  return tokens;
}

std::vector<Declaration> ScanDeclarations(const std::vector<Token>& tokens) {
  std::vector<Declaration> out;
  enum Section { None, Vars, Consts, Types } section = None;
  size_t i = 0;
  while (i < tokens.size()) {
    const Token& t = tokens[i];
    // The name must be a non-reserved identifier, so a bare `procedure;` is passed over.
    if ((t.Is("PROCEDURE") || t.Is("FUNCTION")) && IsName(tokens, i + 1)) {
      const bool function = t.Is("FUNCTION");
      const size_t nameAt = i + 1;
      size_t j = nameAt + 1;
      // The parameter list ends at the `)` that closes it, or at a block word other than VAR and
      // CONST, which may mark parameters. `procedure P(var S: string; const N: Integer);` gives
      // the header `P(var S: string; const N: Integer)`, while a half-typed `procedure P(A:
      // Integer begin` gives `P(A: Integer`.
      if (j < tokens.size() && tokens[j].IsSymbol('(')) {
        int depth = 0;
        for (; j < tokens.size(); ++j) {
          if (tokens[j].IsSymbol('('))
            ++depth;
          else if (tokens[j].IsSymbol(')') && --depth == 0)
            break;
          else if (EndsArguments(tokens[j]) && !tokens[j].Is("VAR") && !tokens[j].Is("CONST"))
            break;
        }
        if (j < tokens.size() && tokens[j].IsSymbol(')')) ++j;
      }
      // Skips `:` and the result type, then any `.Name` parts such as `System.string`; the jump by
      // two may run past the end, hence the clamp.
      if (function && j < tokens.size() && tokens[j].IsSymbol(':')) {
        j += 2;
        while (j + 1 < tokens.size() && tokens[j].IsSymbol('.') && tokens[j + 1].kind == Token::Identifier) j += 2;
        j = std::min(j, tokens.size());
      }
      out.push_back({function ? Declaration::Function : Declaration::Procedure, QString::fromUtf8(tokens[nameAt].text),
                     JoinTokens(tokens, nameAt, j)});
      // Leaving the section here keeps names after a routine header from being read as variables
      // until a new VAR.
      section = None;
      i = j;
      continue;
    }
    if (t.Is("VAR"))
      section = Vars;
    else if (t.Is("CONST"))
      section = Consts;
    else if (t.Is("TYPE"))
      section = Types;
    else if (section != None && IsName(tokens, i)) {
      // `A, B: Integer;` yields A and B. Without a `:` after the names nothing is recorded, and
      // the scan moves on one token.
      if (section == Vars) {
        // name {, name} : type ;
        std::vector<size_t> names{i};
        size_t j = i + 1;
        while (j + 1 < tokens.size() && tokens[j].IsSymbol(',') && IsName(tokens, j + 1)) {
          names.push_back(j + 1);
          j += 2;
        }
        if (j < tokens.size() && tokens[j].IsSymbol(':')) {
          for (size_t k : names) out.push_back({Declaration::Variable, QString::fromUtf8(tokens[k].text), {}});
          i = SkipToSemicolon(tokens, j + 1);
          continue;
        }
      } else if (i + 1 < tokens.size() &&
                 (tokens[i + 1].IsSymbol('=') || (section == Consts && tokens[i + 1].IsSymbol(':')))) {
        out.push_back({section == Consts ? Declaration::Constant : Declaration::Type, QString::fromUtf8(t.text), {}});
        i = SkipToSemicolon(tokens, i + 2);
        continue;
      }
    } else if (t.kind == Token::Identifier && IsReservedWord(t.upper)) {
      section = None;
    }
    ++i;
  }
  return out;
}

std::vector<BlockPair> MatchBlocks(const std::vector<Token>& tokens) {
  std::vector<BlockPair> pairs;
  // Points into `tokens`; the pairs store copies, so they stay valid after the vector goes.
  std::vector<const Token*> open;
  for (const Token& t : tokens) {
    if (t.kind != Token::Identifier) continue;
    if (t.Is("BEGIN") || t.Is("TRY") || t.Is("REPEAT") || t.Is("RECORD")) {
      open.push_back(&t);
    } else if (t.Is("CASE")) {
      // The variant part of a record shares the record's `end`.
      if (open.empty() || !open.back()->Is("RECORD")) open.push_back(&t);
    } else if (t.Is("END")) {
      // An END while REPEAT is on top is dropped and the REPEAT stays open. A closer with no
      // opener is ignored, and an opener never closed appears in no pair. Pairs come out in the
      // order of their closers: `begin repeat until end` gives (repeat, until), then (begin, end).
      if (!open.empty() && !open.back()->Is("REPEAT")) {
        pairs.push_back({*open.back(), t});
        open.pop_back();
      }
    } else if (t.Is("UNTIL")) {
      if (!open.empty() && open.back()->Is("REPEAT")) {
        pairs.push_back({*open.back(), t});
        open.pop_back();
      }
    }
  }
  return pairs;
}

std::optional<BlockPair> BlockAt(const std::vector<Token>& tokens, int position) {
  // Both ends are inclusive, so a caret just past `end` still touches it. Each call matches the
  // whole text again.
  const auto touches = [position](const Token& t) { return t.start <= position && position <= t.end; };
  for (const BlockPair& pair : MatchBlocks(tokens))
    if (touches(pair.open) || touches(pair.close)) return pair;
  return std::nullopt;
}

std::optional<Call> CallAt(const std::vector<Token>& tokens, int position) {
  // The last token that starts before the position.
  auto it =
      std::lower_bound(tokens.begin(), tokens.end(), position, [](const Token& t, int pos) { return t.start < pos; });
  int depth = 0, argument = 0;
  for (auto k = it - tokens.begin() - 1; k >= 0; --k) {
    const Token& t = tokens[static_cast<size_t>(k)];
    // A string still open at the position is part of the argument being typed.
    if (t.kind == Token::String || t.kind == Token::Number) continue;
    // Walking backwards, a closer opens a nested group whose commas must not be counted.
    if (t.IsSymbol(')') || t.IsSymbol(']')) {
      ++depth;
    } else if (t.IsSymbol('[')) {
      // An unmatched `[` means the caret is inside an index or a set, not inside an argument list.
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (t.IsSymbol('(')) {
      if (depth > 0) {
        --depth;
        continue;
      }
      // In `Play(a, b|` the walk passes `b`, counts the comma as argument 1, and stops at `(`
      // preceded by `Play`, giving {PLAY, start of Play, 1}. In `Foo((a), b|` the inner pair is
      // skipped by depth and the result is again argument 1.
      if (k > 0 && IsName(tokens, static_cast<size_t>(k - 1))) {
        // The parameter list of a declaration is no call.
        if (k > 1 &&
            (tokens[static_cast<size_t>(k - 2)].Is("PROCEDURE") || tokens[static_cast<size_t>(k - 2)].Is("FUNCTION")))
          return std::nullopt;
        const Token& name = tokens[static_cast<size_t>(k - 1)];
        return Call{name.upper, name.start, argument};
      }
      // Grouping parentheses inside an argument: the call, if any, is further out.
      argument = 0;
    } else if (depth == 0 && (t.IsSymbol(','))) {
      ++argument;
    } else if (depth == 0 && (t.IsSymbol(';') || EndsArguments(t))) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace pascalscan
