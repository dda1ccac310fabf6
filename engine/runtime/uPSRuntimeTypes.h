// Run-time type records, value lifetime, typed accessors, value copying and the conversions
// between script values and Variants. Part of the executor's public interface; include
// uPSRuntime.h.
#pragma once

#include "uPSRuntimeValues.h"

// ---------------------------------------------------------------------------------------
// Run-time type records

using TPSAttributeUseProc = bool (*)(TPSExec* Sender, const tbtString& AttribType, class TPSRuntimeAttribute* Attr);

class TPSTypeRec {
 public:
  explicit TPSTypeRec(TPSExec* Owner, uint8_t BaseType = 0);
  virtual ~TPSTypeRec();
  TPSTypeRec(const TPSTypeRec&) = delete;
  TPSTypeRec& operator=(const TPSTypeRec&) = delete;

  // Sets FRealSize (and, for records, the field offsets).
  virtual void CalcSize();

  uint32_t RealSize() const { return FRealSize; }
  uint8_t BaseType() const { return FBaseType; }
  const tbtString& ExportName() const { return FExportName; }
  TPSRuntimeAttributes& Attributes() { return *FAttributes; }
  // True when a value of this type owns something to release (computed by CalcSize from the
  // whole type, so a record of plain numbers needs nothing).
  bool NeedsFinal() const { return FNeedsFinal; }

  uint32_t FExportNameHash = 0;
  tbtString FExportName;
  uint8_t FBaseType = 0;
  std::unique_ptr<TPSRuntimeAttributes> FAttributes;
  uint32_t FRealSize = 0;
  bool FNeedsFinal = false;
  // Nesting of records and arrays: 0 for a plain kind, else 1 + the deepest field or element
  // (set by CalcSize). Copying, finalising and converting a value recurse this deep.
  uint32_t FDepth = 0;
};
// Deepest type nesting a module may have; the loader refuses deeper types (the routines that
// walk a value recurse once per level on the machine's stack).
constexpr uint32_t PSMaxTypeNesting = 500;

class TPSTypeRec_Record : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;
  uint32_t FieldCount() const { return static_cast<uint32_t>(FFieldTypes.size()); }

  std::vector<TPSTypeRec*> FFieldTypes;  // not owned
  std::vector<uint32_t> FRealFieldOffsets;
};

class TPSTypeRec_Array : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;
  TPSTypeRec* ArrayType() const { return FArrayType; }

  TPSTypeRec* FArrayType = nullptr;
};

class TPSTypeRec_StaticArray : public TPSTypeRec_Array {
 public:
  using TPSTypeRec_Array::TPSTypeRec_Array;
  void CalcSize() override;

  int32_t FSize = 0;          // element count
  int32_t FStartOffset = 0;   // declared low bound
};

class TPSTypeRec_Set : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;

  uint32_t FBitSize = 0;
  uint32_t FByteSize = 0;
};

class TPSTypeRec_ProcPtr : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;

  tbtString FParamInfo;
};

class TPSTypeRec_Class : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  tbtString FCN;
};

class TPSTypeRec_Interface : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  uint8_t FGuid[16] = {};
};

// ---------------------------------------------------------------------------------------
// Value lifetime

// Puts a fresh value of aType at p (every fresh value is all zero bytes).
void InitializeVariant(void* p, const TPSTypeRec* aType);
// Releases what the value at p owns and leaves it as a fresh value.
void FinalizeVariant(void* p, const TPSTypeRec* aType);

// Heap value with header: the type record reference, then the value.
struct TPSVariant {
  TPSTypeRec* FType;
  void* Value() { return reinterpret_cast<uint8_t*>(this) + sizeof(TPSTypeRec*); }
};
TPSVariant* CreateHeapVariant(TPSTypeRec* aType);
void DestroyHeapVariant(TPSVariant* v);
void FreePSVariantList(std::vector<TPSVariant*>& list);
// Bare heap value of exactly the value's size.
void* CreateHeapVariant2(const TPSTypeRec* aType);
void DestroyHeapVariant2(void* p, const TPSTypeRec* aType);

