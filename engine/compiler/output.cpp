// The writer of the compiled module: header, used types, procedures, global variables, code.
#include "compiler_internal.h"

using namespace psc;

namespace {

// Layout: the attribute count, then for each attribute its type name (empty when it has no type),
// its value count and each value.
void WriteAttributes(tbtString& out, const TPSAttributes& attributes) {
  PutU32(out, attributes.Count());
  for (const auto& a : attributes.FItems) {
    PutLString(out, a->FAttribType ? a->FAttribType->FName : tbtString());
    PutU32(out, a->Count());
    for (const auto& v : a->FValues) WriteVariant(out, *v);
  }
}

// Base type byte under which a type is written.
uint8_t ModuleBaseType(const TPSType& t) {
  // Type aliases and notification variants are stored as 32-bit values. An enum gets the smallest
  // base type that EnumBaseType chooses for its highest value.
  switch (t.FBaseType) {
    case btType:
    case btNotificationVariant:
      return btU32;
    case btEnum:
      return EnumBaseType(static_cast<const TPSEnumType&>(t).FHighValue);
    default:
      return t.FBaseType;
  }
}

// Export declaration of a script procedure: result type number or -1, then " @n" / " !n".
tbtString MakeExportDecl(const TPSParametersDecl& decl) {
  // For example, a function returning type 3 with an in-parameter of type 1 and a var-parameter of
  // type 2 gives "3 @1 !2". Any mode other than pmIn is marked with '!'.
  tbtString s = decl.FResult ? std::to_string(decl.FResult->FFinalTypeNo) : "-1";
  for (const auto& p : decl.FParams) {
    s += p->FMode == pmIn ? " @" : " !";
    s += p->FType ? std::to_string(p->FType->FFinalTypeNo) : "-1";
  }
  return s;
}

}  // namespace

