/*
 * Provides a growable pointer array (TPSList), a string list that owns heap copies on top of it,
 * and text helpers: a rotating hash, ASCII case conversion, splitting words at blanks,
 * Pascal-style integer and real parsing, and fixed-point float formatting. Each change to a
 * TPSList goes through Counted; after FMaxCheckCount changes, Recreate reallocates the array to
 * fit the count, so space freed by deletions is returned. TPSStringList frees its strings itself,
 * while TPSList never frees what its pointers point to.
 */
#include "uPSUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---------------------------------------------------------------------------------------
// TPSList

namespace {

constexpr uint32_t kInitialCapacity = 16;
constexpr uint32_t kMinCompactCapacity = 64;

// Rounds n up to a whole multiple of FCapacityInc. Were the increment 32, n = 70 would give 96.
uint32_t RoundUpToInc(uint64_t n) {
  const uint64_t inc = TPSList::FCapacityInc;
  return static_cast<uint32_t>((n + inc - 1) / inc * inc);
}

}  // namespace

TPSList::TPSList()
    : FData(new void*[kInitialCapacity]),
      FCapacity(kInitialCapacity),
      FCount(0),
      FCheckCount(0) {}

TPSList::~TPSList() { delete[] FData; }

// The new size is summed in 64 bits, so the limit check cannot wrap. The old array is freed only
// after the new allocation succeeds, so a failed allocation leaves the list intact.
void TPSList::Grow(uint32_t step) {
  const uint64_t capacity = static_cast<uint64_t>(FCapacity) + step;
  if (capacity > MaxListSize + 1ull) throw std::length_error("TPSList: list too large");
  void** data = new void*[capacity];
  if (FCount) std::memcpy(data, FData, FCount * sizeof(void*));
  delete[] FData;
  FData = data;
  FCapacity = static_cast<int32_t>(capacity);
}

// Resizes the array to the count rounded up to the increment, but never below 64 slots. This
// shrinks a list that has lost many items and restarts the change counter.
void TPSList::Recreate() {
  FCheckCount = 0;
  uint32_t capacity = RoundUpToInc(FCount);
  if (capacity < kMinCompactCapacity) capacity = kMinCompactCapacity;
  void** data = new void*[capacity];
  if (FCount) std::memcpy(data, FData, FCount * sizeof(void*));
  delete[] FData;
  FData = data;
  FCapacity = static_cast<int32_t>(capacity);
}

void TPSList::Counted() {
  if (++FCheckCount > FMaxCheckCount) Recreate();
}

uint32_t TPSList::Add(void* p) {
  // A full list grows by one increment; the slot count is otherwise left unchanged.
  if (FCount >= static_cast<uint32_t>(FCapacity)) Grow(FCapacityInc);
  const uint32_t index = FCount;
  FData[FCount++] = p;
  Counted();
  return index;
}

// Grows by n rounded up to the increment. Since the count never exceeds the capacity, the added
// room always holds all n items.
void TPSList::AddBlock(void* const* items, uint32_t n) {
  if (static_cast<uint64_t>(FCount) + n > static_cast<uint32_t>(FCapacity))
    Grow(RoundUpToInc(n));
  if (n) std::memcpy(FData + FCount, items, n * sizeof(void*));
  FCount += n;
  Counted();
}

// An out-of-range index is ignored. The tail is shifted down one slot, so the order of items is
// preserved.
void TPSList::Delete(uint32_t i) {
  if (FCount == 0 || i >= FCount) return;
  std::memmove(FData + i, FData + i + 1, (FCount - i - 1) * sizeof(void*));
  --FCount;
  Counted();
}

void TPSList::DeleteLast() {
  if (FCount == 0) return;
  --FCount;
  Counted();
}

// Removes only the first match from the front, while IndexOf searches from the back. With
// duplicates, the two calls find different entries.
void TPSList::Remove(void* p) {
  for (uint32_t i = 0; i < FCount; ++i) {
    if (FData[i] == p) {
      Delete(i);
      return;
    }
  }
}

int32_t TPSList::IndexOf(void* p) const {
  for (uint32_t i = FCount; i-- > 0;) {
    if (FData[i] == p) return static_cast<int32_t>(i);
  }
  return -1;
}

// Out-of-range writes are ignored.
void TPSList::SetItem(uint32_t i, void* p) {
  if (FCount != 0 && i < FCount) FData[i] = p;
}

// Also shrinks the array to 64 slots through Recreate.
void TPSList::Clear() {
  FCount = 0;
  Recreate();
}

// ---------------------------------------------------------------------------------------
// TPSStringList

TPSStringList::~TPSStringList() {
  for (uint32_t i = 0; i < List.Count(); ++i) delete static_cast<tbtString*>(List.GetItem(i));
}

// A slot holding null yields an empty string.
tbtString TPSStringList::GetItem(uint32_t i) const {
  auto* s = static_cast<tbtString*>(List.GetItem(i));
  return s ? *s : tbtString();
}

void TPSStringList::SetItem(uint32_t i, const tbtString& s) {
  if (auto* p = static_cast<tbtString*>(List.GetItem(i))) *p = s;
}