// A typed reference used by host-facing code.
struct TPSVariantIFC {
  void* Dta = nullptr;
  TPSTypeRec* aType = nullptr;
  bool VarParam = false;
  PSAnchor* Anchor = nullptr;  // the liveness of Dta's memory when known (not counted)
};
// One decoded instruction operand.
enum TPSVarFreeType : uint8_t { vtNone = 0, vtTempVar = 1 };
struct TPSResultData {
  void* P = nullptr;
  TPSTypeRec* aType = nullptr;
  TPSVarFreeType FreeType = vtNone;
  // Where the value lives, for a pointer made to it: an item of a stack, or memory whose
  // liveness an anchor tells (an array element, a pointer's target); neither for temporaries.
  TPSStack* OriginStack = nullptr;
  uint32_t OriginItem = 0;
  PSAnchor* OriginAnchor = nullptr;
};

// Points the btPointer value referred to by ref at Data of type aType (FreeIt 0).
void VNSetPointerTo(const TPSVariantIFC& ref, void* Data, TPSTypeRec* aType);

// ---------------------------------------------------------------------------------------
// Typed accessors. Readers follow pointer records and raise EPSTypeMismatch for kinds they
// do not accept; writers report through ok.

class EPSTypeMismatch : public std::runtime_error {
 public:
  EPSTypeMismatch() : std::runtime_error("Type Mismatch") {}
};

uint32_t PSGetUInt(const void* Src, const TPSTypeRec* aType);
int32_t PSGetInt(const void* Src, const TPSTypeRec* aType);
int64_t PSGetInt64(const void* Src, const TPSTypeRec* aType);
long double PSGetReal(const void* Src, const TPSTypeRec* aType);
int64_t PSGetCurrency(const void* Src, const TPSTypeRec* aType);  // scaled by 10000
tbtString PSGetAnsiString(const void* Src, const TPSTypeRec* aType);
char PSGetAnsiChar(const void* Src, const TPSTypeRec* aType);
std::u16string PSGetWideString(const void* Src, const TPSTypeRec* aType);
std::u16string PSGetUnicodeString(const void* Src, const TPSTypeRec* aType);
void* PSGetObject(const void* Src, const TPSTypeRec* aType);

void PSSetUInt(void* Src, const TPSTypeRec* aType, bool& Ok, uint32_t Val);
void PSSetInt(void* Src, const TPSTypeRec* aType, bool& Ok, int32_t Val);
void PSSetInt64(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val);
void PSSetReal(void* Src, const TPSTypeRec* aType, bool& Ok, long double Val);
void PSSetCurrency(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val);  // scaled
void PSSetAnsiString(void* Src, const TPSTypeRec* aType, bool& Ok, std::string_view Val);
void PSSetWideString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val);
void PSSetUnicodeString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val);
void PSSetObject(void* Src, const TPSTypeRec* aType, void* Val);  // raises on a non-class

// ---------------------------------------------------------------------------------------
// Value copying, dynamic arrays and the conversion to Variant

// Copies Len consecutive values of aType (reference counts adjusted, owned data duplicated).
bool CopyArrayContents(void* dest, const void* src, uint32_t Len, const TPSTypeRec* aType);
bool CopyRecordContents(void* dest, const void* src, const TPSTypeRec_Record* aType);
// arr is the address of a dynamic-array variable; raise "Invalid array" for another kind.
int32_t PSDynArrayGetLength(const void* arr, const TPSTypeRec* aType);
void PSDynArraySetLength(void* arr, const TPSTypeRec* aType, int32_t NewLength);
bool IntPIFVariantToVariant(const void* p, const TPSTypeRec* aType, PSVariant& out);
bool PIFVariantToVariant(TPSVariant* v, PSVariant& out);
bool VariantToPIFVariant(TPSExec* exec, const PSVariant& v, TPSVariant* dest);
bool CreateArrayFromVariant(TPSExec* exec, void* dest, const PSVariant& v, TPSTypeRec* desttype);
