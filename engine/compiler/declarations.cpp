// The type grammar, shared by script declarations and the host's declaration texts.
#include <typeinfo>

#include "compiler_internal.h"

using namespace psc;

namespace {

bool IsIntegerBaseType(uint8_t bt) {
  switch (bt) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
      return true;
    default:
      return false;
  }
}

// An integer constant taken as signed 32-bit.
int32_t AsInt32(const TIfRVariant& v) {
  switch (v.FType->FBaseType) {
    case btU8: return v.tu8;
    case btS8: return v.tS8;
    case btU16: return v.tu16;
    case btS16: return v.ts16;
    case btS64: return static_cast<int32_t>(v.ts64);
    default: return v.ts32;
  }
}

}  // namespace

// Records the position after the type's last token and returns the type.
TPSType* TPSPascalCompiler::FinishType(TPSType* type, TPSPascalParser& p) {
  type->FDeclarePos = p.CurrTokenPos();
  type->FDeclareRow = p.Row();
  type->FDeclareCol = p.GetCol();
  return type;
}

TPSType* TPSPascalCompiler::ReadType(const tbtString& name, TPSPascalParser& p) {
  // Records and arrays nest; a limit keeps an absurd text from exhausting the stack.
  constexpr int kMaxNesting = 500;
  if (FTypeNesting >= kMaxNesting) {
    MakeError("", ecCustomError, "Type declaration nested too deeply");
    return nullptr;
  }
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(++d) {}
    ~Nesting() { --depth; }
  } nesting(FTypeNesting);

  const bool record = &p == &FParser;
  switch (p.CurrTokenID()) {
    case CSTII_procedure:
    case CSTII_function:
      return ReadProceduralType(name, p, record);
    case CSTII_set:
      return ReadSetType(name, p);
    case CSTI_OpenRound:
      return ReadEnumType(name, p, record);
    case CSTII_array:
      return ReadArrayType(name, p, record);
    case CSTII_record:
      return ReadRecordType(name, p, record);
    case CSTI_Identifier: {
      const Name n(p.GetToken());
      TPSType* found = GetTypeCopyLink(FindByName(FTypes, n));
      if (!found) {
        if (record) MakeError("", ecUnknownType, p.OriginalToken());
        return nullptr;
      }
      p.Next();
      if (name.empty()) return found;
      auto* link = static_cast<TPSTypeLink*>(AddTypeUnchecked(name, BtTypeCopy));
      link->FLinkTypeNo = found;
      return FinishType(link, p);
    }
    default:
      if (record) MakeError("", ecIdentifierExpected, "");
      return nullptr;
  }
}

bool TPSPascalCompiler::ReadSignature(TPSPascalParser& p, bool isFunction, TPSParametersDecl& decl, bool hostTypes,
                                      bool record) {
  auto fail = [&](TPSPascalCompilerErrorType kind, const tbtString& param = "") {
    if (record) MakeError("", kind, param);
    return false;
  };
  auto typeIdentifier = [&](TPSType*& out) {
    if (p.CurrTokenID() != CSTI_Identifier) return fail(ecIdentifierExpected);
    out = FindType(p.GetToken());
    if (!out) return fail(ecUnknownIdentifier, p.OriginalToken());
    p.Next();
    return true;
  };
  // A host header's parameter may also be `const` (any type), `array of const` or `array of T`.
  auto hostType = [&](TPSType*& out) {
    if (p.CurrTokenID() == CSTII_const) {
      p.Next();
      out = nullptr;
      return true;
    }
    if (p.CurrTokenID() != CSTII_array) return typeIdentifier(out);
    p.Next();
    if (p.CurrTokenID() != CSTII_of) return false;
    p.Next();
    TPSType* element = nullptr;  // array of const
    if (p.CurrTokenID() == CSTII_const) p.Next();
    else if (!typeIdentifier(element)) return false;
    out = OpenArrayType(element);
    return out != nullptr;
  };

  if (p.CurrTokenID() == CSTI_OpenRound) {
    p.Next();
    if (p.CurrTokenID() == CSTI_CloseRound) {
      p.Next();
    } else {
      for (;;) {
        TPSParameterMode mode = pmIn;
        if (p.CurrTokenID() == CSTII_const) {
          p.Next();
        } else if (p.CurrTokenID() == CSTII_var) {
          mode = pmInOut;
          p.Next();
        } else if (p.CurrTokenID() == CSTII_out) {
          mode = pmOut;
          p.Next();
        }
        const uint32_t pos = p.CurrTokenPos(), row = p.Row(), col = p.GetCol();
        std::vector<tbtString> names;
        for (;;) {
          if (p.CurrTokenID() != CSTI_Identifier) return fail(ecIdentifierExpected);
          names.push_back(p.OriginalToken());
          p.Next();
          if (p.CurrTokenID() != CSTI_Comma) break;
          p.Next();
        }
        if (p.CurrTokenID() != CSTI_Colon) return fail(ecColonExpected);
        p.Next();
        TPSType* type = nullptr;
        if (!(hostTypes ? hostType(type) : typeIdentifier(type))) return false;
        for (const auto& n : names) {
          TPSParameterDecl* param = decl.AddParam();
          param->SetName(n);
          param->FMode = mode;
          param->FType = type;
          param->FDeclarePos = pos;
          param->FDeclareRow = row;
          param->FDeclareCol = col;
        }
        if (p.CurrTokenID() == CSTI_CloseRound) {
          p.Next();
          break;
        }
        if (p.CurrTokenID() != CSTI_SemiColon) return fail(ecSemicolonExpected);
        p.Next();
      }
    }
  }
  if (isFunction) {
    if (p.CurrTokenID() != CSTI_Colon) return fail(ecColonExpected);
    p.Next();
    return typeIdentifier(decl.FResult);
  }
  return true;
}