// If List.Add throws, the new copy is freed before the exception goes on.
uint32_t TPSStringList::Add(const tbtString& s) {
  auto* p = new tbtString(s);
  try {
    return List.Add(p);
  } catch (...) {
    delete p;
    throw;
  }
}

// The string is freed before its slot is removed, because the slot holds the only pointer to it.
void TPSStringList::Delete(uint32_t i) {
  if (i >= List.Count()) return;
  delete static_cast<tbtString*>(List.GetItem(i));
  List.Delete(i);
}

// Deleting from the back means each Delete shifts nothing.
void TPSStringList::Clear() {
  for (uint32_t i = List.Count(); i-- > 0;) Delete(i);
}

// ---------------------------------------------------------------------------------------
// Helpers

uint32_t MakeHash(std::string_view s) {
  uint32_t h = 0;
  // Rotates left by 7 bits and adds the byte. "AB" gives 65, then 65 << 7 + 66 = 8386.
  for (unsigned char b : s) h = ((h << 7) | (h >> 25)) + b;
  return h;
}

tbtString FastUpperCase(std::string_view s) {
  tbtString r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

tbtString FastLowerCase(std::string_view s) {
  tbtString r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Cuts the first word and the blank after it out of s. "a b c" returns "a" and leaves "b c". With
// no blank, the whole string is moved out and s becomes empty.
tbtString GRFW(tbtString& s) {
  const auto blank = s.find(' ');
  tbtString word;
  if (blank == tbtString::npos) {
    word.swap(s);
  } else {
    word = s.substr(0, blank);
    s.erase(0, blank + 1);
  }
  return word;
}

// The last-word counterpart: "a b c" returns "c" and leaves "a b".
tbtString GRLW(tbtString& s) {
  const auto blank = s.rfind(' ');
  tbtString word;
  if (blank == tbtString::npos) {
    word.swap(s);
  } else {
    word = s.substr(blank + 1);
    s.erase(blank);
  }
  return word;
}

tbtString IntToStr(int64_t i) { return std::to_string(i); }

// A 64-bit integer in the Pascal syntax: leading blanks, a sign, decimal digits or a
// hexadecimal number introduced by $, x, X, 0x or 0X, nothing after.
bool ParsePascalInt64(std::string_view s, int64_t& out) {
  size_t p = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  bool negative = false;
  // No blanks are allowed between the sign and the digits, so "- 5" fails.
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  unsigned base = 10;
  if (p < s.size() && (s[p] == '$' || s[p] == 'x' || s[p] == 'X')) {
    base = 16;
    ++p;
  } else if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Fails for an empty string, or for a sign or hex prefix with nothing after it.
  if (p >= s.size()) return false;
  // A negative value may reach a magnitude of 2^63, so "-9223372036854775808" parses, but the same
  // digits without the sign do not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; p < s.size(); ++p) {
    const char c = s[p];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    // v * base + d stays within limit exactly when v is at most (limit - d) / base, so this check
    // runs before the multiplication can overflow.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  // Negation happens in unsigned arithmetic, so a magnitude of 2^63 becomes the lowest int64
  // value.
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

namespace {

bool ParsePascalInt(std::string_view s, int32_t& out) {
  int64_t value;
  if (!ParsePascalInt64(s, value) || value > std::numeric_limits<int32_t>::max() ||
      value < std::numeric_limits<int32_t>::min())
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// A failed parse returns -1, the same value the text "-1" gives.
int32_t StrToInt(std::string_view s) { return StrToIntDef(s, -1); }

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return ParsePascalInt(s, v) ? v : def;
}

long double StrToFloat(std::string_view s) {
  // Pascal real syntax: optional blanks, optional sign, digits with an optional fraction
  // (a point need not be followed by digits) and an optional exponent; nothing may follow.
  size_t p = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  const size_t start = p;
  auto digits = [&] {
    const size_t from = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    return p - from;
  };
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  // The count covers digits on both sides of the point, so "5." and ".5" are accepted but "."
  // alone is not.
  size_t mantissa = digits();
  if (p < s.size() && s[p] == '.') {
    ++p;
    mantissa += digits();
  }
  if (mantissa == 0) throw EPSConvertError("Invalid float");
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    // An exponent marker must be followed by at least one digit.
    if (digits() == 0) throw EPSConvertError("Invalid float");
  }
  if (p != s.size()) throw EPSConvertError("Invalid float");
  const std::string text(s.substr(start));
  // errno is cleared first, so afterwards it holds ERANGE only if this conversion was out of
  // range.
  errno = 0;
  return std::strtold(text.c_str(), nullptr);
}

tbtString FloatToStr(long double e) {
  char buf[64];
  // Always prints 12 decimals in fixed notation: 1.5 becomes "1.500000000000".
  const int n = std::snprintf(buf, sizeof buf, "%.12Lf", e);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return tbtString(buf, static_cast<size_t>(n));
  // Very large magnitudes need more room than the fast path gives.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.12Lf", e);
  big.resize(static_cast<size_t>(n));
  return big;
}
