// The type grammar, shared by script declarations and the host's declaration texts.
#include <typeinfo>
#include <unordered_set>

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
  // Each call counts one level in FTypeNesting; a record nested 500 deep is refused before any
  // token is read, with the error recorded whichever parser is in use.
  if (FTypeNesting >= kMaxNesting) {
    MakeError("", ecCustomError, "Type declaration nested too deeply");
    return nullptr;
  }
  // The guard raises the depth on entry and lowers it in its destructor, so every return below,
  // including the early ones of the nested readers, restores the count.
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(++d) {}
    ~Nesting() { --depth; }
  } nesting(FTypeNesting);

  // Errors are recorded only when the text comes from the script's own parser; a host declaration
  // text read through another parser fails with nullptr and no message.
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
    // A type name: anonymous use returns the existing type itself, while `type T = Integer` makes
    // a new BtTypeCopy link named T that points at the found type.
    case CSTI_Identifier: {
      const Name n(p.GetToken());
      TPSType* found = GetTypeCopyLink(TypeByName(n.hash, n.upper, false));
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

// Reads an optional parenthesised parameter list and, for a function, `: ResultType` into decl.
// With hostTypes set, parameters may be typed as `const`, `array of const` or `array of T`;
// otherwise only a type name is allowed.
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
    // A bare `const` type leaves out null, meaning the parameter takes any type.
    if (p.CurrTokenID() == CSTII_const) {
      p.Next();
      out = nullptr;
      return true;
    }
    if (p.CurrTokenID() != CSTII_array) return typeIdentifier(out);
    p.Next();
    // A missing `of` fails here without a message, even when record is set.
    if (p.CurrTokenID() != CSTII_of) return false;
    p.Next();
    TPSType* element = nullptr;  // array of const
    if (p.CurrTokenID() == CSTII_const) p.Next();
    else if (!typeIdentifier(element)) return false;
    // `array of const` passes a null element to OpenArrayType; the result is null only if
    // OpenArrayType refuses.
    out = OpenArrayType(element);
    return out != nullptr;
  };

  if (p.CurrTokenID() == CSTI_OpenRound) {
    p.Next();
    if (p.CurrTokenID() == CSTI_CloseRound) {
      p.Next();
    } else {
      for (;;) {
        // No keyword means pmIn; `const` also gives pmIn, `var` pmInOut and `out` pmOut.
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
        // All names of one group, as in `a, b: Integer`, share the position of the group's first
        // name.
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
        // The type is read once and given to every name collected for the group.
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
        // Groups are separated by `;` and the list ends at `)`; anything else after a type is a
        // semicolon error.
        if (p.CurrTokenID() == CSTI_CloseRound) {
          p.Next();
          break;
        }
        if (p.CurrTokenID() != CSTI_SemiColon) return fail(ecSemicolonExpected);
        p.Next();
      }
    }
  }
  // A function needs `: T` even when the list is empty or absent; a procedure stops here.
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
  // Signature errors are recorded only when record is set, because ReadSignature is told the same
  // flag.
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

// Reads `(a, b, c)`: each member becomes a global constant of the new enum type with ordinals
// counted from 0, so a, b and c get 0, 1 and 2 and FHighValue becomes 2.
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
    // A member may not be named Result or share its name with a type; other identifiers are not
    // checked here.
    if (n.upper == "RESULT" || TypeByName(n.hash, n.upper, false)) return fail(ecDuplicateIdentifier, p.OriginalToken());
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
    // Members are separated by commas; any other token after a member reports a missing `)`.
    if (p.CurrTokenID() != CSTI_Comma) return fail(ecCloseRoundExpected);
    p.Next();
  }
}