TPSType* TPSPascalCompiler::ReadProceduralType(const tbtString& name, TPSPascalParser& p, bool record) {
  const bool isFunction = p.CurrTokenID() == CSTII_function;
  p.Next();
  TPSParametersDecl decl;
  if (!ReadSignature(p, isFunction, decl, false, record)) return nullptr;
  auto* type = static_cast<TPSProceduralType*>(AddTypeUnchecked(name, btProcPtr));
  type->FProcDef->Assign(decl);
  return FinishType(type, p);
}

// Errors of set types are recorded whoever reads the text.
TPSType* TPSPascalCompiler::ReadSetType(const tbtString& name, TPSPascalParser& p) {
  p.Next();
  if (p.CurrTokenID() != CSTII_of) {
    MakeError("", ecOfExpected, "");
    return nullptr;
  }
  p.Next();
  if (p.CurrTokenID() != CSTI_Identifier) {
    MakeError("", ecIdentifierExpected, "");
    return nullptr;
  }
  TPSType* element = FindType(p.GetToken());
  if (!element) {
    MakeError("", ecUnknownIdentifier, p.OriginalToken());
    return nullptr;
  }
  if (element->FBaseType != btU8 && element->FBaseType != btChar && element->FBaseType != btEnum) {
    MakeError("", ecTypeMismatch, "");
    return nullptr;
  }
  p.Next();
  auto* type = static_cast<TPSSetType*>(AddTypeUnchecked(name, btSet));
  type->FSetType = element;
  return FinishType(type, p);
}

TPSType* TPSPascalCompiler::ReadEnumType(const tbtString& name, TPSPascalParser& p, bool record) {
  auto fail = [&](TPSPascalCompilerErrorType kind, const tbtString& param = "") -> TPSType* {
    if (record) MakeError("", kind, param);
    return nullptr;
  };
  // The type comes first so that its members can be constants of it.
  auto* type = static_cast<TPSEnumType*>(AddTypeUnchecked(name, btEnum));
  p.Next();
  for (uint32_t ordinal = 0;; ++ordinal) {
    if (p.CurrTokenID() != CSTI_Identifier) return fail(ecIdentifierExpected);
    const Name n(p.GetToken());
    if (n.upper == "RESULT" || FindByName(FTypes, n)) return fail(ecDuplicateIdentifier, p.OriginalToken());
    auto c = std::make_unique<TPSConstant>();
    c->SetName(p.OriginalToken());
    c->FDeclarePos = p.CurrTokenPos();
    c->FDeclareRow = p.Row();
    c->FDeclareCol = p.GetCol();
    c->FValue.reset(NewVariant(type));
    c->FValue->tu32 = ordinal;
    FConstants.push_back(std::move(c));
    p.Next();
    if (p.CurrTokenID() == CSTI_CloseRound) {
      p.Next();
      type->FHighValue = ordinal;
      return FinishType(type, p);
    }
    if (p.CurrTokenID() != CSTI_Comma) return fail(ecCloseRoundExpected);
    p.Next();
  }
}

