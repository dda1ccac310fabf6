// Constant expressions and literals: the values of `const` declarations, static array bounds
// and attribute values, and the literal readers the expression compiler shares.
//
// The expression is evaluated while it is read, but a failing operation only stops the
// evaluation: its message is held back until the whole expression has been read, so that a
// syntax error later in the text wins, and the message is placed at the first token after the
// expression. Evaluating as we go keeps long operator chains (thousands of terms) flat: no
// tree to walk or free recursively.
#include <charconv>
#include <limits>

#include "codepage.h"
#include "compiler_internal.h"

using namespace psc;

namespace {

// Parentheses, unary operators and casts nest; past this depth the expression is refused.
constexpr int kMaxConstNesting = 256;

}  // namespace

struct TPSPascalCompiler::ConstReader {
  TPSPascalCompiler& c;
  TPSPascalParser& p;
  int depth = 0;
  bool evalFailed = false;  // an operation failed; its message is in held
  std::vector<std::unique_ptr<TPSPascalCompilerMessage>> held;

  using Value = std::unique_ptr<TIfRVariant>;

  // Runs an evaluation step; on failure moves the messages it made into held and stops
  // further evaluation.
  template <typename Fn>
  void Eval(Fn&& fn) {
    if (evalFailed) return;
    const size_t before = c.FMessages.size();
    if (fn()) return;
    evalFailed = true;
    for (size_t i = before; i < c.FMessages.size(); ++i) held.push_back(std::move(c.FMessages[i]));
    c.FMessages.resize(before);
  }

  // After a lexical error the token stream has ended; that error suffices.
  bool Fail(TPSPascalCompilerErrorType kind, const tbtString& param = "") {
    if (!(c.FParserHadError && p.CurrTokenID() == CSTI_EOF)) c.MakeError("", kind, param);
    return false;
  }

  // expression: simple-expression { relational-operator simple-expression }
  Value Expression() {
    Value left = SimpleExpression();
    for (;;) {
      if (!left) return nullptr;
      TPSBinOperatorType op;
      if (!RelationOp(p.CurrTokenID(), op) || op == otIn || op == otIs) return left;
      p.Next();
      left = Combine(std::move(left), op, SimpleExpression());
    }
  }

  // simple-expression: term { + - or xor term }
  Value SimpleExpression() {
    Value left = Term();
    for (;;) {
      if (!left) return nullptr;
      TPSBinOperatorType op;
      if (!AddOp(p.CurrTokenID(), op)) return left;
      p.Next();
      left = Combine(std::move(left), op, Term());
    }
  }

  // term: factor { * / div mod and shl shr factor }
  Value Term() {
    Value left = Factor();
    for (;;) {
      if (!left) return nullptr;
      TPSBinOperatorType op;
      if (!MulOp(p.CurrTokenID(), op) || op == otAs) return left;
      p.Next();
      left = Combine(std::move(left), op, Factor());
    }
  }

  Value Combine(Value left, TPSBinOperatorType op, Value right) {
    if (!right) return nullptr;
    Eval([&] { return c.PreCalc(false, *left, *right, op); });
    return left;
  }

  // A nested part of the expression, with the depth guard.
  template <typename Fn>
  Value Nested(Fn&& fn) {
    if (depth >= kMaxConstNesting) {
      Fail(ecCustomError, "Constant expression nested too deeply");
      return nullptr;
    }
    ++depth;
    Value v = fn();
    --depth;
    return v;
  }

  // (value) for Chr, Ord and casts; the operand is any constant expression.
  Value Parenthesised() {
    if (p.CurrTokenID() != CSTI_OpenRound) {
      Fail(ecOpenRoundExpected);
      return nullptr;
    }
    p.Next();
    Value v = Nested([&] { return Expression(); });
    if (!v) return nullptr;
    if (p.CurrTokenID() != CSTI_CloseRound) {
      Fail(ecCloseRoundExpected);
      return nullptr;
    }
    p.Next();
    return v;
  }

