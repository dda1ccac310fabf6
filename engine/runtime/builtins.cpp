// The built-in run-time library: the standard routines of the language (string, number,
// array, set, variant and exception routines), registered in the host-procedure table
// before any host function so that a host function of the same name wins.
//
// Every handler finds its arguments on the value stack: for a function the top item is the
// result slot and the first parameter is below it; for a procedure the first parameter is
// the top item. A pointer item (a var parameter) stands for its target. A handler that
// records a run-time error returns at once: recording an error unwinds the stack.
#include <cmath>
#include <limits>

#include "codepage.h"
#include "uPSRuntime.h"

namespace {

// RaiseLastException re-raises only when the innermost handler's ExceptOffset holds this marker.
constexpr uint32_t ExceptRunning = 0xFFFFFFFEu;
// Message used when StrGet, WStrGet, StrSet or WStrSet get an index outside 1..length.
const char* const OutOfStringRange = "Out of string range";

// ---------------------------------------------------------------------------------------
// Arguments

struct Val {
  // Address of the value, already moved to the target when the item was a var parameter.
  void* P = nullptr;
  // Type record of the value; bt() reads through it, so it must be set before bt() is called.
  TPSTypeRec* T = nullptr;
  uint8_t bt() const { return T->FBaseType; }
};

// Item i counted from the top (-1 is the top), a pointer item replaced by its target. False
// when there is no such item or the pointer has no target.
bool At(TPSStack* s, int32_t i, Val& v) {
  const uint32_t c = s->Count();
  // back is the distance from the top: i = -1 gives 1 and item c-1; i = -3 on a stack of 5 items
  // gives item 2.
  const auto back = static_cast<uint32_t>(-static_cast<int64_t>(i));
  // A non-negative i, or one reaching below the bottom of the stack, fails.
  if (i >= 0 || back > c) return false;
  void* item = s->GetItem(c - back);
  v.T = TPSStack::ItemType(item);
  v.P = TPSStack::ItemValue(item);
  if (!v.T) return false;
  // Only one level is followed: a pointer whose target is itself a pointer is returned as that
  // pointer.
  if (v.T->FBaseType == btPointer) {
    const auto r = PSRead<TPSPointerRec>(v.P);
    if (!r.DataDest || !r.DestType) return false;
    PSCheckPointerLive(r);
    v.P = r.DataDest;
    v.T = r.DestType;
  }
  return true;
}

bool IsText(uint8_t bt) { return bt == btString || bt == btWideString || bt == btUnicodeString; }

// The three families of string routines, chosen by the first parameter's type.
enum class Kind { Ansi, Wide, Unicode };
// Any base type other than the two UTF-16 strings counts as Ansi, so a char or variant argument
// takes the Ansi routines.
Kind KindOf(const Val& v) {
  return v.bt() == btUnicodeString ? Kind::Unicode : v.bt() == btWideString ? Kind::Wide : Kind::Ansi;
}

// Text of an argument; a string of the same width is read in place, without a copy.
template <typename C>
struct Text {
  // Refers either to the argument's own characters or to own.
  std::basic_string_view<C> view;
  // Filled only when the argument has to be converted; view then refers to it.
  std::basic_string<C> own;
};
Text<char> AnsiText(const Val& v) {
  Text<char> t;
  if (v.bt() == btString) {
    t.view = PSAnsiString::View(v.P);
  } else {
    // Any other type is converted to an Ansi copy.
    t.own = PSGetAnsiString(v.P, v.T);
    t.view = t.own;
  }
  return t;
}
Text<char16_t> WideText(const Val& v) {
  Text<char16_t> t;
  if (v.bt() == btUnicodeString) {
    t.view = PSUnicodeString::View(v.P);
  } else if (v.bt() == btWideString) {
    t.view = PSWideString::View(v.P);
  } else {
    // Any other type, an Ansi string included, is converted to a UTF-16 copy.
    t.own = PSGetUnicodeString(v.P, v.T);
    t.view = t.own;
  }
  return t;
}

// Each Put helper learns through ok whether the slot's type accepted the value; a false return
// makes the handler's call fail.
bool PutAnsi(const Val& r, std::string_view s) {
  bool ok = true;
  PSSetAnsiString(r.P, r.T, ok, s);
  return ok;
}
// Only Kind::Wide writes a WideString; any other kind writes a UnicodeString.
bool PutWide(Kind k, const Val& r, std::u16string_view s) {
  bool ok = true;
  if (k == Kind::Wide) PSSetWideString(r.P, r.T, ok, s);
  else PSSetUnicodeString(r.P, r.T, ok, s);
  return ok;
}
bool PutInt(const Val& r, int32_t v) {
  bool ok = true;
  PSSetInt(r.P, r.T, ok, v);
  return ok;
}
bool PutUInt(const Val& r, uint32_t v) {
  bool ok = true;
  PSSetUInt(r.P, r.T, ok, v);
  return ok;
}
bool PutInt64(const Val& r, int64_t v) {
  bool ok = true;
  PSSetInt64(r.P, r.T, ok, v);
  return ok;
}
bool PutReal(const Val& r, long double v) {
  bool ok = true;
  PSSetReal(r.P, r.T, ok, v);
  return ok;
}

// Longest text a routine builds, in characters of the given size; beyond it the run ends
// with erOutOfMemory instead of the process running out of memory.
constexpr size_t MaxChars(size_t charSize) { return 0x7FFFFFF0u / charSize; }
// MaxChars(2) is 0x3FFFFFF8, so a UTF-16 text longer than 1073741816 characters throws bad_alloc,
// which ends the run with erOutOfMemory.
void CheckLength(int64_t n, size_t charSize) {
  if (n > static_cast<int64_t>(MaxChars(charSize))) throw std::bad_alloc();
}

// ---------------------------------------------------------------------------------------
// Letter case. The ASCII routines change a-z only; the locale routines also know the
// letters of Latin-1, Latin Extended-A, Greek and Cyrillic.

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  // Latin-1 lower-case letters lie 32 above their capitals, e.g. 0xE9 gives 0xC9; 0xF7 is skipped
  // because it is not a letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  // The capital of 0xFF lies outside Latin-1, at 0x178.
  if (c == 0xFF) return 0x178;
  // 0x131 maps to plain ASCII 'I'.
  if (c == 0x131) return u'I';
  if (c >= 0x100 && c <= 0x17E) {
    // Pairs in this block have the capital at the even code up to 0x137 and in 0x14A..0x177, and
    // at the odd code elsewhere: 0x101 gives 0x100, 0x13A gives 0x139.
    const bool evenUpper = c <= 0x137 || (c >= 0x14A && c <= 0x177);
    // 0x138 and 0x149 have no capital, and 0x178 is itself a capital, so these three stay as they
    // are.
    if (evenUpper ? (c & 1) : !(c & 1) && c != 0x138 && c != 0x149 && c != 0x178) return char16_t(c - 1);
    return c;
  }
  // Both 0x3C2 and 0x3C3 give 0x3A3, so 0x3A2 is never produced.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? char16_t(0x3A3) : char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  // These lie 80 above their capitals 0x400..0x40F, not 32.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

char16_t LowerChar(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  // 0xD7 is skipped, like 0xF7 in UpperChar.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  if (c == 0x178) return 0xFF;
  // 0x130 maps to plain ASCII 'i'.
  if (c == 0x130) return u'i';
  if (c >= 0x100 && c <= 0x17E) {
    const bool evenUpper = c <= 0x137 || (c >= 0x14A && c <= 0x177);
    // The reverse of UpperChar's pairing: 0x100 gives 0x101 and 0x139 gives 0x13A; 0x149 is the
    // only odd code outside the even ranges that stays.
    if (evenUpper ? !(c & 1) : (c & 1) && c != 0x149) return char16_t(c + 1);
    return c;
  }
  // 0x3A2 is skipped, so no capital maps to 0x3C2.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

// Only a-z or A-Z change, whatever the width: 0xE9 in an Ansi or UTF-16 text is left as it is.
template <typename C>
std::basic_string<C> AsciiCase(std::basic_string_view<C> s, bool upper) {
  std::basic_string<C> r(s);
  for (C& c : r) {
    if (upper && c >= 'a' && c <= 'z') c = C(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') c = C(c + 32);
  }
  return r;
}

// Maps one UTF-16 unit at a time, so the text never changes length.
std::u16string LocaleCase(std::u16string_view s, bool upper) {
  std::u16string r(s);
  for (char16_t& c : r) c = upper ? UpperChar(c) : LowerChar(c);
  return r;
}

// ---------------------------------------------------------------------------------------
// Numbers

// The low 32 bits of a real made integral, as the processor stores it: a value outside the
// 64-bit range (or not a number) gives the "integer indefinite", whose low 32 bits are 0.
int32_t Low32(long double integral) {
  // The negated test also catches NaN, since every comparison with NaN is false; the bounds are
  // -2^63 and 2^63.
  if (!(integral > -9223372036854775808.0L && integral < 9223372036854775808.0L)) return 0;
  // Inside the range the value is cut to 64 bits and only the low 32 are kept: 4294967297.0 gives
  // 1 and 2147483648.0 gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(integral))));
}

// The error StrToInt64 raises; its message names the text (engine text made UTF-8, as the
// executor reads exception messages).
[[noreturn]] void NotAnInteger(std::string_view s) {
  // The text is read as Ansi, widened to UTF-16 and then encoded as UTF-8, with quotes around it.
  throw EPSConvertError(codepage::Utf16ToUtf8(codepage::AnsiToUtf16("'" + std::string(s) + "' is not a valid integer value")));
}

// ---------------------------------------------------------------------------------------
// String routines on either width

template <typename C>
size_t PosOf(std::basic_string_view<C> sub, std::basic_string_view<C> s) {
  // An empty needle or an empty text gives 0, never 1.
  if (sub.empty() || s.empty()) return 0;
  const size_t at = s.find(sub);
  // Positions are 1-based: Pos('b', 'abc') is 2, and a needle that is not found gives 0.
  return at == std::basic_string_view<C>::npos ? 0 : at + 1;
}

template <typename C>
std::basic_string_view<C> CopyOf(std::basic_string_view<C> s, int32_t from, int32_t count) {
  // A start below 1 counts from the first character, so Copy('abc', -5, 2) is 'ab'.
  if (from < 1) from = 1;
  // A start past the end or a negative count gives empty text; a count that reaches past the end
  // is cut by substr, so Copy('abc', 3, 10) is 'c'.
  if (count < 0 || static_cast<size_t>(from) > s.size()) return {};
  return s.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(count));
}

template <typename C>
std::basic_string<C> Padded(std::basic_string_view<C> s, int32_t width, C fill, bool left) {
  // A width not above the text's length returns the text unchanged, never shortened.
  if (width <= 0 || static_cast<size_t>(width) <= s.size()) return std::basic_string<C>(s);
  CheckLength(width, sizeof(C));
  // For 'ab' and width 5 there are three fill characters; left puts them in front ('   ab'),
  // otherwise behind ('ab   ').
  std::basic_string<C> r(static_cast<size_t>(width) - s.size(), fill);
  if (left) r += s;
  else r.insert(0, s);
  return r;
}

// Every code unit at or below 32 is removed from both ends, control characters included. The
// unsigned cast keeps Ansi bytes 0x80 and up from reading as negative and being trimmed.
template <typename C>
std::basic_string_view<C> Trimmed(std::basic_string_view<C> s) {
  while (!s.empty() && static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(s.front())) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(s.back())) <= 32) s.remove_suffix(1);
  return s;
}

