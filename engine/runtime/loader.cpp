// The executor's life cycle, the module loader and the lookups over the loaded tables.
#include "uPSRuntime.h"

// ---------------------------------------------------------------------------------------
// Construction and clearing

TPSExec::TPSExec() {
  // The executor's own types, which belong to no module: a return address, a variant and an array
  // of variants. Each gets its size from CalcSize; the array's element type must be set first, at
  // the next lines, because its size depends on it.
  FReturnAddressType = std::make_unique<TPSTypeRec>(this, btReturnAddress);
  FReturnAddressType->CalcSize();
  FVariantType = std::make_unique<TPSTypeRec>(this, btVariant);
  FVariantType->CalcSize();
  FVariantArrayType = std::make_unique<TPSTypeRec_Array>(this, btArray);
  FVariantArrayType->FArrayType = FVariantType.get();
  FVariantArrayType->CalcSize();
  FStack.SetMaxLength(PSValueStackBound);
  RegisterStandardProcs();
}

// Clear releases the module while the executor's own types and registered procedures still exist;
// the attribute type registrations go last.
TPSExec::~TPSExec() {
  TPSExec::Clear();
  ExObject = nullptr;
  ReleaseRegProcs();
  FAttributeTypes.clear();
  FSpecialProcList.clear();
}

void TPSExec::Clear() {
  FTranslated.reset();  // it refers to the module's types, procedures and globals
  DiscardHandlers();
  ReleaseResources();
  FExportedVars.clear();
  FStack.Clear();
  FTempVars.Clear();
  FGlobalVars.Clear();
  // Attribute values may be of any loaded type: release them all before the types go.
  for (auto& p : FProcs) p->FAttributes->FAttributes.clear();
  FProcs.clear();
  // Type attributes are released first; then the types go newest first. A type only refers to
  // types loaded before it (TypeBelow), so a type never outlives one it depends on.
  for (auto& t : FTypes) t->FAttributes->FAttributes.clear();
  while (!FTypes.empty()) FTypes.pop_back();
  // No module, no main procedure, no current code; an FCurrStackBase of InvalidVal means no frame
  // is active.
  FStatus = isNotLoaded;
  FMainProc = InvalidVal;
  FCurrProc = nullptr;
  FData = nullptr;
  FDataLength = 0;
  FCurrentPosition = 0;
  FCurrStackBase = InvalidVal;
}

// Resets a loaded executor that is neither running nor paused. Each global is finalized if its
// type needs it, then set back to its initial value, last global first.
void TPSExec::Cleanup() {
  if (FStatus != isLoaded) return;
  FStack.Clear();
  FTempVars.Clear();
  for (uint32_t i = FGlobalVars.Count(); i-- > 0;) {
    void* item = FGlobalVars.GetItem(i);
    TPSTypeRec* t = TPSStack::ItemType(item);
    if (t->NeedsFinal()) FinalizeVariant(TPSStack::ItemValue(item), t);
    InitializeVariant(TPSStack::ItemValue(item), t);
  }
}

// While running, the status change alone ends the run, and the loop sees it. A paused run also
// drops its value and temporary stacks. In any other status nothing happens.
void TPSExec::Stop() {
  if (FStatus == isRunning) {
    FStatus = isLoaded;
  } else if (FStatus == isPaused) {
    FStatus = isLoaded;
    FStack.Clear();
    FTempVars.Clear();
  }
}

void TPSExec::RunLine() {
  if (FOnRunLine) FOnRunLine(this);
}

// ---------------------------------------------------------------------------------------
// Loading

class TPSExec::Loader {
 public:
  // The reader views the bytes of s without copying them, so s must outlive the loader.
  Loader(TPSExec& exec, const tbtString& s) : x_(exec), r_(std::string_view(s)) {}

  // Header only: false when it is not a module this executor reads.
  bool Header() {
    // Seven uint32 fields in this order. A short read, a wrong header word or a build outside
    // PSLowBuildSupport..PSCurrentBuildNo all give erInvalidHeader.
    if (!U32(hdr_) || !U32(build_) || !U32(typeCount_) || !U32(procCount_) || !U32(varCount_) || !U32(mainProc_) ||
        !U32(importTableSize_) || hdr_ != PSValidHeader || build_ < PSLowBuildSupport || build_ > PSCurrentBuildNo) {
      x_.CMD_Err(erInvalidHeader);
      return false;
    }
    return true;
  }

