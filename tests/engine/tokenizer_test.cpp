/*
 * Checks the Pascal tokenizer by driving TPSPascalParser over whole texts: Lex and Positions set
 * the delivery options, load the text with SetText, then step with Next and read CurrTokenID,
 * OriginalToken, Row, GetCol and CurrTokenPos after each step. Table cases compare rendered token
 * streams, including the point where a lexical error stops them. Other tests pin down reserved
 * words in any letter case and the upper-cased GetToken of identifiers. They also cover rows,
 * columns and offsets across CR, LF and CR LF, the sticky end after an error or a zero byte, and
 * restarting with SetText. Random byte texts must always reach CSTI_EOF.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "uPSUtils.h"

namespace {

// Chooses which normally skipped runs the parser hands back as tokens: comments as
// CSTIINT_Comment, blank runs as CSTIINT_WhiteSpace; both stay off unless a case asks for them.
struct Options {
  bool comments = false;
  bool whitespace = false;
};

// The token stream as "Kind text" lines (just "Kind" when the text is empty), ending with
// "CSTI_EOF" or with "error <kind>" when a lexical error ends it.
std::vector<std::string> Lex(const std::string& text, Options o = {}) {
  TPSPascalParser p;
  p.SetEnableComments(o.comments);
  p.SetEnableWhitespaces(o.whitespace);
  TPSParserErrorKind error = iNoError;
  // The callback only records the kind. The loop checks it before reading each token, so the error
  // line replaces the empty CSTI_EOF the parser shows after an error. This also catches errors
  // raised inside SetText, as with "'abc".
  p.SetOnParserError([&](TPSPascalParser&, TPSParserErrorKind k) { error = k; });
  p.SetText(text);
  std::vector<std::string> out;
  // Allows the text's length plus two iterations, e.g. 5 for a 3-byte text, since every token
  // takes at least one byte. A parser that stops advancing ends in ADD_FAILURE instead of looping
  // forever.
  for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
    if (error != iNoError) {
      out.push_back(std::string("error ") + ParserErrorKindName(error));
      return out;
    }
    std::string line = TokenName(p.CurrTokenID());
    // Reserved words, operators and CSTI_EOF carry no original text, so they render as the kind
    // name alone.
    if (!p.OriginalToken().empty()) line += " " + p.OriginalToken();
    out.push_back(line);
    if (p.CurrTokenID() == CSTI_EOF) return out;
    p.Next();
  }
  ADD_FAILURE() << "no end of tokens";
  return out;
}

using Lines = std::vector<std::string>;

// One table row: name labels a failure, and tokens is the whole expected Lex output, including its
// final CSTI_EOF or error line.
struct LexCase {
  const char* name;
  std::string text;
  Lines tokens;
  Options options = {};
};

TEST(Tokenizer, TokenStreams) {
  // Texts built as std::string(ptr, n) keep their embedded zero byte, which a plain literal would
  // cut off at the zero.
  const LexCase cases[] = {
      {"reserved words in any case", "begin BEGIN Begin Begins",
       {"CSTII_begin", "CSTII_begin", "CSTII_begin", "CSTI_Identifier Begins", "CSTI_EOF"}},
      {"string and char are not reserved, chr and ord are", "string Chr ord",
       {"CSTI_Identifier string", "CSTII_Chr", "CSTII_Ord", "CSTI_EOF"}},
      {"doubled quote inside a string", "'it''s' ''''",
       {"CSTI_String 'it''s'", "CSTI_String ''''", "CSTI_EOF"}},
      {"bytes of 128 and more inside strings and comments", "'caf\xE9' {\x80\xFF} (*\xA0*)",
       {"CSTI_String 'caf\xE9'", "CSTI_EOF"}},
      {"string broken by a line end", "x := 'abc\r\nend", {"CSTI_Identifier x", "CSTI_Assignment", "error iStringError"}},
      {"string ended by the text", "'abc", {"error iStringError"}},
      {"character codes", "#13#10 #$1f #$ # #65",
       {"CSTI_Char #13", "CSTI_Char #10", "CSTI_Char #$1f", "CSTI_Char #$", "CSTI_Char #",
        "CSTI_Char #65", "CSTI_EOF"}},
      {"character code followed by a letter", "#65A", {"error iCharError"}},
      {"character code followed by an underscore", "#1_", {"error iCharError"}},
      {"hexadecimal character code followed by a letter", "#$4G",
       {"CSTI_Char #$4", "CSTI_Identifier G", "CSTI_EOF"}},
      {"hexadecimal numbers", "$FF $ $a0x",
       {"CSTI_HexInt $FF", "CSTI_HexInt $", "CSTI_HexInt $a0", "CSTI_Identifier x", "CSTI_EOF"}},
      {"comments are skipped", "a{x}b(*y*)c//z\r\nd(*)e{}f",
       {"CSTI_Identifier a", "CSTI_Identifier b", "CSTI_Identifier c", "CSTI_Identifier d",
        "CSTI_Identifier e", "CSTI_Identifier f", "CSTI_EOF"}},
      {"comments delivered", "(*)a{ { }(**)// x\r\n",
       {"CSTIINT_Comment (*)", "CSTI_Identifier a", "CSTIINT_Comment { { }", "CSTIINT_Comment (**)",
        "CSTIINT_Comment // x", "CSTI_EOF"},
       {.comments = true}},
      {"whitespace delivered", "a \t\r\n b",
       {"CSTI_Identifier a", "CSTIINT_WhiteSpace  \t\r\n ", "CSTI_Identifier b", "CSTI_EOF"},
       {.whitespace = true}},
      {"brace comment not closed", "a { b", {"CSTI_Identifier a", "error iCommentError"}},
      {"round comment not closed", "(* b *", {"error iCommentError"}},
      {"star comment is not closed by its own opening", "(*", {"error iCommentError"}},
      {"a zero byte ends a comment like the end of text", std::string("{ a \0 }", 7), {"error iCommentError"}},
      {"exponent marker without digits", "x:=1e",
       {"CSTI_Identifier x", "CSTI_Assignment", "CSTI_Integer 1", "CSTI_Identifier e", "CSTI_EOF"}},
      {"real with signed exponent", "3.14e-2 2E5 1.e+3",
       {"CSTI_Real 3.14e-2", "CSTI_Real 2E5", "CSTI_Real 1.e+3", "CSTI_EOF"}},
      {"exponent sign without digits", "3e+",
       {"CSTI_Integer 3", "CSTI_Identifier e", "CSTI_Plus", "CSTI_EOF"}},
      {"range and second point", "1..5 1.5.3 1.",
       {"CSTI_Integer 1", "CSTI_TwoDots", "CSTI_Integer 5", "CSTI_Real 1.5", "CSTI_Period",
        "CSTI_Integer 3", "CSTI_Real 1.", "CSTI_EOF"}},
      {"letters after digits", "12ab", {"CSTI_Integer 12", "CSTI_Identifier ab", "CSTI_EOF"}},
      {"operators and punctuation", ": := < <= <> > >= . .. ( ) [ ] * + , - ; = @ ^ /",
       {"CSTI_Colon", "CSTI_Assignment", "CSTI_Less", "CSTI_LessEqual", "CSTI_NotEqual",
        "CSTI_Greater", "CSTI_GreaterEqual", "CSTI_Period", "CSTI_TwoDots", "CSTI_OpenRound",
        "CSTI_CloseRound", "CSTI_OpenBlock", "CSTI_CloseBlock", "CSTI_Multiply", "CSTI_Plus",
        "CSTI_Comma", "CSTI_Minus", "CSTI_SemiColon", "CSTI_Equal", "CSTI_AddressOf",
        "CSTI_Dereference", "CSTI_Divide", "CSTI_EOF"}},
      {"double quote", "a \"b\"", {"CSTI_Identifier a", "error iSyntaxError"}},
      {"byte of 128 or more outside strings", "a \xC3\xA9", {"CSTI_Identifier a", "error iSyntaxError"}},
      {"closing brace alone", "}", {"error iSyntaxError"}},
      {"control byte", "a\x01", {"CSTI_Identifier a", "error iSyntaxError"}},
      {"a zero byte ends the text", std::string("a\0\"", 3), {"CSTI_Identifier a", "CSTI_EOF"}},
      {"empty text", "", {"CSTI_EOF"}},
      {"only blanks and comments", " \r\n{x}\t", {"CSTI_EOF"}},
  };
  // The case name is streamed into the failure message so a mismatch points to its row.
  for (const auto& c : cases) EXPECT_EQ(Lex(c.text, c.options), c.tokens) << c.name;
}

TEST(Tokenizer, EveryReservedWord) {
  // Relies on the token kinds from CSTII_and to CSTII_nil being numbered consecutively and holding
  // only reserved words.
  for (int k = CSTII_and; k <= CSTII_nil; ++k) {
    const auto kind = static_cast<TPSPasToken>(k);
    // For example, "CSTII_begin" gives "begin", which is the spelling the parser must recognise.
    const std::string word = TokenName(kind) + 6;  // after "CSTII_"
    TPSPascalParser p;
    // The word as named, all upper case and all lower case: recognition must not depend on letter
    // case.
    for (const std::string& text : {word, FastUpperCase(word), FastLowerCase(word)}) {
      p.SetText(text);
      EXPECT_EQ(p.CurrTokenID(), kind) << text;
      // A reserved word carries no text in GetToken.
      EXPECT_EQ(p.GetToken(), "") << text;
      // One extra letter makes it an identifier, whose GetToken is the upper-cased text, e.g.
      // "beginx" gives "BEGINX". The same parser is reused, so SetText must restart it.
      p.SetText(text + "x");
      EXPECT_EQ(p.CurrTokenID(), CSTI_Identifier) << text;
      EXPECT_EQ(p.GetToken(), FastUpperCase(text + "x"));
    }
  }
}

TEST(Tokenizer, NormalisedTextOfIdentifiersOnly) {
  TPSPascalParser p;
  p.SetText("Begins caf 'Ab' $ff");
  // Identifiers are upper-cased in GetToken while OriginalToken keeps the spelling; the string and
  // the hex number pass through GetToken unchanged.
  EXPECT_EQ(p.GetToken(), "BEGINS");
  EXPECT_EQ(p.OriginalToken(), "Begins");
  p.Next();
  EXPECT_EQ(p.GetToken(), "CAF");
  p.Next();
  EXPECT_EQ(p.GetToken(), "'Ab'");
  p.Next();
  EXPECT_EQ(p.GetToken(), "$ff");
}

// A token's kind name and place: row and col count from 1, and pos is the zero-based byte offset
// of its first byte. The defaulted equality lets whole vectors be compared.
struct Where {
  std::string token;
  uint32_t row, col, pos;
  bool operator==(const Where&) const = default;
};

// Lets gtest print a mismatched Where as "kind at row:col offset".
std::ostream& operator<<(std::ostream& os, const Where& w) {
  return os << w.token << " at " << w.row << ":" << w.col << " " << w.pos;
}

// Unlike Lex, this has no error callback and no step guard, so it suits only texts that lex
// cleanly to the end.
std::vector<Where> Positions(const std::string& text, Options o = {}) {
  TPSPascalParser p;
  p.SetEnableComments(o.comments);
  p.SetEnableWhitespaces(o.whitespace);
  p.SetText(text);
  std::vector<Where> out;
  for (;;) {
    out.push_back({TokenName(p.CurrTokenID()), p.Row(), p.GetCol(), p.CurrTokenPos()});
    if (p.CurrTokenID() == CSTI_EOF) return out;
    p.Next();
  }
}

// In "a\r\n  b" the CR LF at offsets 1 and 2 is one break, so b at offset 5 is row 2, column 3,
// and CSTI_EOF sits just past it at offset 6.
TEST(Tokenizer, RowsColumnsAndOffsets) {
  // CR LF counts as one line break; so do a lone CR and a lone LF.
  EXPECT_EQ(Positions("a\r\n  b"),
            (std::vector<Where>{{"CSTI_Identifier", 1, 1, 0}, {"CSTI_Identifier", 2, 3, 5}, {"CSTI_EOF", 2, 4, 6}}));
  // "\n\r" is two breaks, not one, so b at offset 3 is on row 3. Then a lone CR and a CR LF add
  // two more, putting c on row 5 at offset 7.
  EXPECT_EQ(Positions("a\n\rb\r\r\nc"),
            (std::vector<Where>{{"CSTI_Identifier", 1, 1, 0},
                                {"CSTI_Identifier", 3, 1, 3},
                                {"CSTI_Identifier", 5, 1, 7},
                                {"CSTI_EOF", 5, 2, 8}}));
  // Breaks inside comments count; a // comment leaves its break to the blanks after it.
  EXPECT_EQ(Positions("{\r\n}(*\n\n*)x // y\r\n  z"),
            (std::vector<Where>{{"CSTI_Identifier", 4, 3, 10}, {"CSTI_Identifier", 5, 3, 20}, {"CSTI_EOF", 5, 4, 21}}));
  // A delivered comment or blank run spanning lines is reported at its first byte.
  EXPECT_EQ(Positions("a {\r\n}\r\n b", {.comments = true, .whitespace = true}),
            (std::vector<Where>{{"CSTI_Identifier", 1, 1, 0},
                                {"CSTIINT_WhiteSpace", 1, 2, 1},
                                {"CSTIINT_Comment", 1, 3, 2},
                                {"CSTIINT_WhiteSpace", 2, 2, 6},
                                {"CSTI_Identifier", 3, 2, 9},
                                {"CSTI_EOF", 3, 3, 10}}));
}

// Each text starts with identifier x and then hits one lexical error. Every later Next must give
// an empty CSTI_EOF again and report the same error at the same row, column and offset. The
// callback reads these from the parser it is passed.
TEST(Tokenizer, ErrorRepeatsAtTheSamePlace) {
  const struct {
    std::string text;
    TPSParserErrorKind kind;
    // at.token stays empty because the callback records no kind name.
    Where at;
  } cases[] = {
      {"x\r\n  \"", iSyntaxError, {"", 2, 3, 5}},
      {"x\r\n 'ab\r\n", iStringError, {"", 2, 2, 4}},
      {"x #7z", iCharError, {"", 1, 3, 2}},
      // The line breaks inside an unclosed comment are not counted.
      {"x\n {\r\n\r\n", iCommentError, {"", 2, 2, 3}},
      {"x (*\n*", iCommentError, {"", 1, 3, 2}},
  };
  for (const auto& c : cases) {
    TPSPascalParser p;
    std::vector<std::pair<TPSParserErrorKind, Where>> reports;
    p.SetOnParserError([&](TPSPascalParser& q, TPSParserErrorKind k) {
      // The place reported is the start of the bad token, e.g. "x #7z" reports row 1, column 3,
      // offset 2 at the '#', not at the z that spoils it.
      reports.push_back({k, {"", q.Row(), q.GetCol(), q.CurrTokenPos()}});
    });
    p.SetText(c.text);
    EXPECT_EQ(p.CurrTokenID(), CSTI_Identifier);
    // Three steps must give three reports: the parser never moves past the bad token.
    for (int i = 0; i < 3; ++i) {
      p.Next();
      EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
      EXPECT_EQ(p.OriginalToken(), "");
      EXPECT_EQ(p.TokenLength(), 0u);
    }
    ASSERT_EQ(reports.size(), 3u) << c.text;
    for (const auto& r : reports) {
      EXPECT_EQ(r.first, c.kind) << c.text;
      EXPECT_EQ(r.second, c.at) << c.text;
    }
  }
}

// The zero byte at offset 3 ends the text without an error. After ab, the end token stays at
// offset 3, column 4 on every further Next, and cd is never reached.
TEST(Tokenizer, EndOfTextIsSticky) {
  TPSPascalParser p;
  int errors = 0;
  p.SetOnParserError([&](TPSPascalParser&, TPSParserErrorKind) { ++errors; });
  p.SetText(std::string("ab \0 cd", 7));
  p.Next();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
    EXPECT_EQ(p.CurrTokenPos(), 3u);
    EXPECT_EQ(p.GetCol(), 4u);
    p.Next();
  }
  EXPECT_EQ(errors, 0);
}

TEST(Tokenizer, SetTextRestarts) {
  TPSPascalParser p;
  p.SetText("a\r\nbeta");
  p.Next();
  EXPECT_EQ(p.OriginalToken(), "beta");
  EXPECT_EQ(p.Row(), 2u);
  // SetText drops everything the previous text left: row 2 and "beta" give way to row 1, column 1
  // and an empty CSTI_EOF.
  p.SetText("");
  EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
  EXPECT_EQ(p.OriginalToken(), "");
  EXPECT_EQ(p.GetToken(), "");
  EXPECT_EQ(p.Row(), 1u);
  EXPECT_EQ(p.GetCol(), 1u);
  p.Next();
  EXPECT_EQ(p.CurrTokenPos(), 0u);
  // A restart after an empty text begins again at offset 0.
  p.SetText("x");
  EXPECT_EQ(p.GetToken(), "X");
  EXPECT_EQ(p.CurrTokenPos(), 0u);
}

// The names of kinds and errors show in the token streams above; a byte that is no kind has none.
TEST(Tokenizer, NameOfAnUnknownKind) { EXPECT_STREQ(TokenName(static_cast<TPSPasToken>(200)), "?"); }

// Any bytes at all: the stream always ends, offsets only move forward and stay in the text,
// and every token's text is the bytes at its offset.
TEST(Tokenizer, ArbitraryBytesAlwaysEnd) {
  // The fixed seed makes every run test the same texts.
  std::mt19937 rng(12345);
  // Mostly bytes that start or end tokens, strings, comments and numbers, so the random texts
  // reach the tricky paths often.
  const std::string alphabet = "ab1.eE+-'#$\r\n {}(*)/\"\x80\xFF";
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 39 bytes.
    std::string text(rng() % 40, ' ');
    for (char& ch : text)
      ch = rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 256);
    // Each text is lexed twice, with comment and blank delivery both off and both on.
    for (bool all : {false, true}) {
      TPSPascalParser p;
      p.SetEnableComments(all);
      p.SetEnableWhitespaces(all);
      p.SetText(text);
      uint32_t last = 0;
      size_t steps = 0;
      while (p.CurrTokenID() != CSTI_EOF) {
        // At most one token per byte, so more steps than bytes means the parser stopped advancing.
        ASSERT_LE(++steps, text.size());
        ASSERT_GE(p.CurrTokenPos(), last);
        // Together with the next check, this ties each token to a real slice of the text.
        ASSERT_LE(p.CurrTokenPos() + p.TokenLength(), text.size());
        if (!p.OriginalToken().empty()) {
          ASSERT_EQ(p.OriginalToken(), text.substr(p.CurrTokenPos(), p.TokenLength()));
        }
        last = p.CurrTokenPos();
        p.Next();
      }
      // This is either the end of the text or the place of an error.
      const uint32_t end = p.CurrTokenPos();
      ASSERT_LE(end, text.size());
      p.Next();  // an error or the end of text stays where it is
      ASSERT_EQ(p.CurrTokenPos(), end);
      ASSERT_EQ(p.CurrTokenID(), CSTI_EOF);
    }
  }
}

}  // namespace