  Value Cast(Value v, TPSType* target) {
    if (v) Eval([&] { return c.EvalUnaryConst(*v, otCast, target); });
    return v;
  }

  Value Factor() {
    switch (p.CurrTokenID()) {
      case CSTI_Identifier: {
        const Name n(p.GetToken());
        if (const TPSConstant* k = c.ConstByName(n.hash, n.upper, true); k && k->FValue) {
          p.Next();
          return Leaf(*k->FValue);
        }
        // A type name followed by ( is a cast of a constant.
        if (TPSType* type = c.FindType(p.GetToken())) {
          const tbtString written = p.OriginalToken();
          const uint32_t pos = p.CurrTokenPos(), row = p.Row(), col = p.GetCol();
          p.Next();
          if (p.CurrTokenID() == CSTI_OpenRound) return Cast(Parenthesised(), type);
          c.MakeError("", ecUnknownIdentifier, written)->SetCustomPos(pos, row, col);
          return nullptr;
        }
        Fail(ecUnknownIdentifier, p.OriginalToken());
        return nullptr;
      }
      case CSTII_Chr:
        p.Next();
        return Cast(Parenthesised(), c.FindBaseType(btChar));
      case CSTII_Ord:
        p.Next();
        return Cast(Parenthesised(), c.FindBaseType(btU32));
      case CSTI_OpenRound: {
        p.Next();
        Value v = Nested([&] { return Expression(); });
        if (!v) return nullptr;
        if (p.CurrTokenID() != CSTI_CloseRound) {
          Fail(ecCloseRoundExpected);
          return nullptr;
        }
        p.Next();
        return v;
      }
      case CSTI_Minus: {
        p.Next();
        Value v = Nested([&] { return Term(); });
        if (v) Eval([&] { return Unary(*v, otMinus); });
        return v;
      }
      case CSTII_not: {
        p.Next();
        Value v = Nested([&] { return Factor(); });
        if (v) Eval([&] { return Unary(*v, otNot); });
        return v;
      }
      case CSTI_Integer:
      case CSTI_HexInt: {
        Value v = c.ReadInteger(p.GetToken());
        p.Next();
        return v;
      }
      case CSTI_Real: {
        Value v = c.ReadReal(p.GetToken());
        p.Next();
        return v;
      }
      case CSTI_String:
      case CSTI_Char:
        return c.ReadString(p);
      default:
        Fail(ecSyntaxError);
        return nullptr;
    }
  }

  // A copy of a named constant's value; an 8-bit string of one character becomes a Char.
  Value Leaf(const TIfRVariant& src) {
    if (src.FType && src.FType->FBaseType == btString && src.tstring.size() == 1) {
      Value v(NewVariant(c.FindBaseType(btChar)));
      v->tchar = src.tstring[0];
      return v;
    }
    Value v(NewVariant(src.FType));
    CopyVariantContents(&src, v.get());
    return v;
  }

  // not accepts integers only here (so `not True` is refused); minus integers and reals.
  bool Unary(TIfRVariant& v, TPSUnOperatorType op) {
    const uint8_t bt = v.FType ? v.FType->FBaseType : uint8_t{btReturnAddress};
    const bool accepted = op == otNot ? IsIntType(bt) : IsIntType(bt) || IsRealType(bt);
    if (!accepted) return Fail(ecTypeMismatch);
    return c.EvalUnaryConst(v, op, nullptr);
  }

  Value Read() {
    Value v = Expression();
    if (!v) return nullptr;
    if (evalFailed) {
      // The held messages now point at the token after the expression.
      for (auto& m : held) {
        if (&p == &c.FParser) m->SetParserPos(p);
        c.FMessages.push_back(std::move(m));
      }
      return nullptr;
    }
    return v;
  }
};

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadConstant(TPSPascalParser& p, TPSPasToken /*stopOn*/) {
  ConstReader reader{*this, p, 0, false, {}};
  return reader.Read();
}