  // Types come first because procedure and variable records refer to them by index. The status
  // becomes isLoaded only after every record has been read. A main procedure index is either a
  // loaded procedure or InvalidVal, meaning none.
  bool Body() {
    for (uint32_t i = 0; i < typeCount_; ++i)
      if (!Type()) return false;
    for (uint32_t i = 0; i < procCount_; ++i)
      if (!Proc()) return false;
    for (uint32_t i = 0; i < varCount_; ++i)
      if (!Var()) return false;
    if (mainProc_ >= procCount_ && mainProc_ != InvalidVal) return Fail(erNoMainProc);
    x_.FMainProc = mainProc_;
    x_.FStatus = isLoaded;
    return true;
  }

 private:
  bool Fail(TPSError e) {
    x_.CMD_Err(e);
    return false;
  }
  size_t Left() const { return r_.Left(); }
  bool Bytes(void* out, size_t n) { return r_.Copy(out, n); }
  bool U8(uint8_t& v) { return r_.U8(v); }
  bool U32(uint32_t& v) { return r_.U32(v); }
  // n raw bytes as a string; nothing is allocated unless the data holds them.
  bool Str(size_t n, tbtString& out) { return r_.Str(n, out); }
  // uint32 length (at most maxLen, else tooLong) then that many bytes (else erUnexpectedEof).
  bool LongStr(tbtString& out, uint32_t maxLen, TPSError tooLong) {
    uint32_t len;
    if (!U32(len)) return Fail(erUnexpectedEof);
    if (len > maxLen) return Fail(tooLong);
    if (!Str(len, out)) return Fail(erUnexpectedEof);
    return true;
  }

  // Only types already loaded can be named, so a type refers only to earlier ones and the type
  // graph has no cycles.
  TPSTypeRec* TypeBelow(uint32_t n) const { return n < x_.FTypes.size() ? x_.FTypes[n].get() : nullptr; }

  // The kind byte holds the base type in PSTypeBaseMask and the export flag in PSTypeExportFlag.
  // Kinds the executor uses internally, and any kind past btUnicodeString, are refused.
  bool Type() {
    uint8_t kind;
    if (!U8(kind)) return Fail(erUnexpectedEof);
    const uint8_t bt = kind & PSTypeBaseMask;
    if (bt == btReturnAddress || bt == btResourcePointer || bt == btNotificationVariant || bt > btUnicodeString)
      return Fail(erInvalidType);
    std::unique_ptr<TPSTypeRec> t;
    uint64_t size = 0;  // checked against PSMaxValueSize before CalcSize
    switch (bt) {
      case btRecord: {
        auto r = std::make_unique<TPSTypeRec_Record>(&x_, bt);
        uint32_t n, f;
        // A record needs at least one field; zero fields is reported as erUnexpectedEof. Its size
        // is the sum of its field sizes, kept in 64 bits.
        if (!U32(n) || n == 0) return Fail(erUnexpectedEof);
        for (uint32_t i = 0; i < n; ++i) {
          if (!U32(f)) return Fail(erUnexpectedEof);
          TPSTypeRec* ft = TypeBelow(f);
          if (!ft) return Fail(ErOutOfRange);
          r->FFieldTypes.push_back(ft);
          size += ft->RealSize();
        }
        t = std::move(r);
        break;
      }
      case btArray: {
        auto a = std::make_unique<TPSTypeRec_Array>(&x_, bt);
        uint32_t el;
        if (!U32(el)) return Fail(erUnexpectedEof);
        if (!(a->FArrayType = TypeBelow(el))) return Fail(ErTypeMismatch);
        t = std::move(a);
        break;
      }
      case btStaticArray: {
        auto a = std::make_unique<TPSTypeRec_StaticArray>(&x_, bt);
        uint32_t el, count, start;
        if (!U32(el)) return Fail(erUnexpectedEof);
        if (!(a->FArrayType = TypeBelow(el))) return Fail(ErTypeMismatch);
        if (!U32(count)) return Fail(erUnexpectedEof);
        // A count above PSMaxStaticArrayCount is reported as erUnexpectedEof.
        if (count > PSMaxStaticArrayCount) return Fail(erUnexpectedEof);
        if (!U32(start)) return Fail(erUnexpectedEof);
        a->FSize = static_cast<int32_t>(count);
        a->FStartOffset = static_cast<int32_t>(start);
        // The product is taken in 64 bits and cannot wrap. For example, 1000 elements of 8 bytes
        // give 8000, which is then compared with PSMaxValueSize.
        size = uint64_t{count} * a->FArrayType->RealSize();
        t = std::move(a);
        break;
      }
      case btSet: {
        auto st = std::make_unique<TPSTypeRec_Set>(&x_, bt);
        if (!U32(st->FBitSize)) return Fail(erUnexpectedEof);
        if (st->FBitSize > PSMaxSetBits) return Fail(ErTypeMismatch);
        // The size is rounded up to whole bytes: 9 bits give (9+7)/8 = 2 bytes, and 0 bits give 0.
        st->FByteSize = (st->FBitSize + 7) / 8;
        t = std::move(st);
        break;
      }
      case btProcPtr: {
        auto pp = std::make_unique<TPSTypeRec_ProcPtr>(&x_, bt);
        if (!LongStr(pp->FParamInfo, PSMaxShortString, erUnexpectedEof)) return false;
        t = std::move(pp);
        break;
      }
      case btClass: {
        auto c = std::make_unique<TPSTypeRec_Class>(&x_, bt);
        if (!LongStr(c->FCN, PSMaxShortString, erUnexpectedEof)) return false;
        t = std::move(c);
        break;
      }
      case btInterface: {
        auto i = std::make_unique<TPSTypeRec_Interface>(&x_, bt);
        if (!Bytes(i->FGuid, sizeof i->FGuid)) return Fail(erUnexpectedEof);
        t = std::move(i);
        break;
      }
      default:
        t = std::make_unique<TPSTypeRec>(&x_, bt);
        break;
    }
    // Values this large are refused rather than allocated (records and static arrays only).
    if (size > PSMaxValueSize) return Fail(erInvalidType);
    TPSTypeRec* rec = t.get();
    // The type is owned by the executor before anything else can fail, so Clear after a failed
    // load releases it.
    x_.FTypes.push_back(std::move(t));
    if (kind & PSTypeExportFlag) {
      if (!LongStr(rec->FExportName, PSMaxLongString, erInvalidType)) return false;
      rec->FExportNameHash = MakeHash(rec->FExportName);
    }
    // CalcSize also yields FDepth, which the next check reads.
    rec->CalcSize();
    // Types nested deeper than this are refused: copying or releasing their values would
    // recurse past the machine's stack.
    if (rec->FDepth > PSMaxTypeNesting) return Fail(erInvalidType);
    // Attribute blocks exist only from build PSAttributesBuild on.
    if (build_ >= PSAttributesBuild) return Attributes(*rec->FAttributes);
    return true;
  }