// Delete, Insert and SetLength change a string variable in place (whatever its width): a
// buffer the variable alone holds is resized where it is (S::Resize), so building a text at
// its front or end costs no fresh block per step; a shared one is copied first.
template <typename S>
void DeleteIn(void* slot, int32_t from, int32_t count) {
  const size_t len = S::View(slot).size();
  // A start outside 1..length, or a count of zero or less, leaves the string alone.
  if (from < 1 || static_cast<size_t>(from) > len || count <= 0) return;
  const size_t at = static_cast<size_t>(from) - 1;
  // A count past the end deletes up to the end: Delete('abcde', 4, 10) leaves 'abc'.
  const size_t n = std::min(static_cast<size_t>(count), len - at);
  auto* d = S::Resize(slot, len);  // unshared, same length
  // The tail after the deleted run moves left over it before the string is shortened.
  std::memmove(d + at, d + at + n, (len - at - n) * sizeof(*d));
  S::Resize(slot, len - n);
}

template <typename S, typename V>
void InsertIn(void* slot, V what, int32_t pos) {
  using C = typename V::value_type;
  const size_t len = S::View(slot).size();
  // The combined length is checked before anything is changed, so the variable is left intact when
  // the limit is hit.
  CheckLength(static_cast<int64_t>(len) + static_cast<int64_t>(what.size()), sizeof(C));
  if (what.empty()) return;
  // A position below 1 inserts at the front, and one beyond the length appends: inserting 'x' into
  // 'ab' at 9 gives 'abx'.
  const size_t at = pos < 1 ? 0 : std::min(static_cast<size_t>(pos) - 1, len);
  // The inserted text may be the variable's own buffer (Insert(s, s, 1)): keep a copy.
  const std::basic_string<C> copy(what);
  C* d = S::Resize(slot, len + copy.size());
  // The tail moves right first to open the gap, and the copy then fills it.
  std::memmove(d + at + copy.size(), d + at, (len - at) * sizeof(C));
  std::memcpy(d + at, copy.data(), copy.size() * sizeof(C));
}

