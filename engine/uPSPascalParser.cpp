// The Pascal tokenizer: one pass over the 8-bit script text with at most two bytes of
// lookahead. The text always ends with a zero byte (std::string keeps one after its last byte),
// so every lookahead stops there and nothing reads past the buffer.

#include <algorithm>
#include <array>
#include <iterator>

#include "uPSUtils.h"

namespace {

// ---------------------------------------------------------------------------------------
// Byte classes

enum : uint8_t {
  kBlank = 1,       // TAB, LF, CR, space
  kDigit = 2,       // 0-9
  kHexDigit = 4,    // 0-9, A-F, a-f
  kIdentStart = 8,  // A-Z, a-z, _
  kIdentPart = 16,  // A-Z, a-z, _, 0-9
};

// Built at compile time; each byte maps to a set of class flags. The zero byte, bytes above 127
// and all punctuation get no flag, so every class loop in the scanner stops at the terminating
// zero.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> c{};
  c['\t'] = c['\n'] = c['\r'] = c[' '] = kBlank;
  for (int b = '0'; b <= '9'; ++b) c[b] = kDigit | kHexDigit | kIdentPart;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kIdentStart | kIdentPart;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kIdentStart | kIdentPart;
  // The |= keeps the letter flags set just above and only adds the hex flag to A-F and a-f.
  for (int b = 'A'; b <= 'F'; ++b) c[b] |= kHexDigit;
  for (int b = 'a'; b <= 'f'; ++b) c[b] |= kHexDigit;
  c['_'] = kIdentStart | kIdentPart;
  return c;
}();

// True when byte b has any of the flags in cls; several flags can be tested at once.
inline bool Is(unsigned char b, uint8_t cls) { return (kClass[b] & cls) != 0; }

// ---------------------------------------------------------------------------------------
// Reserved words, sorted by byte order for the binary search.

struct Keyword {
  std::string_view word;
  TPSPasToken kind;
};

// The binary search in LookupKeyword only works on this order. The static_assert below fails the
// build when an entry is out of place, and also when default-filled empty entries would trail XOR.
constexpr Keyword kLookupTable[TPSPascalParser::KEYWORD_COUNT] = {
    {"AND", CSTII_and},
    {"ARRAY", CSTII_array},
    {"AS", CSTII_As},
    {"BEGIN", CSTII_begin},
    {"CASE", CSTII_case},
    {"CHR", CSTII_Chr},
    {"CLASS", CSTII_class},
    {"CONST", CSTII_const},
    {"CONSTRUCTOR", CSTII_constructor},
    {"DESTRUCTOR", CSTII_destructor},
    {"DIV", CSTII_div},
    {"DO", CSTII_do},
    {"DOWNTO", CSTII_downto},
    {"ELSE", CSTII_else},
    {"END", CSTII_end},
    {"EXCEPT", CSTII_Except},
    {"EXIT", CSTII_exit},
    {"EXPORT", CSTII_Export},
    {"EXTERNAL", CSTII_External},
    {"FINALIZATION", CSTII_finalization},
    {"FINALLY", CSTII_Finally},
    {"FOR", CSTII_for},
    {"FORWARD", CSTII_Forward},
    {"FUNCTION", CSTII_function},
    {"GOTO", CSTII_Goto},
    {"IF", CSTII_if},
    {"IMPLEMENTATION", CSTII_Implementation},
    {"IN", CSTII_in},
    {"INHERITED", CSTII_inherited},
    {"INITIALIZATION", CSTII_initialization},
    {"INTERFACE", CSTII_Interface},
    {"IS", CSTII_Is},
    {"LABEL", CSTII_Label},
    {"MOD", CSTII_mod},
    {"NIL", CSTII_nil},
    {"NOT", CSTII_not},
    {"OF", CSTII_of},
    {"OR", CSTII_or},
    {"ORD", CSTII_Ord},
    {"OUT", CSTII_out},
    {"OVERRIDE", CSTII_override},
    {"PRIVATE", CSTII_private},
    {"PROCEDURE", CSTII_procedure},
    {"PROGRAM", CSTII_program},
    {"PROPERTY", CSTII_property},
    {"PROTECTED", CSTII_protected},
    {"PUBLIC", CSTII_public},
    {"PUBLISHED", CSTII_published},
    {"RECORD", CSTII_record},
    {"REPEAT", CSTII_repeat},
    {"SET", CSTII_set},
    {"SHL", CSTII_shl},
    {"SHR", CSTII_shr},
    {"THEN", CSTII_then},
    {"TO", CSTII_to},
    {"TRY", CSTII_Try},
    {"TYPE", CSTII_type},
    {"UNIT", CSTII_Unit},
    {"UNTIL", CSTII_until},
    {"USES", CSTII_uses},
    {"VAR", CSTII_var},
    {"VIRTUAL", CSTII_virtual},
    {"WHILE", CSTII_while},
    {"WITH", CSTII_with},
    {"XOR", CSTII_xor},
};

