// The 8-bit code page of engine text (Windows-1252) and conversions to and from UTF-16.
// Characters the code page lacks become '?'. UTF-8 helpers serve files and terminals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace codepage {

constexpr char kSubstitute = '?';

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view text);
char16_t AnsiCharToUtf16(unsigned char c);
char Utf16CharToAnsi(char16_t c);

// Lenient UTF-8: malformed sequences decode to U+FFFD; lone surrogates encode as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

// The text the compiler sees: the lines joined by CR LF (no break after the last line),
// in the 8-bit code page. Source positions are byte offsets into this text.
std::string ScriptToAnsi(const std::vector<std::u16string>& lines);

}  // namespace codepage
