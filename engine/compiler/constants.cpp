// Constant values read from the text. For now a constant is an integer literal or the name of
// a declared constant, optionally negated; operators, reals and strings come with the
// constant-folding rules.
#include <limits>

#include "compiler_internal.h"

using namespace psc;

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadInteger(const tbtString& text) {
  // Decimal, or hexadecimal after '$'; text that does not fit a signed 64-bit number reads 0.
  const bool hex = !text.empty() && text[0] == '$';
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  bool fits = text.size() > (hex ? 1u : 0u);
  for (size_t i = hex ? 1 : 0; i < text.size() && fits; ++i) {
    const char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else { fits = false; break; }
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / base) fits = false;
    else value = value * base + digit;
  }
  const int64_t v = fits ? static_cast<int64_t>(value) : 0;
  uint8_t bt = btS32;
  if (v > 0xFFFFFFFFll) bt = btS64;
  else if (v > std::numeric_limits<int32_t>::max()) bt = btU32;
  auto result = std::unique_ptr<TIfRVariant>(NewVariant(FindBaseType(bt)));
  if (bt == btS64) result->ts64 = v;
  else result->tu32 = static_cast<uint32_t>(v);
  return result;
}

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadConstant(TPSPascalParser& p, TPSPasToken /*stopOn*/) {
  bool negate = false;
  if (p.CurrTokenID() == CSTI_Minus) {
    negate = true;
    p.Next();
  }
  std::unique_ptr<TIfRVariant> value;
  switch (p.CurrTokenID()) {
    case CSTI_Integer:
    case CSTI_HexInt:
      value = ReadInteger(p.GetToken());
      break;
    case CSTI_Identifier: {
      const Name n(p.GetToken());
      for (size_t i = FConstants.size(); i-- > 0 && !value;) {
        const TPSConstant& c = *FConstants[i];
        if (SameName(c.FNameHash, c.FName, n)) {
          value.reset(NewVariant(c.FValue->FType));
          CopyVariantContents(c.FValue.get(), value.get());
        }
      }
      if (!value) {
        MakeError("", ecUnknownIdentifier, p.OriginalToken());
        return nullptr;
      }
      break;
    }
    default:
      MakeError("", ecSyntaxError, "");
      return nullptr;
  }
  p.Next();
  if (negate) {
    // Two's-complement negation at the value's width; other types cannot be negated.
    switch (value->FType ? value->FType->FBaseType : uint8_t{btReturnAddress}) {
      case btU8: case btS8: value->tu8 = static_cast<uint8_t>(0u - value->tu8); break;
      case btU16: case btS16: value->tu16 = static_cast<uint16_t>(0u - value->tu16); break;
      case btU32: case btS32: value->tu32 = 0u - value->tu32; break;
      case btS64: value->ts64 = static_cast<int64_t>(0ull - static_cast<uint64_t>(value->ts64)); break;
      default:
        MakeError("", ecTypeMismatch, "");
        return nullptr;
    }
  }
  return value;
}