// SetLength of a string variable: the leading characters stay, new ones are zero.
template <typename S, typename C>
void ResizeIn(void* slot, int32_t n) {
  // A negative length is taken as 0, which empties the string.
  if (n < 0) n = 0;
  CheckLength(n, sizeof(C));
  // An unchanged length returns before Resize, so a buffer shared with other variables is not
  // copied.
  if (static_cast<size_t>(n) == S::View(slot).size()) return;
  S::Resize(slot, static_cast<size_t>(n));
}

// The characters of a string variable, made unshared, for a change of one of them.
template <typename S>
auto* Writable(void* slot) {
  S s = S::Load(slot);
  S::Store(slot, S());  // the variable's reference is dropped so that s is the only one
  auto* data = s.UniqueData();
  S::Store(slot, std::move(s));
  return data;
}

// ---------------------------------------------------------------------------------------
// DefProc: the routines served by one handler, by selector

enum : uintptr_t {
  // RegisterStandardProcs stores each selector in the Ext1 of a DefProc entry, and DefProc reads
  // it back. The values are fixed, and 9, 13 and 14 are unused.
  selIntToStr = 0, selStrToInt = 1, selStrToIntDef = 2, selPos = 3, selCopy = 4, selDelete = 5, selInsert = 6,
  selStrGet = 7, selStrSet = 8, selUpperCase = 10, selLowerCase = 11, selTrim = 12, selSin = 15, selCos = 16,
  selSqrt = 17, selRound = 18, selTrunc = 19, selInt = 20, selPi = 21, selAbs = 22, selStrToFloat = 23,
  selFloatToStr = 24, selPadL = 25, selPadR = 26, selPadZ = 27, selReplicate = 28, selAssigned = 29,
  selRaiseLastException = 30, selRaiseException = 31, selExceptionType = 32, selExceptionParam = 33,
  selExceptionProc = 34, selExceptionPos = 35, selExceptionToString = 36, selAnsiUpperCase = 37,
  selAnsiLowerCase = 38, selStrToInt64 = 39, selInt64ToStr = 40, selStrToInt64Def = 41, selSizeOf = 42,
  selWStrGet = 43, selWStrSet = 44,
};