// Reads `array of T` (dynamic) or `array[low..high] of T` (static). The bounds must be integer
// constants, and the length is high - low + 1.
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
      // A constant without a type, or of a non-integer type such as a string, is a type mismatch.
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
    // Worked in 64 bits so that extreme bounds cannot overflow: [1..0] gives a length of 0 and is
    // accepted, [5..3] gives -1 and is refused. Lengths above 0x1FFFFFFF are refused too.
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
  // A failed element type has said why (once, however deep it failed); only a silent failure
  // gets a message here.
  const size_t messages = FMessages.size();
  TPSType* element = ReadType("", p);
  if (!element) {
    if (record && FMessages.size() == messages) MakeError("", ecUnknownIdentifier, "");
    return nullptr;
  }
  // An anonymous dynamic array of an element type already in use reuses an existing dynamic array
  // type of that element; types whose name starts with '!' are never reused.
  if (!isStatic && name.empty() && element->FUsed) {
    for (const auto& t : FTypes) {
      if (t->FBaseType == btArray && static_cast<TPSArrayType*>(t.get())->FArrayTypeNo == element &&
          (t->FName.empty() || t->FName[0] != '!'))
        return t.get();
    }
  }
  // An anonymous array is named after its element, for example "array of Integer", using the
  // original spelling when there is one.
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