static_assert(std::is_sorted(std::begin(kLookupTable), std::end(kLookupTable),
                             [](const Keyword& a, const Keyword& b) { return a.word < b.word; }));

// These bounds let Next skip the search for identifiers that cannot be reserved: a one-letter name
// or one longer than 14 bytes is taken as an identifier at once.
constexpr size_t kShortestKeyword = 2;   // AS, DO, IF, ...
constexpr size_t kLongestKeyword = 14;   // IMPLEMENTATION, INITIALIZATION

// Byte-order comparison of two short words; the first bytes settle most comparisons.
inline int CompareWords(std::string_view a, std::string_view b) {
  // Compares the common prefix byte by byte as unsigned values. When one word is a prefix of the
  // other, the shorter sorts first: "DO" against "DOWNTO" gives -1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The reserved word's kind, or CSTI_Identifier. upper is already upper-cased.
TPSPasToken LookupKeyword(std::string_view upper) {
  // Halves the sorted table until the word is found or the range is empty; a miss means an
  // ordinary identifier.
  int low = 0, high = TPSPascalParser::KEYWORD_COUNT - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int cmp = CompareWords(upper, kLookupTable[mid].word);
    if (cmp == 0) return kLookupTable[mid].kind;
    if (cmp < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return CSTI_Identifier;
}

// Subtracting 32 maps 'a'..'z' onto 'A'..'Z'; every other byte passes through unchanged.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ---------------------------------------------------------------------------------------
// Scanning one token

struct Scanned {
  // Results of one ScanToken call. Any error other than iNoError means the token was rejected and
  // Next discards the other fields.
  TPSPasToken kind = CSTI_EOF;
  TPSParserErrorKind error = iNoError;
  uint32_t length = 0;
  uint32_t rows = 0;      // line breaks inside the token
  uint32_t enterPos = 0;  // offset just after the last of them
};

// Counts the line break at t[i] if there is one (CR LF counts once) and returns the index of
// its last byte, so that the caller's i + 1 is the next byte to look at.
inline size_t CountBreak(const unsigned char* t, size_t i, Scanned& s) {
  // A CR followed by LF moves i onto the LF, so the pair counts as one row and the caller's ++e
  // steps past both. For "a\r\nb" with CR at 1, i becomes 2 and enterPos 3, the offset of b.
  if (t[i] == '\r') {
    if (t[i + 1] == '\n') ++i;
  } else if (t[i] != '\n') {
    return i;
  }
  ++s.rows;
  s.enterPos = static_cast<uint32_t>(i + 1);
  return i;
}

// Classifies the token starting at offset p and measures it, but changes no parser state. e starts
// one past p because most tokens are at least one byte; longer tokens move it on.
Scanned ScanToken(const unsigned char* t, size_t p) {
  Scanned s;
  size_t e = p + 1;  // one past the token's last byte
  const unsigned char c = t[p];
  switch (c) {
    // The terminating zero gives a zero-length EOF, so calling Next again stays at EOF.
    case 0:
      s.kind = CSTI_EOF;
      e = p;
      break;
    case '\t':
    case '\n':
    case '\r':
    case ' ':
      s.kind = CSTIINT_WhiteSpace;
      // CountBreak may move e onto the LF of a CR LF pair before ++e. For "\r\n  x", e goes 0, 1,
      // 2, 3 and stops at 4: the length is 4, rows is 1 and enterPos is 2.
      for (e = p; Is(t[e], kBlank); ++e) e = CountBreak(t, e, s);
      break;
    case '{':
      // Braces do not nest: the first '}' closes the comment. Reaching the zero byte first reports
      // iCommentError.
      s.kind = CSTIINT_Comment;
      for (;; ++e) {
        if (t[e] == 0) {
          s.error = iCommentError;
          break;
        }
        if (t[e] == '}') {
          ++e;
          break;
        }
        e = CountBreak(t, e, s);
      }
      break;
    case '(':
      if (t[p + 1] != '*') {
        s.kind = CSTI_OpenRound;
        break;
      }
      // The closing pair may share the opening star: (*) is a whole comment.
      s.kind = CSTIINT_Comment;
      // Starting at the opening star lets "(*)" close at once: e becomes p + 3, giving a
      // three-byte comment.
      for (e = p + 1;; ++e) {
        if (t[e] == 0) {
          s.error = iCommentError;
          break;
        }
        if (t[e] == '*' && t[e + 1] == ')') {
          e += 2;
          break;
        }
        e = CountBreak(t, e, s);
      }
      break;
    case '/':
      if (t[p + 1] != '/') {
        s.kind = CSTI_Divide;
        break;
      }
      s.kind = CSTIINT_Comment;
      // The line break is left out of the comment, so the following whitespace token counts the
      // row.
      for (e = p + 2; t[e] != 0 && t[e] != '\r' && t[e] != '\n';) ++e;
      break;
    case '\'':
      s.kind = CSTI_String;
      // A string must close on its line; line breaks are an error here, so rows stays 0. For
      // 'it''s' the doubled quote is skipped as a pair and the literal is 7 bytes long.
      for (;;) {
        const unsigned char b = t[e];
        if (b == 0 || b == '\r' || b == '\n') {
          s.error = iStringError;
          break;
        }
        if (b == '\'') {
          if (t[e + 1] != '\'') {
            ++e;
            break;
          }
          e += 2;  // a doubled quote stands for one quote inside the literal
        } else {
          ++e;
        }
      }
      break;
    case '#':
      s.kind = CSTI_Char;
      // Either #$ with hex digits, as in #$41, or # with decimal digits. A letter or underscore
      // right after the decimal digits, as in #13a or #a, is iCharError.
      if (t[e] == '$') {
        for (++e; Is(t[e], kHexDigit);) ++e;
      } else {
        while (Is(t[e], kDigit)) ++e;
        if (Is(t[e], kIdentStart)) s.error = iCharError;
      }
      break;
    case '$':
      // Zero hex digits still make a one-byte token.
      s.kind = CSTI_HexInt;
      while (Is(t[e], kHexDigit)) ++e;
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      // For "1.5" the point is taken with the digit before it, giving a Real of length 3. For
      // "1..5" only "1" is taken, so ".." scans next as TwoDots. For "1.2.3" the scan stops before
      // the second point, giving "1.2". For "1." the token is a two-byte Real.
      bool real = false;
      for (e = p; Is(t[e], kDigit);) {
        if (t[e + 1] == '.') {
          if (!real && t[e + 2] != '.') {
            e += 2;  // the digit and the decimal point
            real = true;
            continue;
          }
          ++e;  // a range (1..5) or a second point: the number ends before the point
          break;
        }
        ++e;
      }
      // The exponent is taken only when a digit follows the optional sign. "2e-3" becomes one
      // four-byte Real. "1e" stays Integer 1, followed by the identifier "e". An exponent also
      // turns an integer into a Real.
      if (t[e] == 'E' || t[e] == 'e') {
        size_t x = e + 1;
        if (t[x] == '+' || t[x] == '-') ++x;
        if (Is(t[x], kDigit)) {
          for (e = x; Is(t[e], kDigit);) ++e;
          real = true;
        }
      }
      s.kind = real ? CSTI_Real : CSTI_Integer;
      break;
    }
    case ':':
      if (t[e] == '=') {
        s.kind = CSTI_Assignment;
        ++e;
      } else {
        s.kind = CSTI_Colon;
      }
      break;
    case '<':
      if (t[e] == '=') {
        s.kind = CSTI_LessEqual;
        ++e;
      } else if (t[e] == '>') {
        s.kind = CSTI_NotEqual;
        ++e;
      } else {
        s.kind = CSTI_Less;
      }
      break;
    case '>':
      if (t[e] == '=') {
        s.kind = CSTI_GreaterEqual;
        ++e;
      } else {
        s.kind = CSTI_Greater;
      }
      break;
    case '.':
      if (t[e] == '.') {
        s.kind = CSTI_TwoDots;
        ++e;
      } else {
        s.kind = CSTI_Period;
      }
      break;
    case ')': s.kind = CSTI_CloseRound; break;
    case '*': s.kind = CSTI_Multiply; break;
    case '+': s.kind = CSTI_Plus; break;
    case ',': s.kind = CSTI_Comma; break;
    case '-': s.kind = CSTI_Minus; break;
    case ';': s.kind = CSTI_SemiColon; break;
    case '=': s.kind = CSTI_Equal; break;
    case '@': s.kind = CSTI_AddressOf; break;
    case '[': s.kind = CSTI_OpenBlock; break;
    case ']': s.kind = CSTI_CloseBlock; break;
    case '^': s.kind = CSTI_Dereference; break;
    default:
      // A byte with no class, such as a non-ASCII byte or '!', is iSyntaxError.
      if (Is(c, kIdentStart)) {
        s.kind = CSTI_Identifier;  // told apart from reserved words by the caller
        while (Is(t[e], kIdentPart)) ++e;
      } else {
        s.error = iSyntaxError;
      }
      break;
  }
  // Zero only for EOF; every other token is at least one byte long.
  s.length = static_cast<uint32_t>(e - p);
  return s;
}

// Indexed by the TPSPasToken value, so the order must follow the enum. The static_assert below
// checks only the count, not the order.
constexpr const char* kTokenNames[] = {
    "CSTI_EOF", "CSTIINT_Comment", "CSTIINT_WhiteSpace", "CSTI_Identifier", "CSTI_SemiColon",
    "CSTI_Comma", "CSTI_Period", "CSTI_Colon", "CSTI_OpenRound", "CSTI_CloseRound",
    "CSTI_OpenBlock", "CSTI_CloseBlock", "CSTI_Assignment", "CSTI_Equal", "CSTI_NotEqual",
    "CSTI_Greater", "CSTI_GreaterEqual", "CSTI_Less", "CSTI_LessEqual", "CSTI_Plus",
    "CSTI_Minus", "CSTI_Divide", "CSTI_Multiply", "CSTI_Integer", "CSTI_Real", "CSTI_String",
    "CSTI_Char", "CSTI_HexInt", "CSTI_AddressOf", "CSTI_Dereference", "CSTI_TwoDots",
    "CSTII_and", "CSTII_array", "CSTII_begin", "CSTII_case", "CSTII_const", "CSTII_div",
    "CSTII_do", "CSTII_downto", "CSTII_else", "CSTII_end", "CSTII_for", "CSTII_function",
    "CSTII_if", "CSTII_in", "CSTII_mod", "CSTII_not", "CSTII_of", "CSTII_or",
    "CSTII_procedure", "CSTII_program", "CSTII_repeat", "CSTII_record", "CSTII_set",
    "CSTII_shl", "CSTII_shr", "CSTII_then", "CSTII_to", "CSTII_type", "CSTII_until",
    "CSTII_uses", "CSTII_var", "CSTII_while", "CSTII_with", "CSTII_xor", "CSTII_exit",
    "CSTII_class", "CSTII_constructor", "CSTII_destructor", "CSTII_inherited",
    "CSTII_private", "CSTII_public", "CSTII_published", "CSTII_protected", "CSTII_property",
    "CSTII_virtual", "CSTII_override", "CSTII_As", "CSTII_Is", "CSTII_Unit", "CSTII_Try",
    "CSTII_Except", "CSTII_Finally", "CSTII_External", "CSTII_Forward", "CSTII_Export",
    "CSTII_Label", "CSTII_Goto", "CSTII_Chr", "CSTII_Ord", "CSTII_Interface",
    "CSTII_Implementation", "CSTII_initialization", "CSTII_finalization", "CSTII_out",
    "CSTII_nil",
};
static_assert(std::size(kTokenNames) == CSTII_nil + 1);

constexpr const char* kErrorKindNames[] = {"iNoError", "iCommentError", "iStringError",
                                           "iCharError", "iSyntaxError"};
static_assert(std::size(kErrorKindNames) == iSyntaxError + 1);

}  // namespace