// The order of the sections is fixed: header, types by final number, procedures in FProcs order,
// variables in FVars order, then each internal procedure's code. Type and procedure numbers are
// thus positions in the output. A veto from OnBeforeOutput stops everything before anything is
// written.
bool TPSPascalCompiler::MakeOutput() {
  if (OnBeforeOutput && !OnBeforeOutput(*this)) return false;

  // The first internal procedure with the main name wins. InvalidVal is written when there is
  // none.
  uint32_t mainProc = InvalidVal;
  for (size_t i = 0; i < FProcs.size() && mainProc == InvalidVal; ++i) {
    auto* ip = dynamic_cast<TPSInternalProcedure*>(FProcs[i].get());
    if (ip && ip->FName == PSMainProcName) mainProc = static_cast<uint32_t>(i);
  }

  Debug_WriteNames();

  // Used types by final number; every number below the counter belongs to exactly one type.
  std::vector<TPSType*> used(FCurrUsedTypeNo, nullptr);
  // Type copies have no entry of their own. A number past the counter, or one taken twice, means
  // the numbering is broken, and nothing is written.
  for (const auto& t : FTypes) {
    if (!t->FUsed || t->FBaseType == BtTypeCopy) continue;
    if (t->FFinalTypeNo >= used.size() || used[t->FFinalTypeNo]) {
      MakeError("", ecInternalError, "type numbering");
      return false;
    }
    used[t->FFinalTypeNo] = t.get();
  }
  // A gap in the numbering would leave a type number with no data, so it is refused as well.
  for (TPSType* t : used) {
    if (!t) {
      MakeError("", ecInternalError, "type numbering");
      return false;
    }
  }

  tbtString out;
  // Seven 32-bit header fields; the last is always written as zero.
  PutU32(out, PSValidHeader);
  PutU32(out, PSCurrentBuildNo);
  PutU32(out, FCurrUsedTypeNo);
  PutU32(out, static_cast<uint32_t>(FProcs.size()));
  PutU32(out, static_cast<uint32_t>(FVars.size()));
  PutU32(out, mainProc);
  PutU32(out, 0);

  // Walks in final-number order, so the n-th record written is type n.
  for (TPSType* t : used) {
    // An external class is written with the data of the class its callback returns. Without one,
    // the output fails.
    if (t->FBaseType == btExtClass) {
      auto* ext = static_cast<TPSUndefinedClassType*>(t);
      TPSType* real = ext->FExtClass ? ext->FExtClass() : nullptr;
      if (!real) {
        MakeError("", ecInternalError, "external class " + t->FName);
        return false;
      }
      t = real;
    }
    // The export flag shares the base-type byte; the name itself follows the type-specific data.
    PutU8(out, static_cast<uint8_t>(ModuleBaseType(*t) | (t->FExportName ? PSTypeExportFlag : 0)));
    switch (t->FBaseType) {
      case btInterface: {
        const TPSInterface* intf = static_cast<TPSInterfaceType*>(t)->FIntf;
        const uint8_t zero[16] = {};
        // An interface type with no interface object writes a zero GUID.
        out.append(reinterpret_cast<const char*>(intf ? intf->FGuid : zero), 16);
        break;
      }
      case btClass:
        PutLString(out, t->FName);
        break;
      case btProcPtr:
        PutLString(out, DeclToBits(*static_cast<TPSProceduralType*>(t)->FProcDef));
        break;
      case btSet:
        PutU32(out, static_cast<TPSSetType*>(t)->BitSize());
        break;
      case btArray:
        PutU32(out, static_cast<TPSArrayType*>(t)->FArrayTypeNo->FFinalTypeNo);
        break;
      case btStaticArray: {
        auto* a = static_cast<TPSStaticArrayType*>(t);
        PutU32(out, a->FArrayTypeNo->FFinalTypeNo);
        PutU32(out, a->FLength);
        PutU32(out, static_cast<uint32_t>(a->FStartOffset));
        break;
      }
      case btRecord: {
        auto* r = static_cast<TPSRecordType*>(t);
        PutU32(out, r->RecValCount());
        // Record fields are written as type numbers, in declaration order.
        for (const auto& f : r->FRecordSubVals) PutU32(out, f->FType->FFinalTypeNo);
        break;
      }
      default:
        break;
    }
    if (t->FExportName) PutLString(out, t->FName);
    // Attributes are written for every type, even when there are none (count 0).
    WriteAttributes(out, *t->FAttributes);
  }

  for (const auto& p : FProcs) {
    const bool hasAttributes = p->FAttributes->Count() > 0;
    const uint8_t attributeFlag = hasAttributes ? pfAttributes : 0;
    if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p.get())) {
      // Remembered so that the code offset and length placeholders can be filled once the code
      // position is known.
      ip->FOutputDeclPosition = static_cast<uint32_t>(out.size());
      PutU8(out, pfExportInfo | attributeFlag);
      PutU32(out, 0);  // code offset, patched below
      PutU32(out, 0);  // code length, patched below
      PutLString(out, ip->FName);
      PutLString(out, MakeExportDecl(ip->FDecl));
    } else {
      const TPSRegProc* rp = static_cast<TPSExternalProcedure*>(p.get())->FRegProc;
      const tbtString name = rp && rp->FExportName ? rp->FName : tbtString();
      // The name is written with a one-byte length, so only its size modulo 256 goes into that
      // byte.
      if (rp && !rp->FImportDecl.empty()) {
        PutU8(out, pfExternal | pfExportInfo | attributeFlag);
        PutU8(out, static_cast<uint8_t>(name.size()));
        out += name;
        PutLString(out, rp->FImportDecl);
      } else {
        PutU8(out, pfExternal | attributeFlag);
        PutU8(out, static_cast<uint8_t>(name.size()));
        out += name;
      }
    }
    // The pfAttributes flag written above tells a reader whether this block follows.
    if (hasAttributes) WriteAttributes(out, *p->FAttributes);
  }

  // The last pointer-based type in FTypes is the one used. Without any, variables saved as
  // pointers keep their own type.
  TPSType* pointerType = nullptr;
  for (const auto& t : FTypes)
    if (t->FBaseType == btPointer) pointerType = t.get();
  for (const auto& v : FVars) {
    const TPSType* type = v->FSaveAsPointer && pointerType ? pointerType : v->FType;
    PutU32(out, type->FFinalTypeNo);
    // A zero flag byte means not exported and no name follows.
    if (v->FExportName.empty()) {
      PutU8(out, 0);
    } else {
      PutU8(out, vfExported);
      PutLString(out, v->FExportName);
    }
  }

  // Code follows all declarations. An empty procedure gets a single Cm_R so that it has a body to
  // return from.
  for (const auto& p : FProcs) {
    auto* ip = dynamic_cast<TPSInternalProcedure*>(p.get());
    if (!ip) continue;
    if (ip->FData.empty()) ip->AddByte(Cm_R);
    // +1 skips the flag byte, +5 the offset field. The offset is absolute, from the start of the
    // output.
    PatchU32(out, ip->FOutputDeclPosition + 1, static_cast<uint32_t>(out.size()));
    PatchU32(out, ip->FOutputDeclPosition + 5, static_cast<uint32_t>(ip->FData.size()));
    out += ip->FData;
  }
  // FOutput is set only on success, so GetOutput reports false after a failed or skipped output.
  FOutput = std::move(out);
  return true;
}

// Copies the module; false when no output has been made.
bool TPSPascalCompiler::GetOutput(tbtString& s) const {
  if (FOutput.empty()) return false;
  s = FOutput;
  return true;
}

bool TPSPascalCompiler::GetDebugOutput(tbtString& s) const {
  if (FDebugOutput.empty()) return false;
  s = FDebugOutput;
  return true;
}