// Reads `record a, b: T; c: U; end`. Every field group must end with `;`, so `record a: Integer
// end` fails with a semicolon error.
TPSType* TPSPascalCompiler::ReadRecordType(const tbtString& name, TPSPascalParser& p, bool record) {
  auto fail = [&](TPSPascalCompilerErrorType kind, const tbtString& param = "") -> TPSType* {
    if (record) MakeError("", kind, param);
    return nullptr;
  };
  p.Next();
  // The record is built apart from FTypes and joins them only after `end` is read, so on failure
  // it is destroyed and no half-built record stays in the type list.
  auto type = std::make_unique<TPSRecordType>();
  do {
    std::vector<tbtString> names;
    std::unordered_set<tbtString> group;  // the upper-case names of `names`
    for (;;) {
      if (p.CurrTokenID() != CSTI_Identifier) return fail(ecIdentifierExpected);
      const tbtString upper = p.GetToken();
      // FieldByName catches clashes with earlier groups and the set catches repeats inside this
      // group, as in `a, a: Integer`.
      if (type->FieldByName(MakeHash(upper), upper) != InvalidVal || !group.insert(upper).second)
        return fail(ecDuplicateIdentifier, p.OriginalToken());
      names.push_back(p.OriginalToken());
      p.Next();
      if (p.CurrTokenID() == CSTI_Colon) break;
      if (p.CurrTokenID() != CSTI_Comma) return fail(ecColonExpected);
      p.Next();
    }
    p.Next();
    // A type-copy link is followed to its target, so fields hold the target type.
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

// ---------------------------------------------------------------------------------------
// Declarations: uses, const, type, var, label, procedures and functions.

struct TPSPascalCompiler::DeclReader {
  TPSPascalCompiler& c;
  TPSPascalParser& p;

  // After a lexical error the token stream has ended; that error suffices.
  bool Fail(TPSPascalCompilerErrorType kind, const tbtString& param = "") {
    // After a lexical error at end of input, further parse errors are not recorded, but Fail still
    // returns false.
    if (!(c.FParserHadError && p.CurrTokenID() == CSTI_EOF)) c.MakeError("", kind, param);
    return false;
  }

  // The token must be t; steps past it.
  bool Expect(TPSPasToken t, TPSPascalCompilerErrorType kind) {
    if (p.CurrTokenID() != t) return Fail(kind);
    p.Next();
    return true;
  }

  struct Pos {
    uint32_t pos, row, col;
  };
  // The position of the current token, used as the declared position of what is being read.
  Pos Here() const { return {p.CurrTokenPos(), p.Row(), p.GetCol()}; }

  // uses A, B, C;
  bool Uses() {
    p.Next();
    // SYSTEM starts the list, so `uses System` is refused as a duplicate, as is any unit named
    // twice.
    std::vector<tbtString> seen{"SYSTEM"};
    for (;;) {
      if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
      const tbtString upper = p.GetToken();
      for (const auto& s : seen)
        if (s == upper) return Fail(ecDuplicateIdentifier, upper);
      seen.push_back(upper);
      // If OnUses returns false, reading stops without a message of its own; an exception from the
      // handler becomes a custom error carrying its text.
      if (c.OnUses) {
        try {
          if (!c.OnUses(c, upper)) return false;
        } catch (const std::exception& e) {
          return Fail(ecCustomError, e.what());
        }
      }
      p.Next();
      if (p.CurrTokenID() == CSTI_SemiColon) {
        p.Next();
        return true;
      }
      if (p.CurrTokenID() != CSTI_Comma) return Fail(ecSemicolonExpected);
      p.Next();
    }
  }

  // const Name = expression; ...
  bool Const() {
    p.Next();
    do {
      if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
      const tbtString written = p.OriginalToken();
      const Pos at = Here();
      // A constant may not reuse the name of a procedure, variable or constant; the value is read
      // up to the `;`.
      if (c.IsDuplicate(p.GetToken(), dcProcs | dcVars | dcConsts)) return Fail(ecDuplicateIdentifier, written);
      p.Next();
      if (!Expect(CSTI_Equal, ecIsExpected)) return false;
      std::unique_ptr<TIfRVariant> value = c.ReadConstant(p, CSTI_SemiColon);
      if (!value) return false;
      if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
      auto k = std::make_unique<TPSConstant>();
      k->SetName(written);
      k->FDeclarePos = at.pos;
      k->FDeclareRow = at.row;
      k->FDeclareCol = at.col;
      k->FValue = std::move(value);
      c.FConstants.push_back(std::move(k));
    } while (p.CurrTokenID() == CSTI_Identifier);
    return true;
  }

  // [Name(values)] in front of a type or procedure; appended to into.
  bool Attribute(TPSAttributes& into) {
    const Pos at = Here();
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
    TPSAttributeType* type = nullptr;
    {
      const Name n(p.GetToken());
      // Attribute types are searched from the last registered to the first, so a later type of the
      // same name hides an earlier one.
      for (size_t i = c.FAttributeTypes.size(); i-- > 0 && !type;)
        if (SameName(c.FAttributeTypes[i]->FNameHash, c.FAttributeTypes[i]->FName, n)) type = c.FAttributeTypes[i].get();
    }
    if (!type) return Fail(ecUnknownIdentifier, p.OriginalToken());
    p.Next();
    if (!Expect(CSTI_OpenRound, ecOpenRoundExpected)) return false;
    TPSAttribute* attr = into.Add(type);
    attr->FDeclarePos = at.pos;
    attr->FDeclareRow = at.row;
    attr->FDeclareCol = at.col;
    bool first = true;
    for (const auto& field : type->FFields) {
      TPSType* ft = GetTypeCopyLink(field->FFieldType);
      // A hidden field takes no text: it gets a value slot of its type, and no comma is expected
      // for it.
      if (field->FHidden) {
        attr->AddValue(ft);
        continue;
      }
      // Commas separate only the values that appear in the text, so the first visible value has
      // none before it.
      if (!first && !Expect(CSTI_Comma, ecCommaExpected)) return false;
      first = false;
      std::unique_ptr<TIfRVariant> v = c.ReadConstant(p, CSTI_CloseRound);
      if (!v) return false;
      // Each value read must be compatible with its field's type; the stored value keeps the type
      // of the constant read.
      if (!c.IsCompatibleType(ft, v->FType, false)) return Fail(ecTypeMismatch);
      TIfRVariant* stored = attr->AddValue(v->FType);
      CopyVariantContents(v.get(), stored);
    }
    if (!Expect(CSTI_CloseRound, ecCloseRoundExpected)) return false;
    // After `)` the attribute must close with the token set in FAttributesCloseTokenID.
    if (p.CurrTokenID() != c.FAttributesCloseTokenID) return Fail(ecUnClosedAttributes);
    p.Next();
    return true;
  }

  // Runs each attribute's type check, where one is set; the first refusal ends the check with
  // false and no message here.
  bool TypeAttributesAccepted(TPSType& type) {
    for (const auto& a : type.FAttributes->FItems)
      if (a->FAttribType && a->FAttribType->FAAType && !a->FAttribType->FAAType(c, *a, type)) return false;
    return true;
  }

  bool ProcAttributesAccepted(TPSProcedure& proc) {
    for (const auto& a : proc.FAttributes->FItems)
      if (a->FAttribType && a->FAttribType->FAAProc && !a->FAttribType->FAAProc(c, *a, proc)) return false;
    return true;
  }

  // type Name = type; ... A procedure declaration (after an optional attribute) ends the block.
  bool Type(TCompilerState state) {
    // An attribute is read before the name it belongs to; if `procedure` or `function` follows,
    // the whole type block ends and Proc receives that attribute.
    p.Next();
    for (;;) {
      TPSAttributes attr;
      if (p.CurrTokenID() == c.FAttributesOpenTokenID && !Attribute(attr)) return false;
      if (p.CurrTokenID() == CSTII_procedure || p.CurrTokenID() == CSTII_function) return Proc(state, attr);
      if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
      const tbtString written = p.OriginalToken();
      // A type may not share a name with another type, a procedure or a variable.
      if (c.IsDuplicate(p.GetToken(), dcTypes | dcProcs | dcVars)) return Fail(ecDuplicateIdentifier, written);
      p.Next();
      if (!Expect(CSTI_Equal, ecIsExpected)) return false;
      TPSType* type = c.ReadType(written, p);
      if (!type) return false;
      type->FAttributes->TakeOver(attr);
      if (!TypeAttributesAccepted(*type)) return false;
      if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
      // The block continues only while the next token is an identifier or an attribute opener.
      if (p.CurrTokenID() != CSTI_Identifier && p.CurrTokenID() != c.FAttributesOpenTokenID) return true;
    }
  }

  // var a, b: T; ... for globals (proc null) or the locals of proc.
  bool Var(TPSInternalProcedure* proc, uint32_t procNo) {
    p.Next();
    do {
      std::vector<tbtString> names;
      const Pos at = Here();
      std::unordered_set<tbtString> group;  // the upper-case names of `names`
      for (;;) {
        if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
        const tbtString& upper = p.GetToken();
        // Globals may not repeat other globals. Locals may repeat global variables but not another
        // local or a parameter of the same procedure. Names repeated within one group clash in
        // every case.
        bool clash = c.IsDuplicate(upper, dcProcs | dcConsts | (proc ? 0 : dcVars));
        if (proc) clash = clash || LocalOrParam(*proc, upper);
        clash = clash || !group.insert(upper).second;
        if (clash) return Fail(ecDuplicateIdentifier, p.OriginalToken());
        names.push_back(p.OriginalToken());
        p.Next();
        if (p.CurrTokenID() != CSTI_Comma) break;
        p.Next();
      }
      if (!Expect(CSTI_Colon, ecColonExpected)) return false;
      TPSType* type = c.at2ut(c.ReadType("", p));
      if (!type) return false;
      if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
      // Each name becomes its own variable, appended in order; OnUseVariable receives its index in
      // FProcVars or FVars.
      for (const auto& n : names) {
        if (proc) {
          auto v = std::make_unique<TPSProcVar>();
          v->SetName(n);
          v->FType = type;
          v->FDeclarePos = at.pos;
          v->FDeclareRow = at.row;
          v->FDeclareCol = at.col;
          proc->FProcVars.push_back(std::move(v));
          if (c.OnUseVariable)
            c.OnUseVariable(c, ivtVariable, static_cast<int32_t>(proc->FProcVars.size() - 1), procNo, at.pos);
        } else {
          auto v = std::make_unique<TPSVar>();
          v->SetName(n);
          v->FType = type;
          v->FDeclarePos = at.pos;
          v->FDeclareRow = at.row;
          v->FDeclareCol = at.col;
          c.FVars.push_back(std::move(v));
          if (c.OnUseVariable)
            c.OnUseVariable(c, ivtGlobal, static_cast<int32_t>(c.FVars.size() - 1), procNo, at.pos);
        }
      }
    } while (p.CurrTokenID() == CSTI_Identifier);
    return true;
  }

  static bool IsLocal(const TPSInternalProcedure& proc, const tbtString& upper) {
    return proc.LocalByName(MakeHash(upper), upper) != InvalidVal;
  }

  static bool LocalOrParam(const TPSInternalProcedure& proc, const tbtString& upper) {
    return IsLocal(proc, upper) || proc.FDecl.ParamByName(MakeHash(upper), upper) != InvalidVal;
  }

  static bool HasLabel(const TPSInternalProcedure& proc, const tbtString& upper) {
    return proc.LabelByName(MakeHash(upper), upper) != InvalidVal;
  }

  // label a, b;
  bool Label(TPSInternalProcedure& proc) {
    p.Next();
    for (;;) {
      if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
      const tbtString upper = p.GetToken();
      // A label may not share the procedure's name, a global procedure, variable or constant name,
      // or a local, parameter or label already in the procedure.
      if (upper == proc.FName || c.IsDuplicate(upper, dcProcs | dcVars | dcConsts) || LocalOrParam(proc, upper) ||
          HasLabel(proc, upper))
        return Fail(ecDuplicateIdentifier, upper);
      // A label entry holds InvalidVal in its first four bytes, then the name's hash, then the
      // upper-case name.
      tbtString entry;
      PutU32(entry, InvalidVal);
      PutU32(entry, MakeHash(upper));
      entry += upper;
      proc.FLabels.push_back(std::move(entry));
      p.Next();
      if (p.CurrTokenID() == CSTI_SemiColon) {
        p.Next();
        return true;
      }
      // A comma after a label name is required unless `;` ends the list.
      if (!Expect(CSTI_Comma, ecCommaExpected)) return false;
    }
  }

  // (const a, b: T; var c: U; out d: V) of a script procedure; names checked against the
  // procedure's own name and, when completing a forward declaration, its locals and labels.
  bool Parameters(TPSParametersDecl& decl, const tbtString& procUpper, const TPSInternalProcedure* fwd) {
    if (p.CurrTokenID() != CSTI_OpenRound) return true;
    p.Next();
    if (p.CurrTokenID() == CSTI_CloseRound) {
      p.Next();
      return true;
    }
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
      const Pos at = Here();
      // The index of the group's first parameter; once the shared type is read, it is given to
      // every parameter from here to the end.
      const uint32_t groupStart = decl.GetParamCount();
      for (;;) {
        if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
        const tbtString& upper = p.GetToken();
        // A parameter may not be named Result, carry the procedure's own name or repeat an earlier
        // parameter. When a forward declaration is being completed, its locals and labels are
        // checked too.
        bool clash = upper == "RESULT" || upper == procUpper || decl.ParamByName(MakeHash(upper), upper) != InvalidVal;
        if (fwd) clash = clash || IsLocal(*fwd, upper) || HasLabel(*fwd, upper);
        if (clash) return Fail(ecDuplicateIdentifier, p.OriginalToken());
        TPSParameterDecl* prm = decl.AddParam();
        prm->SetName(p.OriginalToken());
        prm->FMode = mode;
        prm->FDeclarePos = at.pos;
        prm->FDeclareRow = at.row;
        prm->FDeclareCol = at.col;
        p.Next();
        if (p.CurrTokenID() != CSTI_Comma) break;
        p.Next();
      }
      if (!Expect(CSTI_Colon, ecColonExpected)) return false;
      TPSType* type = c.at2ut(c.ReadType("", p));
      if (!type) return false;
      for (uint32_t i = groupStart; i < decl.GetParamCount(); ++i) decl.GetParam(i)->FType = type;
      if (p.CurrTokenID() == CSTI_CloseRound) {
        p.Next();
        return true;
      }
      if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
    }
  }

  // procedure/function Name(params): Result; then forward, external or a body.
  bool Proc(TCompilerState state, TPSAttributes& attr) {
    // In an interface section every header is stored as forward, with no body.
    const bool interfaceSection = state == csInterface || state == csInterfaceUses;
    if (p.CurrTokenID() != CSTII_procedure && p.CurrTokenID() != CSTII_function) return Fail(ecBeginExpected);
    const bool isFunction = p.CurrTokenID() == CSTII_function;
    const Pos keyword = Here();
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) return Fail(ecIdentifierExpected);
    const tbtString written = p.OriginalToken();
    const tbtString upper = p.GetToken();
    const Pos at = Here();
    if (c.OnFunctionStart) c.OnFunctionStart(c, written, keyword.pos);

    // A procedure of this name still marked forward is completed by this declaration.
    TPSInternalProcedure* fwd = nullptr;
    // A new procedure gets the next index in FProcs. Completing a forward declaration reuses the
    // index of the existing entry instead, so both lead to the same procNo.
    uint32_t procNo = static_cast<uint32_t>(c.FProcs.size());
    if (const uint32_t i = c.ProcByName(MakeHash(upper), upper, true); i != InvalidVal) {
      auto* ip = dynamic_cast<TPSInternalProcedure*>(c.FProcs[i].get());
      if (ip && ip->FForwarded) {
        fwd = ip;
        procNo = i;
      }
    }
    // A name already taken is a duplicate unless it belongs to a procedure still waiting for its
    // body.
    if (!fwd && c.IsDuplicate(upper, dcTypes | dcProcs | dcVars | dcConsts)) return Fail(ecDuplicateIdentifier, upper);
    p.Next();

    TPSParametersDecl decl;
    if (!Parameters(decl, upper, fwd)) return false;
    if (isFunction) {
      if (!Expect(CSTI_Colon, ecColonExpected)) return false;
      decl.FResult = c.at2ut(c.ReadType("", p));
      if (!decl.FResult) return false;
    }
    if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
    if (c.OnUseVariable) {
      // Parameter numbering starts at 1 for functions, matching the debug list where Result comes
      // before the parameters.
      const int32_t first = isFunction ? 1 : 0;
      for (uint32_t i = 0; i < decl.GetParamCount(); ++i)
        c.OnUseVariable(c, ivtParam, first + static_cast<int32_t>(i), procNo, decl.GetParam(i)->FDeclarePos);
    }

    // `external` applies only to a new name; when completing a forward declaration, the token goes
    // on to the body checks instead.
    if (p.CurrTokenID() == CSTII_External && !fwd) return External(decl, written, attr);

    // A second forward header for a pending procedure is refused. An interface header needs no
    // `forward` keyword, and a header that has one ends with `forward;`.
    if (p.CurrTokenID() == CSTII_Forward || interfaceSection) {
      if (fwd) return Fail(ecBeginExpected);
      if (p.CurrTokenID() == CSTII_Forward) {
        p.Next();
        if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
      }
      TPSInternalProcedure* proc = NewProc(written, at, decl, attr);
      proc->FForwarded = true;
      return ProcAttributesAccepted(*proc);
    }

    TPSInternalProcedure* proc;
    if (fwd) {
      // The body's header must equal the forward one, and the procedure stops being pending once
      // it matches.
      if (!fwd->FDecl.Same(&decl)) return Fail(ecForwardParameterMismatch);
      fwd->FForwarded = false;
      proc = fwd;
    } else {
      proc = NewProc(written, at, decl, attr);
      if (!ProcAttributesAccepted(*proc)) return false;
    }
    if (p.CurrTokenID() == CSTII_Export) {
      p.Next();
      if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
    }
    // Any number of var and label sections may come before `begin`, in any order.
    for (;;) {
      if (p.CurrTokenID() == CSTII_var) {
        if (!Var(proc, procNo)) return false;
      } else if (p.CurrTokenID() == CSTII_Label) {
        if (!Label(*proc)) return false;
      } else {
        break;
      }
    }
    if (p.CurrTokenID() != CSTII_begin) return Fail(ecBeginExpected);
    return Body(*proc, procNo, written, keyword);
  }

  TPSInternalProcedure* NewProc(const tbtString& written, const Pos& at, const TPSParametersDecl& decl,
                                TPSAttributes& attr) {
    auto proc = std::make_unique<TPSInternalProcedure>();
    proc->SetName(written);
    proc->FDeclarePos = at.pos;
    proc->FDeclareRow = at.row;
    proc->FDeclareCol = at.col;
    proc->FDecl.Assign(decl);
    proc->FAttributes->TakeOver(attr);
    c.FProcs.push_back(std::move(proc));
    // The new entry is the last in FProcs, so its index equals the procNo that Proc worked out
    // earlier.
    return static_cast<TPSInternalProcedure*>(c.FProcs.back().get());
  }

  // external 'text'; handed to the host's OnExternalProc.
  bool External(TPSParametersDecl& decl, const tbtString& written, TPSAttributes& attr) {
    p.Next();
    if (p.CurrTokenID() != CSTI_String) return Fail(ecStringExpected);
    const tbtString& tok = p.GetToken();
    // The surrounding quotes of the string token are removed, so 'abc' becomes abc; a token
    // shorter than 2 characters gives an empty text.
    const tbtString text = tok.size() >= 2 ? tok.substr(1, tok.size() - 2) : tbtString();
    p.Next();
    // The error is also a semicolon error when no OnExternalProc handler is set.
    if (p.CurrTokenID() != CSTI_SemiColon || !c.OnExternalProc) return Fail(ecSemicolonExpected);
    p.Next();
    TPSRegProc* rp = c.OnExternalProc(c, decl, written, text);
    if (!rp) return Fail(ecCustomError, "");
    // The compiler owns the result, unless the handler handed back a registration it already has.
    bool owned = false;
    // The handler may return a registration already in FRegProcs. Only a registration not found
    // there is taken into the list, so none is listed twice.
    for (const auto& r : c.FRegProcs) owned = owned || r.get() == rp;
    if (!owned) c.FRegProcs.push_back(std::unique_ptr<TPSRegProc>(rp));
    auto ep = std::make_unique<TPSExternalProcedure>();
    ep->FRegProc = rp;
    ep->FAttributes->TakeOver(attr);
    TPSExternalProcedure* raw = ep.get();
    c.FProcs.push_back(std::move(ep));
    return ProcAttributesAccepted(*raw);
  }

  // At begin: locals get their stack slots, the statement compiler reads the body, then the
  // hints, labels and the end hook.
  bool Body(TPSInternalProcedure& proc, uint32_t procNo, const tbtString& written, const Pos& keyword) {
    // Parameter and local names go to the debug data before the body's code.
    c.Debug_WriteParams(procNo, proc);
    for (const auto& v : proc.FProcVars) {
      // Each local gets one Cm_Pt instruction with its type's final number, or InvalidVal when it
      // has no type.
      proc.AddByte(Cm_Pt);
      proc.AddU32(v->FType ? v->FType->FFinalTypeNo : InvalidVal);
    }
    TPSBlockInfo block(c.FGlobalBlock.get());
    block.FSubType = tProcBegin;
    block.FProc = &proc;
    block.FProcNo = procNo;
    if (!c.ProcessSub(block)) return false;
    // Once the body is read, an unused local or an unused function Result produces a hint at its
    // declared position.
    for (const auto& v : proc.FProcVars) {
      if (!v->FUsed)
        c.MakeHint("", ehVariableNotUsed, v->FName)->SetCustomPos(v->FDeclarePos, v->FDeclareRow, v->FDeclareCol);
    }
    if (proc.FDecl.FResult && !proc.FResultUsed)
      c.MakeHint("", ehVariableNotUsed, "Result")->SetCustomPos(proc.FDeclarePos, proc.FDeclareRow, proc.FDeclareCol);
    // Labels jumped to ahead of their position are resolved here; a failure ends the declaration.
    if (!c.ProcessLabelForwards(proc)) return false;
    if (c.OnFunctionEnd) c.OnFunctionEnd(c, written, keyword.pos);
    return true;
  }
};