// Serves every selector that DefProc does not route elsewhere; an unknown selector returns false.
// An index out of range breaks out of the switch to the shared error at the end.
bool StringRoutine(uintptr_t sel, TPSExec* x, TPSStack* s) {
  Val r, a, b, c;
  switch (sel) {
    case selPos: {
      // Pos(needle, text): the needle's type chooses the width, and the text is converted to that
      // width.
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b)) return false;
      size_t at;
      if (KindOf(a) == Kind::Ansi) at = PosOf(AnsiText(a).view, AnsiText(b).view);
      else at = PosOf(WideText(a).view, WideText(b).view);
      return PutInt(r, static_cast<int32_t>(at));
    }
    case selCopy: {
      // Copy(text, from, count): the result is written in the width of the text.
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b) || !At(s, -4, c)) return false;
      const int32_t from = PSGetInt(b.P, b.T), count = PSGetInt(c.P, c.T);
      const Kind k = KindOf(a);
      if (k == Kind::Ansi) {
        const Text<char> t = AnsiText(a);
        return PutAnsi(r, CopyOf(t.view, from, count));
      }
      const Text<char16_t> t = WideText(a);
      return PutWide(k, r, CopyOf(t.view, from, count));
    }
    case selDelete: {
      // Delete is a procedure, so its var string is the top item and already followed to the
      // variable by At.
      if (!At(s, -1, a) || !At(s, -2, b) || !At(s, -3, c) || !IsText(a.bt())) return false;
      const int32_t from = PSGetInt(b.P, b.T), count = PSGetInt(c.P, c.T);
      if (a.bt() == btString) DeleteIn<PSAnsiString>(a.P, from, count);
      else if (a.bt() == btWideString) DeleteIn<PSWideString>(a.P, from, count);
      else DeleteIn<PSUnicodeString>(a.P, from, count);
      return true;
    }
    case selInsert: {
      // Insert(what, var s, pos): what is converted to the width of s.
      if (!At(s, -1, a) || !At(s, -2, b) || !At(s, -3, c) || !IsText(b.bt())) return false;
      const int32_t pos = PSGetInt(c.P, c.T);
      if (b.bt() == btString) InsertIn<PSAnsiString>(b.P, AnsiText(a).view, pos);
      else if (b.bt() == btWideString) InsertIn<PSWideString>(b.P, WideText(a).view, pos);
      else InsertIn<PSUnicodeString>(b.P, WideText(a).view, pos);
      return true;
    }
    case selStrGet:
    case selWStrGet: {
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b)) return false;
      const bool wide = sel == selWStrGet;
      // StrGet accepts an Ansi or Unicode string, WStrGet a Wide or Unicode one; any other type
      // fails the call.
      if (wide ? a.bt() != btWideString && a.bt() != btUnicodeString : a.bt() != btString && a.bt() != btUnicodeString)
        return false;
      const int32_t i = PSGetInt(b.P, b.T);
      if (a.bt() == btString) {
        const auto t = PSAnsiString::View(a.P);
        // An index outside 1..length leaves the switch and records the out-of-range error.
        if (i < 1 || static_cast<size_t>(i) > t.size()) break;
        // The byte is read as unsigned, so 0xE9 gives 233, not -23.
        return PutUInt(r, static_cast<uint8_t>(t[size_t(i) - 1]));
      }
      const auto t = a.bt() == btWideString ? PSWideString::View(a.P) : PSUnicodeString::View(a.P);
      if (i < 1 || static_cast<size_t>(i) > t.size()) break;
      const char16_t unit = t[size_t(i) - 1];
      // An 8-bit character read from UTF-16 text goes through the code page.
      return PutUInt(r, wide ? unit : static_cast<uint8_t>(codepage::Utf16CharToAnsi(unit)));
    }
    case selStrSet:
    case selWStrSet: {
      // Here the character is the top item and the string the third, the reverse of StrGet's
      // order.
      if (!At(s, -1, c) || !At(s, -2, b) || !At(s, -3, a)) return false;
      const bool wide = sel == selWStrSet;
      if (wide ? a.bt() != btWideString && a.bt() != btUnicodeString : a.bt() != btString && a.bt() != btUnicodeString)
        return false;
      const int32_t i = PSGetInt(b.P, b.T);
      char16_t unit;
      // WStrSet takes the first UTF-16 unit of its argument, or 0 for empty text; StrSet widens an
      // Ansi char through the code page.
      if (wide) {
        const Text<char16_t> t = WideText(c);
        unit = t.view.empty() ? char16_t(0) : t.view[0];
      } else {
        unit = codepage::AnsiCharToUtf16(static_cast<unsigned char>(PSGetAnsiChar(c.P, c.T)));
      }
      const size_t len = a.bt() == btString ? PSAnsiString::View(a.P).size()
                         : a.bt() == btWideString ? PSWideString::View(a.P).size()
                                                  : PSUnicodeString::View(a.P).size();
      // Unlike StrGet, this records the error itself and returns true.
      if (i < 1 || static_cast<size_t>(i) > len) {
        x->CMD_Err2(erCustomError, OutOfStringRange);
        return true;
      }
      // Writable makes the buffer unshared, so other variables sharing the text keep the old
      // character; an Ansi string gets the unit narrowed back through the code page.
      if (a.bt() == btString) Writable<PSAnsiString>(a.P)[i - 1] = codepage::Utf16CharToAnsi(unit);
      else if (a.bt() == btWideString) Writable<PSWideString>(a.P)[i - 1] = unit;
      else Writable<PSUnicodeString>(a.P)[i - 1] = unit;
      return true;
    }
    case selUpperCase:
    case selLowerCase:
    case selTrim:
    case selAnsiUpperCase:
    case selAnsiLowerCase: {
      if (!At(s, -1, r) || !At(s, -2, a)) return false;
      const bool upper = sel == selUpperCase || sel == selAnsiUpperCase;
      Kind k = KindOf(a);
      // AnsiUpperCase and AnsiLowerCase read and write Ansi, whatever the width of the argument.
      if (sel == selAnsiUpperCase || sel == selAnsiLowerCase) {
        // Through UTF-16 by the locale's letters, back through the code page.
        const Text<char> t = AnsiText(a);
        return PutAnsi(r, codepage::Utf16ToAnsi(LocaleCase(codepage::AnsiToUtf16(t.view), upper)));
      }
      if (k == Kind::Ansi) {
        const Text<char> t = AnsiText(a);
        if (sel == selTrim) return PutAnsi(r, Trimmed(t.view));
        return PutAnsi(r, AsciiCase(t.view, upper));
      }
      const Text<char16_t> t = WideText(a);
      if (sel == selTrim) return PutWide(k, r, Trimmed(t.view));
      // A WideString gets the locale mapping, a UnicodeString only the ASCII one.
      return PutWide(k, r, k == Kind::Wide ? LocaleCase(t.view, upper) : AsciiCase(t.view, upper));
    }
    case selPadL:
    case selPadR:
    case selPadZ: {
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b)) return false;
      const int32_t width = PSGetInt(b.P, b.T);
      // PadL and PadZ fill on the left, PadR on the right; only PadZ fills with '0'.
      const bool left = sel != selPadR;
      const Kind k = KindOf(a);
      if (k == Kind::Ansi) return PutAnsi(r, Padded(AnsiText(a).view, width, sel == selPadZ ? '0' : ' ', left));
      return PutWide(k, r, Padded(WideText(a).view, width, sel == selPadZ ? u'0' : u' ', left));
    }
    case selReplicate: {
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b)) return false;
      const char ch = PSGetAnsiChar(a.P, a.T);
      const int32_t n = PSGetInt(b.P, b.T);
      // A count of zero or less gives empty text.
      if (n <= 0) return PutAnsi(r, {});
      // The limit checked is MaxChars(2), so a count above 1073741816 ends the run even though the
      // result is Ansi.
      CheckLength(n, sizeof(char16_t));
      return PutAnsi(r, std::string(static_cast<size_t>(n), ch));
    }
    default: return false;
  }
  // Reached only by the break from StrGet or WStrGet when the index is out of range.
  x->CMD_Err2(erCustomError, OutOfStringRange);
  return false;
}