// ---------------------------------------------------------------------------------------
// Literals

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadInteger(const tbtString& text) {
  // Decimal, or hexadecimal after '$'; text that does not fit a signed 64-bit number reads 0.
  const bool hex = !text.empty() && text[0] == '$';
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  bool fits = text.size() > (hex ? 1u : 0u);
  for (size_t i = hex ? 1 : 0; i < text.size() && fits; ++i) {
    const char ch = text[i];
    uint64_t digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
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

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadReal(const tbtString& text) {
  long double x = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, x, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as the processor's conversion does.
    x = 0;
    for (const char* q = first; q < last; ++q) {
      if (*q == 'e' || *q == 'E') {
        x = q + 1 < last && q[1] == '-' ? 0.0L : std::numeric_limits<long double>::infinity();
        break;
      }
    }
  } else if (ec != std::errc()) {
    x = 0;
  }
  auto result = std::unique_ptr<TIfRVariant>(NewVariant(FindBaseType(btExtended)));
  result->textended = x;
  return result;
}

std::unique_ptr<TIfRVariant> TPSPascalCompiler::ReadString(TPSPascalParser& p) {
  std::u16string text;
  bool wide = false;
  bool lastWasString = false;
  while (p.CurrTokenID() == CSTI_String || p.CurrTokenID() == CSTI_Char) {
    const tbtString& tok = p.GetToken();
    if (p.CurrTokenID() == CSTI_String) {
      if (lastWasString) {
        MakeError("", ecSyntaxError, "");
        return nullptr;
      }
      lastWasString = true;
      // Without the enclosing quotes, a doubled quote reduced to one.
      tbtString bytes;
      const size_t end = tok.size() >= 2 ? tok.size() - 1 : tok.size();
      for (size_t i = 1; i < end; ++i) {
        bytes.push_back(tok[i]);
        if (tok[i] == '\'' && i + 1 < end && tok[i + 1] == '\'') ++i;
      }
      if (FUtf8Decode) {
        text += codepage::Utf8ToUtf16(bytes);
        wide = true;
      } else {
        text += codepage::AnsiToUtf16(bytes);
      }
    } else {
      lastWasString = false;
      // #n or #$n; the code is taken modulo 65536, and 256 or more makes the text wide.
      const bool hex = tok.size() > 1 && tok[1] == '$';
      uint32_t code = 0;
      bool big = false;
      for (size_t i = hex ? 2 : 1; i < tok.size(); ++i) {
        const char ch = tok[i];
        uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        const uint32_t next = code * (hex ? 16 : 10) + digit;
        if (next > 0xFFFF || code > 0xFFFF) big = true;
        code = next & 0xFFFF;
      }
      if (big || code >= 256) wide = true;
      text.push_back(static_cast<char16_t>(code));
    }
    p.Next();
  }
  std::unique_ptr<TIfRVariant> result;
  if (wide) {
    if (text.size() == 1) {
      result.reset(NewVariant(FindBaseType(btWideChar)));
      result->twidechar = text[0];
    } else {
      result.reset(NewVariant(FindBaseType(btUnicodeString)));
      result->tunistring = std::move(text);
    }
  } else if (text.size() == 1 && text[0] >= 0x80) {
    // One character that is more than one byte in the code page: a wide character, so that
    // 'é' or #233 keeps its character wherever it goes.
    result.reset(NewVariant(FindBaseType(btWideChar)));
    result->twidechar = text[0];
  } else {
    tbtString bytes = codepage::Utf16ToAnsi(text);
    if (bytes.size() == 1) {
      result.reset(NewVariant(FindBaseType(btChar)));
      result->tchar = bytes[0];
    } else {
      result.reset(NewVariant(FindBaseType(btString)));
      result->tstring = std::move(bytes);
    }
  }
  return result;
}
