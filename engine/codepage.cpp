/*
 * Converts between the engine's 8-bit UTF-8 text and UTF-16, carrying each byte outside a valid
 * UTF-8 sequence as U+DC00 + byte so that it converts back to itself. ValidSequenceAt decides what
 * counts as UTF-8 for AnsiToUtf16 and IsValidUtf8, and AppendUtf8 encodes for Utf16ToAnsi.
 * Readable rewrites escapes and lone surrogates before Utf16ToUtf8 encodes the text, and kHigh
 * serves both directions of the separate Windows-1252 conversion.
 */
#include "codepage.h"

#include <cstdint>

namespace codepage {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the
// C1 control of the same value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEscapeBase = 0xDC00;

// Only U+DC80..U+DCFF: an escaped byte is at least 0x80, because an ASCII byte is always valid
// UTF-8 and is never escaped.
bool IsEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

char16_t Windows1252Char(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b); }

// The length of the valid UTF-8 sequence at s (1 to 4), or 0 when s does not start one.
int ValidSequenceAt(const unsigned char* s, size_t available) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  int length;
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to return 0: they are continuation bytes, or they
  // could only start overlong forms or code points past U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) length = 2;
  else if (b >= 0xE0 && b <= 0xEF) length = 3;
  else if (b >= 0xF0 && b <= 0xF4) length = 4;
  else return 0;
  if (available < static_cast<size_t>(length)) return 0;
  for (int i = 1; i < length; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (b == 0xE0 && s[1] < 0xA0) return 0;
  // Accepting ED A0..ED BF would decode to U+D800..U+DFFF, and an input such as ED B2 80 would
  // become the escape U+DC80 and come back as the single byte 0x80.
  if (b == 0xED && s[1] >= 0xA0) return 0;
  if (b == 0xF0 && s[1] < 0x90) return 0;
  if (b == 0xF4 && s[1] >= 0x90) return 0;
  return length;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char16_t AnsiCharToUtf16(unsigned char c) { return c < 0x80 ? static_cast<char16_t>(c) : static_cast<char16_t>(kEscapeBase + c); }

char Utf16CharToAnsi(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (IsEscape(c)) return static_cast<char>(c - kEscapeBase);
  return kSubstitute;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  const auto* s = reinterpret_cast<const unsigned char*>(ansi.data());
  const size_t n = ansi.size();
  size_t i = 0;
  while (i < n) {
    const int length = ValidSequenceAt(s + i, n - i);
    if (length == 0) {
      out.push_back(AnsiCharToUtf16(s[i]));
      ++i;
      continue;
    }
    // The lead byte keeps its low 7 - length bits (0x1F, 0x0F or 0x07); for example, C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = length == 1 ? s[i] : s[i] & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
    // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 +
    // 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // The pair test comes first, so a U+DC80..U+DCFF unit that follows a high surrogate is read as
    // part of the pair, not as an escaped byte.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (IsEscape(text[i])) {
      out.push_back(static_cast<char>(cp - kEscapeBase));
      continue;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      // A lone surrogate outside the escape range, such as U+DC00..U+DC7F or a high surrogate at
      // the end, has no UTF-8 form.
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Readable(std::u16string_view text) {
  std::u16string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (IsHighSurrogate(c) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      ++i;
    } else if (IsEscape(c)) {
      // Byte 0xE9 shows as U+00E9; Windows1252Char returns the five undefined bytes as C1 controls
      // 0x80..0x9F, which become U+FFFD.
      const char16_t shown = Windows1252Char(static_cast<unsigned char>(c - kEscapeBase));
      out[i] = (shown >= 0x80 && shown < 0xA0) ? kReplacement : shown;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out[i] = kReplacement;
    }
  }
  return out;
}

// Readable runs first, so no escape survives to become a raw byte, and the result is valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToAnsi(Readable(text)); }

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    const int length = ValidSequenceAt(s + i, bytes.size() - i);
    if (length == 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::u16string Windows1252ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = Windows1252Char(static_cast<unsigned char>(bytes[i]));
  return out;
}

bool Utf16ToWindows1252(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (const char16_t c : text) {
    // Anything else is searched for in kHigh, including the C1 controls that stand in for
    // undefined bytes, so Windows1252ToUtf16 output converts back.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    int found = -1;
    for (int k = 0; k < 32 && found < 0; ++k)
      if (kHigh[k] == c) found = k;
    if (found < 0) return false;
    out.push_back(static_cast<char>(0x80 + found));
  }
  return true;
}

std::string ScriptToAnsi(const std::vector<std::u16string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before every line except the first, so lines A and B give A CR LF B, and
    // an empty list gives an empty string.
    if (i) out += "\r\n";
    out += Utf16ToAnsi(lines[i]);
  }
  return out;
}

}  // namespace codepage
