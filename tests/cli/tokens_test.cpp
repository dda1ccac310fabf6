/*
 * Runs `drift tokens` on script files and checks what it prints: one line per token with
 * line:column, the byte offset from the start of the file, the token kind and, for identifiers and
 * literals, the token's text. A full listing ends with a CSTI_EOF line; a lexical error ends it
 * with an error line instead. The exit status is 0 for a full listing, 1 for a lexical error after
 * the tokens read so far, and 2 when the file or the arguments are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_drift.h"

namespace {

// status is the expected exit code; out is the whole expected standard output, which is empty when
// the file is refused.
struct TokensCase {
  const char* name;
  std::string file;  // the file's bytes
  int status;
  std::string out;
};

TEST(DriftTokens, PrintsOneLinePerToken) {
  const TokensCase cases[] = {
      {"a small program, LF and CR LF line breaks, comments skipped",
       "program P;\r\nbegin { say it }\n  WriteLn('it''s', #13, $1F, 1.5e3) // done\nend.\n", 0,
       "1:1 0 CSTII_program\n"
       "1:9 8 CSTI_Identifier P\n"
       "1:10 9 CSTI_SemiColon\n"
       "2:1 12 CSTII_begin\n"
       "3:3 32 CSTI_Identifier WriteLn\n"
       "3:10 39 CSTI_OpenRound\n"
       "3:11 40 CSTI_String 'it''s'\n"
       "3:18 47 CSTI_Comma\n"
       "3:20 49 CSTI_Char #13\n"
       "3:23 52 CSTI_Comma\n"
       "3:25 54 CSTI_HexInt $1F\n"
       "3:28 57 CSTI_Comma\n"
       "3:30 59 CSTI_Real 1.5e3\n"
       "3:35 64 CSTI_CloseRound\n"
       "4:1 75 CSTII_end\n"
       "4:4 78 CSTI_Period\n"
       "5:1 81 CSTI_EOF\n"},
      // The 8-bit code page is UTF-8: the string holds the file's two bytes of the é.
      {"UTF-8 string printed as UTF-8", "s:='caf\xC3\xA9'", 0,
       "1:1 0 CSTI_Identifier s\n1:2 1 CSTI_Assignment\n1:4 3 CSTI_String 'caf\xC3\xA9'\n1:11 10 CSTI_EOF\n"},
      {"invalid UTF-8 reads as Windows-1252", "'\x80\xFF\xFE'", 0,
       "1:1 0 CSTI_String '\xE2\x82\xAC\xC3\xBF\xC3\xBE'\n1:10 9 CSTI_EOF\n"},
      {"empty file", "", 0, "1:1 0 CSTI_EOF\n"},
      // A zero byte would end the text: the file is refused rather than read shortened.
      {"a zero byte refuses the file", std::string("a\0\"b", 4), 2, ""},
      {"lexical error after tokens", "x := 1;\n  y := \"text\";", 1,
       "1:1 0 CSTI_Identifier x\n1:3 2 CSTI_Assignment\n1:6 5 CSTI_Integer 1\n1:7 6 CSTI_SemiColon\n"
       "2:3 11 CSTI_Identifier y\n2:5 13 CSTI_Assignment\nerror iSyntaxError at 2:8 16\n"},
      {"byte of 128 or more outside a string", "a \xE9", 1,
       "1:1 0 CSTI_Identifier a\nerror iSyntaxError at 1:3 2\n"},
      {"unterminated string", "a\n 'abc\nb", 1, "1:1 0 CSTI_Identifier a\nerror iStringError at 2:2 4\n"},
      {"unterminated comment", "a\n (* x\n\n", 1, "1:1 0 CSTI_Identifier a\nerror iCommentError at 2:2 4\n"},
      {"character code run into a letter", "#10x", 1, "error iCharError at 1:1 0\n"},
  };
  // Offsets count bytes, and a CR LF pair ends one line: in the first case "program P;" is 10
  // bytes and the CR LF brings it to 12, so begin is at 2:1 with offset 12.
  TempDir dir;
  for (const auto& c : cases) {
    const auto r = RunDrift({"tokens", dir.Write("t.drift", c.file)});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // A refused file reports its reason on standard error, so standard error must be empty only
    // for runs with status 0 or 1.
    if (c.status != 2) {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

TEST(DriftTokens, LargeFileEndsWithEof) {
  std::string file;
  while (file.size() < (4u << 20))
    file += "  for i := 1 to 10 do WriteLn('line ' + IntToStr(i)); { loop }\r\n";
  TempDir dir;
  const auto r = RunDrift({"tokens", dir.Write("big.drift", file)});
  EXPECT_EQ(r.status, 0);
  // The EOF token's offset equals the file's length in bytes, so this last line shows that all of
  // a file of at least 4 MiB was read.
  const std::string eof = std::to_string(file.size()) + " CSTI_EOF\n";
  ASSERT_GE(r.out.size(), eof.size());
  EXPECT_EQ(r.out.substr(r.out.size() - eof.size()), eof);
}

TEST(DriftTokens, UnreadableFileOrBadArguments) {
  TempDir dir;
  const auto missing = RunDrift({"tokens", dir.path() + "/none.drift"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("drift: ", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find("none.drift"), std::string::npos) << missing.err;
  // The message is exactly one line: its only newline is its last character.
  EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << missing.err;

  EXPECT_EQ(RunDrift({"tokens", dir.path()}).status, 2);
  EXPECT_EQ(RunDrift({"tokens"}).status, 2);
  EXPECT_EQ(RunDrift({"tokens", "a", "b"}).status, 2);
}

}  // namespace