  bool Proc() {
    uint8_t flags;
    if (!U8(flags)) return Fail(erUnexpectedEof);
    // An external procedure has a name of up to 255 bytes, since its length is one byte. It is
    // stored before the import is tried, so a failed import leaves it owned. The error names the
    // declaration when the name is empty.
    if (flags & pfExternal) {
      auto rec = std::make_unique<TPSExternalProcRec>(&x_);
      uint8_t len;
      if (!U8(len) || !Str(len, rec->FName)) return Fail(erUnexpectedEof);
      if (flags & pfExportInfo) {
        uint32_t dlen;
        if (!U32(dlen) || !Str(dlen, rec->FDecl)) return Fail(erUnexpectedEof);
      }
      TPSExternalProcRec* p = rec.get();
      x_.FProcs.push_back(std::move(rec));
      if (!x_.ImportProc(p->FName, p)) {
        x_.CMD_Err2(erCannotImport, p->FName.empty() ? p->FDecl : p->FName);
        return false;
      }
      return !(flags & pfAttributes) || Attributes(*p->FAttributes);
    }
    auto rec = std::make_unique<TPSInternalProcRec>(&x_);
    uint32_t offset, length;
    if (!U32(offset) || !U32(length)) return Fail(erUnexpectedEof);
    // The offset is into the whole module data. It must fit below 2^31, lie inside the data and
    // carry a nonzero length. The end is computed in 64 bits so the sum cannot wrap: offset
    // 0xFFFFFFF0 with length 0x20 exceeds the data rather than wrapping to 0x10.
    const std::span<const uint8_t> all = r_.Data();
    if (static_cast<int32_t>(offset) < 0 || offset >= all.size() || length == 0 || uint64_t{offset} + length > all.size())
      return Fail(erUnexpectedEof);
    const std::span<const uint8_t> code = all.subspan(offset, length);
    // The procedure keeps its own copy of its code, independent of the loaded string.
    rec->FData.assign(code.begin(), code.end());
    rec->FLength = length;
    if (flags & pfExportInfo) {
      if (!LongStr(rec->FExportName, PSMaxLongString, erUnexpectedEof)) return false;
      if (!LongStr(rec->FExportDecl, PSMaxLongString, erUnexpectedEof)) return false;
      rec->FExportNameHash = MakeHash(rec->FExportName);
    }
    TPSInternalProcRec* p = rec.get();
    x_.FProcs.push_back(std::move(rec));
    return !(flags & pfAttributes) || Attributes(*p->FAttributes);
  }

