#include <gtest/gtest.h>

#include "codepage.h"

using namespace codepage;

TEST(CodePage, Windows1252RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(all)), all);
  EXPECT_EQ(AnsiCharToUtf16(0x80), u'\u20AC');
  EXPECT_EQ(AnsiCharToUtf16(0xE9), u'\u00E9');
}

TEST(CodePage, MissingCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToAnsi(u"l'\u00e9t\u00e9 \u20ac \u4e2d \U0001F3B5"), "l'\xe9t\xe9 \x80 ? ?");
}

TEST(CodePage, Utf8IsLenient) {
  EXPECT_EQ(Utf8ToUtf16("caf\xc3\xa9 \xf0\x9f\x8e\xb5"), u"caf\u00e9 \U0001F3B5");
  EXPECT_EQ(Utf8ToUtf16("a\xff" "b\xc3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD");  // encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\U0001F3B5"), "\xc3\xa9\xf0\x9f\x8e\xb5");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(CodePage, ScriptTextJoinsLinesWithCrLf) {
  EXPECT_EQ(ScriptToAnsi({u"begin", u"  x := '\u00e9';", u"end."}), "begin\r\n  x := '\xe9';\r\nend.");
  EXPECT_EQ(ScriptToAnsi({}), "");
  EXPECT_EQ(ScriptToAnsi({u"", u""}), "\r\n");
}
