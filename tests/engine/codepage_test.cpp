/*
 * Checks the conversions between 8-bit strings, whose code page is UTF-8, and UTF-16. Bytes that
 * do not form valid UTF-8 map one by one to 0xDC00 plus the byte, so 0xE9 becomes 0xDCE9 and every
 * byte string converts back unchanged. Readable shows those escaped bytes as Windows-1252
 * characters, while separate Windows-1252 functions handle files in that encoding.
 */
#include <gtest/gtest.h>

#include "codepage.h"

using namespace codepage;

TEST(CodePage, Utf8IsTheCodePage) {
  EXPECT_EQ(AnsiToUtf16("caf\xc3\xa9 \xe2\x86\x92 \xe6\x97\xa5 \xf0\x9f\x8e\xb5"), u"caf\u00e9 \u2192 \u65e5 \U0001F3B5");
  EXPECT_EQ(Utf16ToAnsi(u"l'\u00e9t\u00e9 \u20ac \u4e2d \U0001F3B5"), "l'\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x8e\xb5");
  EXPECT_EQ(Utf16ToAnsi(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");  // a lone surrogate
}

TEST(CodePage, EveryByteStringRoundTripsThroughUtf16) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Each sample, whether valid or malformed UTF-8, and also all 256 bytes in order, must come back
  // byte for byte.
  const std::string samples[] = {all, "caf\xe9.mp3", "ab\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xed\xb3\xa9"};
  for (const std::string& s : samples) EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(s)), s);
  EXPECT_EQ(AnsiToUtf16("caf\xe9"), u"caf\xdce9");
  EXPECT_EQ(AnsiCharToUtf16('A'), u'A');
  EXPECT_EQ(AnsiCharToUtf16(0xE9), char16_t(0xDCE9));
  EXPECT_EQ(Utf16CharToAnsi(char16_t(0xDCE9)), '\xe9');
  EXPECT_EQ(Utf16CharToAnsi(u'\u00e9'), '?');  // two bytes in UTF-8: not one 8-bit character
}

TEST(CodePage, ReadableShowsEscapedBytesAsWindows1252) {
  // An escaped byte that has no Windows-1252 character shows as U+FFFD, while real UTF-8 text
  // passes through unchanged.
  EXPECT_EQ(Readable(AnsiToUtf16("caf\xe9 \x80 \x81 \xc3\xa9")), u"caf\u00e9 \u20ac \uFFFD \u00e9");
  EXPECT_EQ(Readable(u"\U0001F3B5"), u"\U0001F3B5");
  EXPECT_EQ(Readable(std::u16string(1, char16_t(0xDC00))), u"\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(AnsiToUtf16("caf\xe9")), "caf\xc3\xa9");
}

TEST(CodePage, Windows1252ForOldFiles) {
  std::string all, back;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  ASSERT_TRUE(Utf16ToWindows1252(Windows1252ToUtf16(all), back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(Windows1252ToUtf16("\x80\xe9"), u"\u20ac\u00e9");
  // A character outside Windows-1252 makes the conversion report failure instead of substituting
  // another character.
  EXPECT_FALSE(Utf16ToWindows1252(u"\u2192", back));
  EXPECT_TRUE(IsValidUtf8("plain \xc3\xa9"));
  EXPECT_FALSE(IsValidUtf8("caf\xe9"));
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // an encoded surrogate
}

TEST(CodePage, ScriptTextJoinsLinesWithCrLf) {
  EXPECT_EQ(ScriptToAnsi({u"begin", u"  x := '\u00e9';", u"end."}), "begin\r\n  x := '\xc3\xa9';\r\nend.");
  EXPECT_EQ(ScriptToAnsi({}), "");
  EXPECT_EQ(ScriptToAnsi({u"", u""}), "\r\n");
}