bool TPSPascalCompiler::IsDeclarationStart(TCompilerState state) const {
  const TPSPasToken t = FParser.CurrTokenID();
  // A uses clause starts a declaration only at the start of the program or unit, or of the
  // interface section; after any other declaration it does not.
  if (t == CSTII_uses) return state == csStart || state == csProgram || state == csUnit || state == csInterface;
  return t == CSTII_procedure || t == CSTII_function || t == FAttributesOpenTokenID || t == CSTII_Label ||
         t == CSTII_var || t == CSTII_const || t == CSTII_type;
}

bool TPSPascalCompiler::ProcessDeclaration(TCompilerState& state) {
  DeclReader r{*this, FParser};
  // After a label, var, const or type section, the state becomes csInterfaceUses inside the
  // interface and csUses elsewhere.
  const bool inInterface = state == csInterface || state == csInterfaceUses;
  const TCompilerState after = inInterface ? csInterfaceUses : csUses;
  bool ok;
  switch (FParser.CurrTokenID()) {
    case CSTII_uses:
      ok = r.Uses();
      // A uses clause moves csInterface to csInterfaceUses and any other state to csUses.
      state = state == csInterface ? csInterfaceUses : csUses;
      return ok;
    case CSTII_Label:
      ok = r.Label(*FGlobalBlock->FProc);
      break;
    case CSTII_var:
      ok = r.Var(nullptr, FGlobalBlock->FProcNo);
      break;
    case CSTII_const:
      ok = r.Const();
      break;
    case CSTII_type:
      ok = r.Type(state);
      break;
    default: {  // a procedure or function, maybe after an attribute
      TPSAttributes attr;
      // A procedure read after an attribute receives that attribute. Outside the interface,
      // reading a procedure moves the state to csUses, while inside the interface the state stays
      // as it was.
      ok = (FParser.CurrTokenID() != FAttributesOpenTokenID || r.Attribute(attr)) && r.Proc(state, attr);
      if (!inInterface) state = csUses;
      return ok;
    }
  }
  state = after;
  return ok;
}
