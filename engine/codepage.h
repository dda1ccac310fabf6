// The 8-bit code page of engine text, and conversions to and from UTF-16.
//
// The code page is UTF-8: an 8-bit string holds UTF-8, and the conversions between 8-bit and
// UTF-16 text are UTF-8 conversions. A byte that is not part of a valid UTF-8 sequence (a
// Latin-1 file name, a lone Chr(233)) converts to the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF) and back to the same byte, so every byte string survives a round trip
// through UTF-16 and a file name read from the system names the same file when it comes back.
// Readable() shows such bytes to people.
//
// Windows-1252 remains the encoding of script files that are not valid UTF-8 (files written
// on the original platform); see host/ScriptFile.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace codepage {

// The 8-bit character for a UTF-16 character that is not one byte in the code page.
constexpr char kSubstitute = '?';

std::u16string AnsiToUtf16(std::string_view ansi);
// Lone surrogates other than the escaped bytes become U+FFFD.
std::string Utf16ToAnsi(std::u16string_view text);
// One 8-bit character: ASCII as itself, a byte from 0x80 up as its escape.
char16_t AnsiCharToUtf16(unsigned char c);
// One UTF-16 character as one byte: ASCII and escaped bytes; anything else is kSubstitute.
char Utf16CharToAnsi(char16_t c);

// UTF-8 read from outside (terminals, file names): the code page's conversion.
inline std::u16string Utf8ToUtf16(std::string_view utf8) { return AnsiToUtf16(utf8); }
// UTF-8 for people (terminals, messages): Utf16ToAnsi of Readable(text).
std::string Utf16ToUtf8(std::u16string_view text);

// The text as people should see it: each escaped byte as its Windows-1252 character (the
// encoding of old file names), lone surrogates and the five bytes Windows-1252 leaves
// undefined as U+FFFD.
std::u16string Readable(std::u16string_view text);

// Whether the bytes are UTF-8 without any invalid, overlong or surrogate sequence.
bool IsValidUtf8(std::string_view bytes);

// Windows-1252, with the five bytes it leaves undefined mapped to the C1 controls of the same
// value, so every byte survives a round trip.
std::u16string Windows1252ToUtf16(std::string_view bytes);
// False, with `out` unspecified, when the text holds a character Windows-1252 cannot store.
bool Utf16ToWindows1252(std::u16string_view text, std::string& out);

// The text the compiler sees: the lines joined by CR LF (no break after the last line),
// in the 8-bit code page. Source positions are byte offsets into this text.
std::string ScriptToAnsi(const std::vector<std::u16string>& lines);

}  // namespace codepage