  bool Var() {
    uint32_t type;
    uint8_t flags;
    if (!U32(type)) return Fail(erUnexpectedEof);
    // The index must name a type of this module, not one beyond typeCount_.
    TPSTypeRec* t = type < typeCount_ ? TypeBelow(type) : nullptr;
    if (!t) return Fail(erInvalidType);
    if (!U8(flags)) return Fail(erUnexpectedEof);
    // GetVar returns an index into this exported list, which matches the global index only if
    // every global is exported.
    if (flags & vfExported) {
      TPSExportedVar v;
      if (!LongStr(v.FName, PSMaxLongString, erUnexpectedEof)) return false;
      v.FNameHash = MakeHash(v.FName);
      x_.FExportedVars.push_back(std::move(v));
    }
    // Pushing can raise EPSStackOverflow, which LoadData reports as erOutOfMemory.
    x_.FGlobalVars.PushType(t);
    return true;
  }

  // Each attribute is a type name, a value count and the values themselves. A registered handler
  // that returns false fails the load without recording an error here.
  bool Attributes(TPSRuntimeAttributes& into) {
    uint32_t count;
    if (!U32(count)) return Fail(ErOutOfRange);
    for (uint32_t i = 0; i < count; ++i) {
      TPSRuntimeAttribute* a = into.Add();
      uint32_t len, values;
      if (!U32(len) || !Str(len, a->FAttribType)) return Fail(ErOutOfRange);
      a->FAttribTypeHash = MakeHash(a->FAttribType);
      if (!U32(values)) return Fail(ErOutOfRange);
      for (uint32_t v = 0; v < values; ++v)
        if (!AttributeValue(*a)) return false;
      // Registered attribute types see the attribute, newest registration first.
      for (size_t k = x_.FAttributeTypes.size(); k-- > 0;) {
        const TPSExec::TPSAttributeType& at = *x_.FAttributeTypes[k];
        if (at.FTypeNameHash == a->FAttribTypeHash && at.FTypeName == a->FAttribType && at.FUseProc &&
            !at.FUseProc(&x_, a->FAttribType, a))
          return false;
      }
    }
    return true;
  }

  bool AttributeValue(TPSRuntimeAttribute& a) {
    uint32_t tn;
    if (!U32(tn)) return Fail(ErOutOfRange);
    TPSTypeRec* t = TypeBelow(tn);
    if (!t) return Fail(ErOutOfRange);
    const uint8_t bt = t->FBaseType;
    // Fixed and set values are raw bytes of a size known in advance. String kinds carry a length,
    // and procedure pointers carry a uint32 procedure number. A type with no encoding cannot be an
    // attribute value.
    const TPSValueEncoding enc = PSEncodingOf(bt);
    uint32_t fixed = 0;
    switch (enc) {
      case veFixed: fixed = PSEncodedSize(bt); break;
      case veSet: fixed = static_cast<TPSTypeRec_Set*>(t)->FByteSize; break;
      case veAnsi: case veWide: case veProcNo: break;
      case veNone: return Fail(erInvalidType);
    }
    void* value = a.AddValue(t);
    if (enc == veProcNo) {
      // A procedure number; the fresh value already has no object and no code.
      uint32_t procNo;
      if (!U32(procNo)) return Fail(ErOutOfRange);
      static_cast<TPSProcPtrRec*>(value)->ProcNo = procNo;
      return true;
    }
    if (enc == veFixed || enc == veSet) return Bytes(value, fixed) || Fail(ErOutOfRange);  // a set of 0 bits has 0 bytes
    uint32_t len;
    if (!U32(len)) return Fail(ErOutOfRange);
    if (enc == veAnsi) {
      tbtString s;
      if (!Str(len, s)) return Fail(ErOutOfRange);
      if (bt == btString) {
        PSAnsiString::Store(value, PSAnsiString(s));
      } else {
        // A PChar value points into a text the attribute keeps, so the pointer stays valid as long
        // as the attribute does.
        a.FPCharTexts.push_back(std::make_unique<tbtString>(std::move(s)));
        PSWrite<const char*>(value, a.FPCharTexts.back()->c_str());
      }
      return true;
    }
    // The length is checked against the bytes left before the string is allocated. For example,
    // with 10 bytes left at most 5 characters are accepted.
    if (len > Left() / 2) return Fail(ErOutOfRange);
    std::u16string w(len, u'\0');
    Bytes(w.data(), size_t{len} * 2);
    if (bt == btWideString) PSWideString::Store(value, PSWideString(w));
    else PSUnicodeString::Store(value, PSUnicodeString(w));
    return true;
  }