TPSType* TPSPascalCompiler::ReadArrayType(const tbtString& name, TPSPascalParser& p, bool record) {
  p.Next();
  bool isStatic = false;
  int32_t low = 0;
  uint32_t count = 0;
  if (p.CurrTokenID() == CSTI_OpenBlock) {
    // Errors of the bounds are recorded whoever reads the text.
    isStatic = true;
    p.Next();
    auto bound = [&](TPSPasToken stop, int32_t& out) -> bool {
      const std::unique_ptr<TIfRVariant> v = ReadConstant(p, stop);
      if (!v) return false;
      if (!v->FType || !IsIntegerBaseType(v->FType->FBaseType)) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      out = AsInt32(*v);
      return true;
    };
    if (!bound(CSTI_TwoDots, low)) return nullptr;
    if (p.CurrTokenID() != CSTI_TwoDots) {
      MakeError("", ecPeriodExpected, "");
      return nullptr;
    }
    p.Next();
    int32_t high = 0;
    if (!bound(CSTI_CloseBlock, high)) return nullptr;
    if (p.CurrTokenID() != CSTI_CloseBlock) {
      MakeError("", ecCloseBlockExpected, "");
      return nullptr;
    }
    p.Next();
    const int64_t n = static_cast<int64_t>(high) - low + 1;
    if (n < 0 || n > 0x1FFFFFFF) {
      MakeError("", ecTypeMismatch, "");
      return nullptr;
    }
    count = static_cast<uint32_t>(n);
  }
  if (p.CurrTokenID() != CSTII_of) {
    if (record) MakeError("", ecOfExpected, "");
    return nullptr;
  }
  p.Next();
  TPSType* element = ReadType("", p);
  if (!element) {
    if (record) MakeError("", ecUnknownIdentifier, "");
    return nullptr;
  }
  if (!isStatic && name.empty() && element->FUsed) {
    for (const auto& t : FTypes) {
      if (t->FBaseType == btArray && static_cast<TPSArrayType*>(t.get())->FArrayTypeNo == element &&
          (t->FName.empty() || t->FName[0] != '!'))
        return t.get();
    }
  }
  const tbtString typeName =
      !name.empty() ? name : "array of " + (element->FOriginalName.empty() ? element->FName : element->FOriginalName);
  TPSArrayType* type;
  if (isStatic) {
    auto* s = static_cast<TPSStaticArrayType*>(AddTypeUnchecked(typeName, btStaticArray));
    s->FStartOffset = low;
    s->FLength = count;
    type = s;
  } else {
    type = static_cast<TPSArrayType*>(AddTypeUnchecked(typeName, btArray));
  }
  type->FArrayTypeNo = element;
  return FinishType(type, p);
}

TPSType* TPSPascalCompiler::ReadRecordType(const tbtString& name, TPSPascalParser& p, bool record) {
  auto fail = [&](TPSPascalCompilerErrorType kind, const tbtString& param = "") -> TPSType* {
    if (record) MakeError("", kind, param);
    return nullptr;
  };
  p.Next();
  auto type = std::make_unique<TPSRecordType>();
  do {
    std::vector<tbtString> names;
    for (;;) {
      if (p.CurrTokenID() != CSTI_Identifier) return fail(ecIdentifierExpected);
      const tbtString upper = p.GetToken();
      bool duplicate = false;
      for (const auto& f : type->FRecordSubVals) duplicate = duplicate || f->FFieldName == upper;
      for (const auto& n : names) duplicate = duplicate || FastUpperCase(n) == upper;
      if (duplicate) return fail(ecDuplicateIdentifier, p.OriginalToken());
      names.push_back(p.OriginalToken());
      p.Next();
      if (p.CurrTokenID() == CSTI_Colon) break;
      if (p.CurrTokenID() != CSTI_Comma) return fail(ecColonExpected);
      p.Next();
    }
    p.Next();
    TPSType* fieldType = GetTypeCopyLink(ReadType("", p));
    if (!fieldType) return nullptr;
    for (const auto& n : names) {
      TPSRecordFieldTypeDef* f = type->AddRecVal();
      f->SetFieldOrgName(n);
      f->FType = fieldType;
    }
    if (p.CurrTokenID() != CSTI_SemiColon) return fail(ecSemicolonExpected);
    p.Next();
  } while (p.CurrTokenID() != CSTII_end);
  p.Next();
  type->SetName(name);
  type->FBaseType = btRecord;
  FTypes.push_back(std::move(type));
  return FinishType(FTypes.back().get(), p);
}