// Every number routine is a function, so the result slot is the top item; Pi is the only one
// without an argument.
bool NumberRoutine(uintptr_t sel, TPSStack* s) {
  Val r, a, b;
  if (!At(s, -1, r)) return false;
  if (sel == selPi) return PutReal(r, 3.1415926535897932385L);
  if (!At(s, -2, a)) return false;
  switch (sel) {
    case selIntToStr:
    // Both read the argument as 64 bits, so the digits of an Int64 are kept in full.
    case selInt64ToStr: return PutAnsi(r, IntToStr(PSGetInt64(a.P, a.T)));
    case selStrToInt: return PutInt(r, StrToInt(AnsiText(a).view));
    case selStrToIntDef:
      if (!At(s, -3, b)) return false;
      return PutInt(r, StrToIntDef(AnsiText(a).view, PSGetInt(b.P, b.T)));
    case selStrToInt64: {
      const Text<char> t = AnsiText(a);
      int64_t v;
      // A text that is not an integer raises EPSConvertError naming it, while StrToInt64Def falls
      // back to its default instead.
      if (!ParsePascalInt64(t.view, v)) NotAnInteger(t.view);
      return PutInt64(r, v);
    }
    case selStrToInt64Def: {
      if (!At(s, -3, b)) return false;
      int64_t v;
      if (!ParsePascalInt64(AnsiText(a).view, v)) v = PSGetInt64(b.P, b.T);
      return PutInt64(r, v);
    }
    case selStrToFloat: return PutReal(r, StrToFloat(AnsiText(a).view));
    case selFloatToStr: return PutAnsi(r, FloatToStr(PSGetReal(a.P, a.T)));
    default: break;
  }
  // The routines left read their argument as a real, integer arguments included.
  const long double e = PSGetReal(a.P, a.T);
  switch (sel) {
    case selSin: return PutReal(r, std::sin(e));
    case selCos: return PutReal(r, std::cos(e));
    case selSqrt: return PutReal(r, std::sqrt(e));
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2 and 3.5 gives 4. A result outside 32 bits keeps only its low 32 bits.
    case selRound: return PutInt(r, Low32(std::nearbyint(e)));
    case selTrunc: return PutInt(r, Low32(std::trunc(e)));
    // Int stays a real: Int(-2.7) is -2.0.
    case selInt: return PutReal(r, std::trunc(e));
    case selAbs: return PutReal(r, std::fabs(e));
    default: return false;
  }
}