  TPSExec& x_;
  TPSByteReader r_;
  uint32_t hdr_ = 0, build_ = 0, typeCount_ = 0, procCount_ = 0, varCount_ = 0, mainProc_ = 0, importTableSize_ = 0;
};

// Loading always starts from a cleared executor, so a failed header leaves it unloaded. Memory
// failures and an oversized set of globals become erOutOfMemory; in those cases and on any failed
// record, Clear drops what was partly loaded.
bool TPSExec::LoadData(const tbtString& s) {
  Clear();
  Loader loader(*this, s);
  if (!loader.Header()) return false;
  bool ok = false;
  try {
    ok = loader.Body();
  } catch (const std::bad_alloc&) {
    CMD_Err(erOutOfMemory);
  } catch (const std::length_error&) {
    CMD_Err(erOutOfMemory);
  } catch (const EPSStackOverflow&) {
    CMD_Err(erOutOfMemory);  // the globals do not fit on the variable stack
  } catch (...) {
    Clear();  // an attribute handler or import hook raised: nothing stays half loaded
    throw;
  }
  if (!ok) Clear();
  return ok;
}

// ---------------------------------------------------------------------------------------
// Lookups

uint32_t TPSExec::GetProc(std::string_view Name) const {
  // The name is compared in upper case, searching from the last procedure back, so the highest
  // matching index wins. Internal procedures match on their export name and its hash; external
  // ones match on FName exactly as stored.
  const tbtString upper = FastUpperCase(Name);
  const uint32_t hash = MakeHash(upper);
  for (size_t i = FProcs.size(); i-- > 0;) {
    if (auto* ip = dynamic_cast<TPSInternalProcRec*>(FProcs[i].get())) {
      if (ip->FExportNameHash == hash && ip->FExportName == upper) return static_cast<uint32_t>(i);
    } else if (auto* ep = dynamic_cast<TPSExternalProcRec*>(FProcs[i].get())) {
      if (ep->FName == upper) return static_cast<uint32_t>(i);
    }
  }
  return InvalidVal;
}

// Types without an export name are skipped, and the lowest matching index wins.
uint32_t TPSExec::GetType(std::string_view Name) const {
  const tbtString upper = FastUpperCase(Name);
  const uint32_t hash = MakeHash(upper);
  for (size_t i = 0; i < FTypes.size(); ++i) {
    const TPSTypeRec& t = *FTypes[i];
    if (!t.FExportName.empty() && t.FExportNameHash == hash && t.FExportName == upper) return static_cast<uint32_t>(i);
  }
  return InvalidVal;
}

uint32_t TPSExec::GetVar(std::string_view Name) const {
  const tbtString upper = FastUpperCase(Name);
  const uint32_t hash = MakeHash(upper);
  // The search runs newest first, and the result indexes FExportedVars.
  for (size_t i = FExportedVars.size(); i-- > 0;)
    if (FExportedVars[i].FNameHash == hash && FExportedVars[i].FName == upper) return static_cast<uint32_t>(i);
  return InvalidVal;
}

TPSTypeRec* TPSExec::FindType2(uint8_t BaseType) const {
  uint32_t index;
  return FindType(0, BaseType, index);
}

// Returns the first type of that base type at or after StartAt, along with its index. Calling
// again with Index + 1 walks through all such types. When none is found, Index is InvalidVal and
// the result is null.
TPSTypeRec* TPSExec::FindType(uint32_t StartAt, uint8_t BaseType, uint32_t& Index) const {
  for (size_t i = StartAt; i < FTypes.size(); ++i) {
    if (FTypes[i]->FBaseType == BaseType) {
      Index = static_cast<uint32_t>(i);
      return FTypes[i].get();
    }
  }
  Index = InvalidVal;
  return nullptr;
}

// Registrations are appended and survive Clear, so they apply to every later load. Attributes
// consults them newest first.
void TPSExec::RegisterAttributeType(TPSAttributeUseProc UseProc, const tbtString& TypeName) {
  auto at = std::make_unique<TPSAttributeType>();
  at->FUseProc = UseProc;
  at->FTypeName = TypeName;
  at->FTypeNameHash = MakeHash(TypeName);
  FAttributeTypes.push_back(std::move(at));
}