// Any value beyond the table yields "?" instead of reading out of bounds.
const char* TokenName(TPSPasToken t) {
  return t < std::size(kTokenNames) ? kTokenNames[t] : "?";
}

const char* ParserErrorKindName(TPSParserErrorKind k) {
  return k < std::size(kErrorKindNames) ? kErrorKindNames[k] : "?";
}

// ---------------------------------------------------------------------------------------
// TPSPascalParser

void TPSPascalParser::SetText(const tbtString& text) {
  // Positions are 32-bit: a text beyond 4 GiB - 1 bytes is read up to that length.
  constexpr size_t kMaxText = 0xFFFFFFFEu;
  // The parser keeps its own copy of the text, so the caller's string may change or die after
  // SetText.
  FData.assign(text, 0, std::min(text.size(), kMaxText));
  // For empty text FText is null, and Next then reports EOF without scanning anything.
  FText = FData.empty() ? nullptr : FData.c_str();
  FTokenLength = 0;
  FRealPosition = 0;
  FTokenId = CSTI_EOF;
  FLastEnterPos = 0;
  // Rows count from 1; FLastEnterPos 0 marks the start of the first line.
  FRow = 1;
  FPendingRows = 0;
  FPendingEnterPos = 0;
  FToken.clear();
  FOriginalToken.clear();
  // After SetText the first token is already current.
  Next();
}