bool ExceptionRoutine(uintptr_t sel, TPSExec* x, TPSStack* s) {
  Val r, a, b;
  switch (sel) {
    case selRaiseLastException: {
      // With no handler, or outside a running except block, RaiseLastException does nothing.
      if (x->FExceptionStack.empty()) return true;
      TPSExceptionHandler& h = *x->FExceptionStack.back();
      if (!h.CurrProc || h.ExceptOffset != ExceptRunning) return true;
      // The stored object is moved out and the handler's slot is cleared, so the re-raise carries
      // it and the handler no longer holds it.
      std::exception_ptr obj = std::move(h.ExceptionObject);
      h.ExceptionObject = nullptr;
      // The error is raised again at the place where it first occurred.
      x->ExceptionProc(h.ExceptionProcNo, h.ExceptionPos, h.ExceptionData, tbtString(h.ExceptionParam), std::move(obj));
      return true;
    }
    case selRaiseException: {
      if (!At(s, -1, a) || !At(s, -2, b)) return false;
      const uint32_t code = PSGetUInt(a.P, a.T);
      // A code above erCustomError fails the call, and ErNoError raises nothing.
      if (code > erCustomError) return false;
      const tbtString param = PSGetAnsiString(b.P, b.T);
      if (code != ErNoError) x->CMD_Err2(static_cast<TPSError>(code), param);
      return true;
    }
    // These four return what the executor recorded for its last exception.
    case selExceptionType: return At(s, -1, r) && PutUInt(r, x->LastEx());
    case selExceptionParam: return At(s, -1, r) && PutAnsi(r, x->LastExParam());
    case selExceptionProc: return At(s, -1, r) && PutUInt(r, x->LastExProc());
    case selExceptionPos: return At(s, -1, r) && PutUInt(r, x->LastExPos());
    case selExceptionToString: {
      if (!At(s, -1, r) || !At(s, -2, a) || !At(s, -3, b)) return false;
      const uint32_t code = PSGetUInt(a.P, a.T);
      // A code above 255 is passed as 255.
      return PutAnsi(r, PSErrorToString(static_cast<TPSError>(code > 255 ? 255 : code), PSGetAnsiString(b.P, b.T)));
    }
    default: return false;
  }
}

// A number is assigned when nonzero, a reference type when its stored pointer is non-null, and a
// WideString when it is not empty. Any other type fails the call.
bool Assigned(TPSStack* s) {
  Val r, a;
  if (!At(s, -1, r) || !At(s, -2, a)) return false;
  bool assigned;
  switch (a.bt()) {
    case btU8: case btS8: assigned = PSRead<uint8_t>(a.P) != 0; break;
    case btU16: case btS16: assigned = PSRead<uint16_t>(a.P) != 0; break;
    case btU32: case btS32: assigned = PSRead<uint32_t>(a.P) != 0; break;
    case btString: case btPChar: case btArray: case btClass: case btInterface: case btUnicodeString:
      assigned = PSRead<void*>(a.P) != nullptr;
      break;
    case btWideString: assigned = !PSWideString::View(a.P).empty(); break;
    default: return false;
  }
  return PutUInt(r, assigned ? 1 : 0);
}

// The selector travels in Ext1 as an integer cast to a pointer. Number, Assigned and exception
// selectors have routines of their own, and all the rest go to StringRoutine.
bool DefProc(TPSExec* x, TPSExternalProcRec* p, TPSStack*, TPSStack* s) {
  const auto sel = reinterpret_cast<uintptr_t>(p->FExt1);
  switch (sel) {
    case selIntToStr: case selStrToInt: case selStrToIntDef: case selSin: case selCos: case selSqrt:
    case selRound: case selTrunc: case selInt: case selPi: case selAbs: case selStrToFloat: case selFloatToStr:
    case selStrToInt64: case selInt64ToStr: case selStrToInt64Def:
      return NumberRoutine(sel, s);
    case selAssigned: return Assigned(s);
    case selRaiseLastException: case selRaiseException: case selExceptionType: case selExceptionParam:
    case selExceptionProc: case selExceptionPos: case selExceptionToString:
      return ExceptionRoutine(sel, x, s);
    case selSizeOf: {
      Val r;
      // The type of the argument is read from the stack item as it stands, without At, so a var
      // parameter is not followed; an item with no type gives 0.
      if (!At(s, -1, r) || s->Count() < 2) return false;
      const TPSTypeRec* t = TPSStack::ItemType(s->GetItem(s->Count() - 2));
      return PutInt(r, t ? static_cast<int32_t>(t->RealSize()) : 0);
    }
    default: return StringRoutine(sel, x, s);
  }
}

// ---------------------------------------------------------------------------------------
// The routines with handlers of their own

bool Length(TPSExec* x, TPSExternalProcRec*, TPSStack*, TPSStack* s) {
  // A string's length counts code units, an array's counts elements; a static array reports its
  // declared size without reading any data.
  Val r, a;
  if (!At(s, -1, r) || !At(s, -2, a)) return false;
  int64_t n;
  switch (a.bt()) {
    case btString: n = static_cast<int64_t>(PSAnsiString::View(a.P).size()); break;
    case btUnicodeString: n = static_cast<int64_t>(PSUnicodeString::View(a.P).size()); break;
    case btWideString: n = static_cast<int64_t>(PSWideString::View(a.P).size()); break;
    case btArray: n = PSDynArrayGetLength(a.P, a.T); break;
    case btStaticArray: n = static_cast<TPSTypeRec_StaticArray*>(a.T)->FSize; break;
    case btChar: n = 1; break;
    // A variant counts the UTF-16 units of its text form.
    case btVariant: n = static_cast<int64_t>(PSVariant::Load(a.P).AsUnicode().size()); break;
    default:
      // An unsupported type records ErTypeMismatch and returns true, so the error is what reports
      // it.
      x->CMD_Err(ErTypeMismatch);
      return true;
  }
  // The length is written as 32 bits.
  return PutInt(r, static_cast<int32_t>(n));
}

// SetLength(var a, n): the variable is the top item, followed to its target by At.
bool SetLength(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* s) {
  Val a, b;
  if (!At(s, -1, a) || !At(s, -2, b)) return false;
  const int32_t n = PSGetInt(b.P, b.T);
  switch (a.bt()) {
    case btArray: PSDynArraySetLength(a.P, a.T, n); return true;
    case btString: ResizeIn<PSAnsiString, char>(a.P, n); return true;
    case btWideString: ResizeIn<PSWideString, char16_t>(a.P, n); return true;
    case btUnicodeString: ResizeIn<PSUnicodeString, char16_t>(a.P, n); return true;
    default: return false;
  }
}

// Ext1 is null for Low and non-null for High.
bool LowHigh(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) {
  const bool high = p->FExt1 != nullptr;
  Val r, a;
  if (!At(s, -1, r) || !At(s, -2, a)) return false;
  int64_t v;
  switch (a.bt()) {
    case btU8: v = high ? 255 : 0; break;
    case btS8: v = high ? 127 : -128; break;
    case btU16: v = high ? 65535 : 0; break;
    case btS16: v = high ? 32767 : -32768; break;
    case btU32: v = high ? 4294967295LL : 0; break;
    case btS32: v = high ? 2147483647LL : -2147483648LL; break;
    case btS64: v = high ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min(); break;
    // For an Ansi string Low is 1 and High its length, so an empty string gives High 0.
    case btString: v = high ? static_cast<int64_t>(PSAnsiString::View(a.P).size()) : 1; break;
    // An empty dynamic array gives High -1.
    case btArray: v = high ? int64_t{PSDynArrayGetLength(a.P, a.T)} - 1 : 0; break;
    case btStaticArray: {
      auto* st = static_cast<TPSTypeRec_StaticArray*>(a.T);
      // A static array starting at 5 with 3 elements gives Low 5 and High 7.
      v = high ? int64_t{st->FStartOffset} + st->FSize - 1 : st->FStartOffset;
      break;
    }
    default: return false;
  }
  return PutInt64(r, v);
}

bool IncDec(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) {
  // Dec adds all ones, which wraps round to subtracting 1: a byte 0 becomes 255 and an S8 of -128
  // becomes 127.
  const uint64_t delta = p->FExt1 ? 1 : ~uint64_t{0};
  Val a;
  if (!At(s, -1, a)) return false;
  switch (a.bt()) {
    case btU8: case btS8: PSWrite(a.P, static_cast<uint8_t>(PSRead<uint8_t>(a.P) + delta)); return true;
    case btU16: case btS16: PSWrite(a.P, static_cast<uint16_t>(PSRead<uint16_t>(a.P) + delta)); return true;
    case btU32: case btS32: PSWrite(a.P, static_cast<uint32_t>(PSRead<uint32_t>(a.P) + delta)); return true;
    case btS64: PSWrite(a.P, PSRead<uint64_t>(a.P) + delta); return true;
    default: return false;
  }
}

// A member at or beyond the set's size is ignored: the bytes after the set are not its own.
// The member is a byte (an integer or enumeration element) or a character (a set of Char).
bool IncludeExclude(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) {
  const bool include = p->FExt1 != nullptr;
  Val a, b;
  if (!At(s, -1, a) || !At(s, -2, b) || a.bt() != btSet || (b.bt() != btU8 && b.bt() != btChar)) return false;
  // Only the first byte of the member is read, for a U8 and a Char alike.
  const uint32_t m = PSRead<uint8_t>(b.P);
  auto* st = static_cast<TPSTypeRec_Set*>(a.T);
  if (m >= st->FBitSize || m / 8 >= st->RealSize()) return true;
  auto* byte = static_cast<uint8_t*>(a.P) + m / 8;
  // Member 10 is bit 2 of byte 1.
  const auto bit = static_cast<uint8_t>(1u << (m % 8));
  *byte = include ? uint8_t(*byte | bit) : uint8_t(*byte & ~bit);
  return true;
}

bool GetArrayLength(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* s) {
  Val r, a;
  if (!At(s, -1, r) || !At(s, -2, a)) return false;
  if (a.bt() == btStaticArray) return PutInt(r, static_cast<TPSTypeRec_StaticArray*>(a.T)->FSize);
  if (a.bt() == btArray) return PutInt(r, PSDynArrayGetLength(a.P, a.T));
  return false;
}

bool SetArrayLength(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* s) {
  Val a, b;
  if (!At(s, -1, a) || !At(s, -2, b) || a.bt() != btArray) return false;
  // The length is passed to PSDynArraySetLength just as it was read.
  PSDynArraySetLength(a.P, a.T, PSGetInt(b.P, b.T));
  return true;
}

// Variables announced to the host by notification: this executor has no hooks for them.
bool NVarProc(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return false; }

// No automation objects exist here, so a call of a method by name cannot be made.
bool IdispatchInvoke(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) {
  // The call leaves by a C++ exception, not a false return.
  throw std::runtime_error("IdispatchInvoke is not supported: there are no automation objects");
}

// ---------------------------------------------------------------------------------------
// Variant routines (plain native functions)