// Advances to the next token that is not filtered out. It updates the token kind, length, start
// offset, row and texts, or reports an error through FParserError.
void TPSPascalParser::Next() {
  // Reached after SetText with empty text; nothing is scanned.
  if (!FText) {
    FTokenLength = 0;
    FRealPosition = 0;
    FTokenId = CSTI_EOF;
    return;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(FText);
  for (;;) {
    // Step past the current token and the line breaks it held.
    FRealPosition += FTokenLength;
    if (FPendingRows) {
      FRow += FPendingRows;
      FLastEnterPos = FPendingEnterPos;
      FPendingRows = 0;
    }
    const Scanned s = ScanToken(t, FRealPosition);
    // FTokenLength 0 keeps FRealPosition on the bad token, and its rows are not stored.
    if (s.error != iNoError) {
      // Stay at the offending token's start: the next call reports the same error again.
      FTokenLength = 0;
      FTokenId = CSTI_EOF;
      FToken.clear();
      FOriginalToken.clear();
      if (FParserError) FParserError(*this, s.error);
      return;
    }
    // The length and rows are stored before the filter below, so a skipped comment or blank run is
    // still stepped over at the top of the next loop pass.
    FTokenLength = s.length;
    FPendingRows = s.rows;
    FPendingEnterPos = s.enterPos;
    if ((s.kind == CSTIINT_Comment && !FEnableComments) ||
        (s.kind == CSTIINT_WhiteSpace && !FEnableWhitespaces))
      continue;

    FTokenId = s.kind;
    const char* text = FText + FRealPosition;
    // For these kinds both strings hold the exact source bytes, including quotes, '#', '$' and
    // comment markers.
    switch (s.kind) {
      case CSTIINT_Comment:
      case CSTIINT_WhiteSpace:
      case CSTI_Integer:
      case CSTI_Real:
      case CSTI_String:
      case CSTI_Char:
      case CSTI_HexInt:
        FOriginalToken.assign(text, s.length);
        FToken.assign(text, s.length);
        break;
      // FToken is upper-cased for case-insensitive matching, and FOriginalToken keeps the
      // spelling. "Counter" gives "COUNTER" and "Counter". "Begin" becomes CSTII_begin, and both
      // strings are emptied.
      case CSTI_Identifier: {
        FToken.assign(text, s.length);
        for (char& ch : FToken) ch = UpperAscii(ch);
        const bool mayBeReserved = s.length >= kShortestKeyword && s.length <= kLongestKeyword;
        const TPSPasToken kind = mayBeReserved ? LookupKeyword(FToken) : CSTI_Identifier;
        if (kind == CSTI_Identifier) {
          FOriginalToken.assign(text, s.length);
        } else {
          FTokenId = kind;
          FOriginalToken.clear();
          FToken.clear();
        }
        break;
      }
      // For punctuation and operators the kind alone says everything, so both strings are emptied.
      default:
        FOriginalToken.clear();
        FToken.clear();
        break;
    }
    return;
  }
}