PSVariant Unassigned() { return PSVariant(); }
PSVariant Null() { return PSVariant::Null(); }
bool VarIsEmpty(const PSVariant& v) { return v.IsEmpty(); }
bool VarIsClear(const PSVariant& v) {
  if (v.IsEmpty()) return true;
  // An empty variant is clear, and so is a dispatch or unknown-interface variant whose pointer is
  // null.
  return (v.VarType() == varDispatch || v.VarType() == varUnknown) && v.Data().VPointer == nullptr;
}
bool VarIsNull(const PSVariant& v) { return v.IsNull(); }
uint16_t VarType(const PSVariant& v) { return v.VarType(); }

PSVariant& Element(PSVariant& a, int32_t i) {
  PSVarArray* arr = a.Array();
  if (!arr) throw EVariantError("Variant is not an array");
  // Indices count from LowBound: with LowBound 1 and 3 items, 1..3 are valid and 0 throws.
  const int64_t at = int64_t{i} - arr->LowBound;
  if (at < 0 || at >= static_cast<int64_t>(arr->Items.size())) throw EVariantError("Variant array index out of bounds");
  return arr->Items[static_cast<size_t>(at)];
}
PSVariant VarArrayGet(PSVariant& s, int32_t i) { return Element(s, i); }
// VarArraySet(value, index, var array): the value comes first and is moved into the element.
void VarArraySet(PSVariant c, int32_t i, PSVariant& s) { Element(s, i) = std::move(c); }

}  // namespace

// ClearFunctionList calls this after emptying the table. Each name is upper-cased when it is
// stored, so 'IntToStr' is found as INTTOSTR.
void TPSExec::RegisterStandardProcs() {
  // Every def entry shares DefProc and differs only by its selector; own entries have their own
  // handler, with ext stored in Ext1 as a flag.
  auto def = [this](const char* name, uintptr_t sel) {
    RegisterFunctionName(name, DefProc, reinterpret_cast<void*>(sel), nullptr);
  };
  auto own = [this](const char* name, TPSProcPtr handler, uintptr_t ext = 0) {
    RegisterFunctionName(name, handler, reinterpret_cast<void*>(ext), nullptr);
  };
  // The ext of 0 or 1 tells the set notification from the get one.
  own("!NOTIFICATIONVARIANTSET", NVarProc, 0);
  own("!NOTIFICATIONVARIANTGET", NVarProc, 1);
  def("IntToStr", selIntToStr);
  def("StrToInt", selStrToInt);
  def("StrToIntDef", selStrToIntDef);
  def("Pos", selPos);
  def("Copy", selCopy);
  def("Delete", selDelete);
  def("Insert", selInsert);
  def("StrGet", selStrGet);
  def("StrSet", selStrSet);
  def("UpperCase", selUpperCase);
  def("LowerCase", selLowerCase);
  def("Trim", selTrim);
  own("Length", Length);
  own("SetLength", SetLength);
  // A non-null Ext1 marks High, Inc and Include in their shared handlers.
  own("Low", LowHigh, 0);
  own("High", LowHigh, 1);
  own("Dec", IncDec, 0);
  own("Inc", IncDec, 1);
  own("Include", IncludeExclude, 1);
  own("Exclude", IncludeExclude, 0);
  def("Sin", selSin);
  def("Cos", selCos);
  def("Sqrt", selSqrt);
  def("Round", selRound);
  def("Trunc", selTrunc);
  def("Int", selInt);
  def("Pi", selPi);
  def("Abs", selAbs);
  def("StrToFloat", selStrToFloat);
  def("FloatToStr", selFloatToStr);
  def("PadL", selPadL);
  def("PadR", selPadR);
  def("PadZ", selPadZ);
  def("Replicate", selReplicate);
  // StringOfChar is a second name for the Replicate selector.
  def("StringOfChar", selReplicate);
  def("!ASSIGNED", selAssigned);
  // The variant routines are plain functions, registered through RegisterNativeFunction with
  // cdRegister.
  RegisterNativeFunction(Unassigned, "Unassigned", cdRegister);
  RegisterNativeFunction(VarIsEmpty, "VarIsEmpty", cdRegister);
  RegisterNativeFunction(VarIsClear, "VarIsClear", cdRegister);
  RegisterNativeFunction(Null, "Null", cdRegister);
  RegisterNativeFunction(VarIsNull, "VarIsNull", cdRegister);
  RegisterNativeFunction(VarType, "VarType", cdRegister);
  own("IdispatchInvoke", IdispatchInvoke);
  own("GetArrayLength", GetArrayLength);
  own("SetArrayLength", SetArrayLength);
  def("RaiseLastException", selRaiseLastException);
  def("RaiseException", selRaiseException);
  def("ExceptionType", selExceptionType);
  def("ExceptionParam", selExceptionParam);
  def("ExceptionProc", selExceptionProc);
  def("ExceptionPos", selExceptionPos);
  def("ExceptionToString", selExceptionToString);
  def("AnsiUpperCase", selAnsiUpperCase);
  def("AnsiLowerCase", selAnsiLowerCase);
  def("StrToInt64", selStrToInt64);
  def("Int64ToStr", selInt64ToStr);
  def("StrToInt64Def", selStrToInt64Def);
  def("SizeOf", selSizeOf);
  def("WStrGet", selWStrGet);
  def("WStrSet", selWStrSet);
  RegisterNativeFunction(VarArrayGet, "VarArrayGet", cdRegister);
  RegisterNativeFunction(VarArraySet, "VarArraySet", cdRegister);
}
