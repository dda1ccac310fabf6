// The script compiler: compile-time types, constants, variables and procedures, the host
// registration interface, messages, and the writer of the compiled module.
//
// Everything declared here lives for one compile. `TPSPascalCompiler::Compile` creates the
// lists, declares the standard types and procedures, lets the host register its own through
// the uses hook, reads the script and writes the module; its cleanup frees the lists again.
// Only the module, the debug text and the messages survive a compile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uPSUtils.h"

class TPSPascalCompiler;
class TPSType;
class TPSAttributes;
class TPSAttributeType;
class TPSParametersDecl;
class TPSInternalProcedure;
class TPSInterface;

// Base type code of an alias (`TPSTypeLink`); never reaches a module.
constexpr uint8_t BtTypeCopy = 255;

// Raised by the registration operations when the host misuses them.
class EPSCompilerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Constant values

// A compile-time constant: its type and one value member chosen by the type's base type.
struct TIfRVariant {
  TPSType* FType = nullptr;
  union {
    uint8_t tu8;
    int8_t tS8;
    char tchar;
    uint16_t tu16;
    int16_t ts16;
    char16_t twidechar;
    uint32_t tu32;
    int32_t ts32;
    float tsingle;
    double tdouble;
    long double textended;
    int64_t ts64;
    int64_t tcurrency;  // value x 10000
    TPSType* ttype;
    uint8_t FRaw[sizeof(long double)];
  };
  tbtString tstring;         // btString; the bytes of a btSet
  std::u16string twidestring;  // btWideString
  std::u16string tunistring;   // btUnicodeString

  TIfRVariant() : FRaw{} {}
};

TIfRVariant* NewVariant(TPSType* type);
void InitializeVariant(TIfRVariant* value, TPSType* type);
void CopyVariantContents(const TIfRVariant* src, TIfRVariant* dest);
void FinalizeVariant(TIfRVariant* value);
void DisposeVariant(TIfRVariant* value);

// Appends the serialised form of a constant (final type number, then the payload) to out.
void WriteVariant(tbtString& out, const TIfRVariant& value);

// ---------------------------------------------------------------------------------------
// Types

class TPSType {
 public:
  TPSType();
  virtual ~TPSType();
  TPSType(const TPSType&) = delete;
  TPSType& operator=(const TPSType&) = delete;

  // Stores the name as written and its upper-case copy and hash.
  void SetName(std::string_view name);
  void Use() { FUsed = true; }

  int32_t FNameHash = 0;
  tbtString FName;
  uint8_t FBaseType = btReturnAddress;
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareRow = 0;
  uint32_t FDeclareCol = 0;
  bool FUsed = false;
  bool FExportName = false;
  tbtString FOriginalName;
  std::unique_ptr<TPSAttributes> FAttributes;
  uint32_t FFinalTypeNo = InvalidVal;
};

// An open-addressing table of (name hash, entry number) pairs, the core of the compiler's name
// indexes; several entries may share a hash (names declared twice, or hash collisions), and
// every match is visited.
class TPSNameHashTable {
 public:
  void Clear() {
    used_ = 0;
    slots_.clear();
  }
  void Insert(uint32_t hash, uint32_t entry) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Place({hash, entry + 1});
    ++used_;
  }
  // Calls fn(entry) for every entry inserted with this hash.
  template <typename Fn>
  void ForEach(uint32_t hash, Fn&& fn) const {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Mix(hash) & mask; slots_[i].second != 0; i = (i + 1) & mask)
      if (slots_[i].first == hash) fn(slots_[i].second - 1);
  }

 private:
  // Spreads every bit of the name hash over the low bits that pick the slot.
  static size_t Mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }
  void Grow() {
    std::vector<std::pair<uint32_t, uint32_t>> old = std::move(slots_);
    slots_.assign(old.size() < 16 ? 32 : old.size() * 2, {0, 0});
    for (const auto& e : old)
      if (e.second != 0) Place(e);
  }
  void Place(std::pair<uint32_t, uint32_t> e) {
    const size_t mask = slots_.size() - 1;
    size_t i = Mix(e.first) & mask;
    while (slots_[i].second != 0) i = (i + 1) & mask;
    slots_[i] = e;
  }
  size_t used_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> slots_;  // (hash, entry + 1); 0: empty
};

// An index by name hash over one of a declaration's own lists (a record's fields, a
// procedure's parameters, locals and labels), so that a duplicate check or a lookup costs the
// same however long the list is. It follows the list: each lookup first indexes the named
// entries appended since the last one. Entries are indexed from the front while they have a
// name; the entries after the first one without a name (a procedure's temporaries) are
// visited one by one, and a list that lost indexed entries is indexed again. A copy starts
// empty (it indexes its own list when first asked).
class TPSNameListIndex {
 public:
  TPSNameListIndex() = default;
  TPSNameListIndex(const TPSNameListIndex&) noexcept {}
  TPSNameListIndex& operator=(const TPSNameListIndex&) noexcept {
    Clear();
    return *this;
  }
  void Clear() const {
    indexed_ = 0;
    table_.Clear();
  }
  // Calls visit(i) for every entry i of list that may have the name hash `hash` (the caller
  // compares the names). hashOf(entry, h) gives an entry's hash, false for an entry without a
  // name.
  template <typename List, typename HashOf, typename Visit>
  void ForEach(const List& list, uint32_t hash, HashOf hashOf, Visit visit) const {
    if (list.size() < indexed_) Clear();
    uint32_t h = 0;
    for (; indexed_ < list.size() && hashOf(list[indexed_], h); ++indexed_)
      table_.Insert(h, static_cast<uint32_t>(indexed_));
    table_.ForEach(hash, visit);
    for (size_t i = indexed_; i < list.size(); ++i) visit(static_cast<uint32_t>(i));
  }

 private:
  mutable size_t indexed_ = 0;  // entries 0 .. indexed_-1 are in the table
  mutable TPSNameHashTable table_;
};

class TPSRecordFieldTypeDef {
 public:
  void SetFieldOrgName(std::string_view name);

  tbtString FFieldOrgName;
  tbtString FFieldName;
  int32_t FFieldNameHash = 0;
  TPSType* FType = nullptr;
};

class TPSRecordType : public TPSType {
 public:
  TPSRecordFieldTypeDef* AddRecVal();
  uint32_t RecValCount() const { return static_cast<uint32_t>(FRecordSubVals.size()); }
  TPSRecordFieldTypeDef* RecVal(uint32_t i) const {
    return i < FRecordSubVals.size() ? FRecordSubVals[i].get() : nullptr;
  }

  std::vector<std::unique_ptr<TPSRecordFieldTypeDef>> FRecordSubVals;
  // The number of the field of that upper-case name and hash, or InvalidVal.
  uint32_t FieldByName(uint32_t hash, const tbtString& upper) const;

  TPSNameListIndex FFieldIndex;  // of FRecordSubVals
};

class TPSArrayType : public TPSType {
 public:
  TPSType* FArrayTypeNo = nullptr;  // element type
};

class TPSStaticArrayType : public TPSArrayType {
 public:
  int32_t FStartOffset = 0;
  uint32_t FLength = 0;
};

class TPSSetType : public TPSType {
 public:
  uint32_t BitSize() const;
  uint32_t ByteSize() const { return (BitSize() + 7) / 8; }

  TPSType* FSetType = nullptr;  // element type
};

class TPSEnumType : public TPSType {
 public:
  uint32_t FHighValue = 0;
};

class TPSProceduralType : public TPSType {
 public:
  TPSProceduralType();
  ~TPSProceduralType() override;

  std::unique_ptr<TPSParametersDecl> FProcDef;
};

class TPSTypeLink : public TPSType {
 public:
  TPSType* FLinkTypeNo = nullptr;
};

class TPSVariantType : public TPSType {};

class TPSClassType : public TPSType {
 public:
  void* FCL = nullptr;  // compile-time class: no classes are registered
};

class TPSInterfaceType : public TPSType {
 public:
  TPSInterface* FIntf = nullptr;
};

class TPSUndefinedClassType : public TPSType {
 public:
  // Yields the real type when the module is written; no classes are registered, so unset.
  std::function<TPSType*()> FExtClass;
};

// An interface placeholder: its identifier and the number of method slots.
class TPSInterface {
 public:
  TPSInterface* FInheritedFrom = nullptr;
  uint8_t FGuid[16] = {};
  tbtString FName;
  uint32_t FMethodCount = 0;
  TPSInterfaceType* FType = nullptr;
};

// ---------------------------------------------------------------------------------------
// Named constants, variables, parameters

class TPSConstant {
 public:
  TPSConstant();
  ~TPSConstant();
  void SetName(std::string_view name);

  // Value setters for the host; they raise EPSCompilerException on a missing value or an
  // unsuitable type.
  void SetInt(int32_t v);
  void SetUInt(uint32_t v);
  void SetInt64(int64_t v);
  void SetExtended(long double v);
  void SetString(const tbtString& v);
  void SetChar(char v);
  void SetWideChar(char16_t v);
  void SetWideString(const std::u16string& v);
  void SetUnicodeString(const std::u16string& v);
  void SetSet(const void* data, size_t size);

  tbtString FOrgName;
  int32_t FNameHash = 0;
  tbtString FName;
  uint32_t FDeclareRow = 0;
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareCol = 0;
  std::unique_ptr<TIfRVariant> FValue;
};

class TPSVar {
 public:
  void SetName(std::string_view name);

  int32_t FNameHash = 0;
  tbtString FOrgName;
  tbtString FName;
  TPSType* FType = nullptr;
  bool FUsed = false;
  tbtString FExportName;  // non-empty for host-registered variables
  uint32_t FDeclareRow = 0;
  uint32_t FDeclarePos = 0;  // host-registered variables keep 0
  uint32_t FDeclareCol = 0;
  bool FSaveAsPointer = false;
};

class TPSProcVar {
 public:
  void SetName(std::string_view name);

  int32_t FNameHash = 0;
  tbtString FName;
  tbtString FOrgName;
  TPSType* FType = nullptr;
  bool FUsed = false;
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareRow = 0;
  uint32_t FDeclareCol = 0;
};

enum TPSParameterMode : uint8_t { pmIn = 0, pmOut = 1, pmInOut = 2 };

class TPSParameterDecl {
 public:
  void SetName(std::string_view name);

  int32_t FNameHash = 0;
  tbtString FName;
  tbtString FOrgName;
  TPSParameterMode FMode = pmIn;
  TPSType* FType = nullptr;  // null: accepts any argument
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareRow = 0;
  uint32_t FDeclareCol = 0;
};

class TPSParametersDecl {
 public:
  TPSParameterDecl* AddParam();
  void DeleteParam(uint32_t i);
  TPSParameterDecl* GetParam(uint32_t i) const {
    return i < FParams.size() ? FParams[i].get() : nullptr;
  }
  uint32_t GetParamCount() const { return static_cast<uint32_t>(FParams.size()); }
  void Assign(const TPSParametersDecl& other);
  bool Same(const TPSParametersDecl* other) const;

  // The number of the parameter of that upper-case name and hash, or InvalidVal.
  uint32_t ParamByName(uint32_t hash, const tbtString& upper) const;

  std::vector<std::unique_ptr<TPSParameterDecl>> FParams;
  TPSType* FResult = nullptr;
  TPSNameListIndex FParamIndex;  // of FParams
};

// The mode string of a signature: result flag, then 1 (var/out) or 0 (in) per parameter.
tbtString DeclToBits(const TPSParametersDecl& decl);

// A host procedure registered by its header.
class TPSRegProc {
 public:
  void SetName(std::string_view name);

  int32_t FNameHash = 0;
  tbtString FName;  // the name under which the module imports it
  TPSParametersDecl FDecl;
  bool FExportName = false;
  tbtString FImportDecl;  // mode string
  tbtString FOrgName;
};

// ---------------------------------------------------------------------------------------
// Attributes

class TPSAttributeTypeField {
 public:
  void SetFieldOrgName(std::string_view name);

  TPSAttributeType* FOwner = nullptr;
  tbtString FFieldOrgName;
  tbtString FFieldName;
  int32_t FFieldNameHash = 0;
  TPSType* FFieldType = nullptr;
  bool FHidden = false;
};

class TPSAttribute;
class TPSProcedure;

class TPSAttributeType : public TPSType {
 public:
  TPSAttributeTypeField* AddField();
  uint32_t FieldCount() const { return static_cast<uint32_t>(FFields.size()); }
  TPSAttributeTypeField* Fields(uint32_t i) const { return i < FFields.size() ? FFields[i].get() : nullptr; }

  std::vector<std::unique_ptr<TPSAttributeTypeField>> FFields;
  // Optional host checks of a procedure or type carrying the attribute; false fails it.
  std::function<bool(TPSPascalCompiler&, TPSAttribute&, TPSProcedure&)> FAAProc;
  std::function<bool(TPSPascalCompiler&, TPSAttribute&, TPSType&)> FAAType;
};

class TPSAttribute {
 public:
  explicit TPSAttribute(TPSAttributeType* type) : FAttribType(type) {}
  uint32_t Count() const { return static_cast<uint32_t>(FValues.size()); }
  TIfRVariant* AddValue(TPSType* type);

  TPSAttributeType* FAttribType;
  std::vector<std::unique_ptr<TIfRVariant>> FValues;
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareRow = 0;
  uint32_t FDeclareCol = 0;
};

class TPSAttributes {
 public:
  uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
  TPSAttribute* Items(uint32_t i) const { return i < FItems.size() ? FItems[i].get() : nullptr; }
  TPSAttribute* Add(TPSAttributeType* type);
  TPSAttribute* FindAttribute(std::string_view name) const;
  // Moves every attribute of from onto this list (walking from its last item to its first).
  void TakeOver(TPSAttributes& from);

  std::vector<std::unique_ptr<TPSAttribute>> FItems;
};

// ---------------------------------------------------------------------------------------
// Procedures

class TPSProcedure {
 public:
  TPSProcedure();
  virtual ~TPSProcedure();
  TPSProcedure(const TPSProcedure&) = delete;
  TPSProcedure& operator=(const TPSProcedure&) = delete;

  std::unique_ptr<TPSAttributes> FAttributes;
};

// A procedure written in the script, the main block included.
class TPSInternalProcedure : public TPSProcedure {
 public:
  void SetName(std::string_view name);
  // Appends to the bytecode.
  void AddByte(uint8_t b) { FData.push_back(static_cast<char>(b)); }
  void AddU32(uint32_t v);

  bool FForwarded = false;
  tbtString FData;  // bytecode
  int32_t FNameHash = 0;
  tbtString FName;
  TPSParametersDecl FDecl;
  std::vector<std::unique_ptr<TPSProcVar>> FProcVars;
  bool FUsed = false;
  uint32_t FOutputDeclPosition = 0;
  bool FResultUsed = false;
  std::vector<tbtString> FLabels;  // code offset (4 bytes), hash (4 bytes), upper-case name
  std::vector<tbtString> FGotos;   // position after the jump's offset (4), label index (4)
  // The first local (named; temporaries have no name) or label of that upper-case name and
  // hash, or InvalidVal.
  uint32_t LocalByName(uint32_t hash, const tbtString& upper) const;
  uint32_t LabelByName(uint32_t hash, const tbtString& upper) const;
  TPSNameListIndex FVarIndex, FLabelIndex;  // of FProcVars, FLabels
  uint32_t FDeclareRow = 0;
  uint32_t FDeclarePos = InvalidVal;
  uint32_t FDeclareCol = 0;
  tbtString FOriginalName;
};

// A host procedure the script refers to.
class TPSExternalProcedure : public TPSProcedure {
 public:
  TPSRegProc* FRegProc = nullptr;  // not owned
};

// ---------------------------------------------------------------------------------------
// Value trees (built by the expression compiler, consumed by the code emitter)

enum TPSBinOperatorType : uint8_t {
  otAdd = 0, otSub, otMul, otDiv, otMod, otShl, otShr, otAnd, otOr, otXor, otAs, otIntDiv,
  otGreaterEqual, otLessEqual, otGreater, otLess, otEqual, otNotEqual, otIs, otIn,
};
enum TPSUnOperatorType : uint8_t { otNot = 0, otMinus = 1, otCast = 2 };

// The class of a value node, kept in the node so that the expression compiler and the
// emitter can tell nodes apart without a dynamic cast.
enum TPSValueKind : uint8_t {
  vkValue = 0, vkGlobalVar, vkLocalVar, vkAllocatedStackVar, vkParamVar, vkData, vkReplace, vkUnValueOp,
  vkBinValueOp, vkNil, vkProcPtr, vkProcNo, vkProcVal, vkArray, vkResultField,
};

class TPSValue {
 public:
  virtual ~TPSValue() = default;
  void SetParserPos(const TPSPascalParser& p);
  bool IsVar() const { return FKind >= vkGlobalVar && FKind <= vkParamVar; }
  bool IsProc() const { return FKind == vkProcNo || FKind == vkProcVal; }

  TPSValueKind FKind = vkValue;

  uint32_t FPos = 0;
  uint32_t FRow = 0;
  uint32_t FCol = 0;
};

class TPSSubItem {
 public:
  virtual ~TPSSubItem() = default;
  TPSType* FType = nullptr;  // the type after selection
  bool FIsNumber = false;    // a TPSSubNumber (else a TPSSubValue)
};

class TPSSubNumber : public TPSSubItem {
 public:
  TPSSubNumber() { FIsNumber = true; }
  uint32_t FSubNo = 0;
};

class TPSSubValue : public TPSSubItem {
 public:
  std::unique_ptr<TPSValue> FSubNo;
};

class TPSValueVar : public TPSValue {
 public:
  std::vector<std::unique_ptr<TPSSubItem>> FRecItems;
};

class TPSValueGlobalVar : public TPSValueVar {
 public:
  TPSValueGlobalVar() { FKind = vkGlobalVar; }
  uint32_t FAddress = 0;
};

class TPSValueLocalVar : public TPSValueVar {
 public:
  TPSValueLocalVar() { FKind = vkLocalVar; }
  int32_t FLocalVarNo = 0;
};

class TPSValueParamVar : public TPSValueVar {
 public:
  TPSValueParamVar() { FKind = vkParamVar; }
  int32_t FParamNo = 0;
};

// A temporary stack slot. With FProc set, destroying it frees the slot: the last local of
// FProc is removed and a pop instruction is appended to its code.
class TPSValueAllocatedStackVar : public TPSValueLocalVar {
 public:
  TPSValueAllocatedStackVar() { FKind = vkAllocatedStackVar; }
  ~TPSValueAllocatedStackVar() override;
  TPSInternalProcedure* FProc = nullptr;
};

class TPSValueData : public TPSValue {
 public:
  TPSValueData() { FKind = vkData; }
  ~TPSValueData() override;
  TIfRVariant* FData = nullptr;  // owned
};

class TPSValueReplace : public TPSValue {
 public:
  TPSValueReplace() { FKind = vkReplace; }
  ~TPSValueReplace() override;

  bool FPreWriteAllocated = false;
  bool FFreeOldValue = false;
  bool FFreeNewValue = true;
  TPSValue* FOldValue = nullptr;
  TPSValue* FNewValue = nullptr;
  int32_t FReplaceTimes = 1;
};

class TPSUnValueOp : public TPSValue {
 public:
  TPSUnValueOp() { FKind = vkUnValueOp; }
  std::unique_ptr<TPSValue> FVal1;
  TPSUnOperatorType FOperator = otNot;
  TPSType* FType = nullptr;
};

class TPSBinValueOp : public TPSValue {
 public:
  TPSBinValueOp() { FKind = vkBinValueOp; }
  std::unique_ptr<TPSValue> FVal1;
  std::unique_ptr<TPSValue> FVal2;
  TPSBinOperatorType FOperator = otAdd;
  TPSType* FType = nullptr;
};

class TPSValueNil : public TPSValue {
 public:
  TPSValueNil() { FKind = vkNil; }
};

class TPSValueProcPtr : public TPSValue {
 public:
  TPSValueProcPtr() { FKind = vkProcPtr; }
  uint32_t FProcNo = 0;
};

class TPSParameter {
 public:
  std::unique_ptr<TPSValue> FValue;
  std::unique_ptr<TPSValue> FTempVar;
  TPSParameterMode FParamMode = pmIn;
  TPSType* FExpectedType = nullptr;
};

class TPSParameters {
 public:
  TPSParameter* Add();
  uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
  TPSParameter* Item(uint32_t i) const { return i < FItems.size() ? FItems[i].get() : nullptr; }

  std::vector<std::unique_ptr<TPSParameter>> FItems;
};

class TPSValueProc : public TPSValue {
 public:
  std::unique_ptr<TPSValue> FSelfPtr;
  std::unique_ptr<TPSParameters> FParameters;
  TPSType* FResultType = nullptr;
};

class TPSValueProcNo : public TPSValueProc {
 public:
  TPSValueProcNo() { FKind = vkProcNo; }
  uint32_t FProcNo = 0;
};

class TPSValueProcVal : public TPSValueProc {
 public:
  TPSValueProcVal() { FKind = vkProcVal; }
  std::unique_ptr<TPSValue> FProcNo;
};

class TPSValueArray : public TPSValue {
 public:
  TPSValueArray() { FKind = vkArray; }
  std::vector<std::unique_ptr<TPSValue>> FItems;
};

// Fields and elements selected from a function's result (`Mk(3).a`, `F(x).items[i]`). The
// call runs when the value is prepared (PreWriteOutRec), into a temporary that lives as long
// as the prepared value, never while the expression is being read.
class TPSValueResultField : public TPSValue {
 public:
  TPSValueResultField() { FKind = vkResultField; }
  std::unique_ptr<TPSValue> FCall;
  std::vector<std::unique_ptr<TPSSubItem>> FRecItems;
  // While prepared with a second temporary for the selection, the whole result below it.
  std::unique_ptr<TPSValue> FHeld;
};

// ---------------------------------------------------------------------------------------
// Block contexts

enum TPSSubOptType : uint8_t {
  tMainBegin = 0, tProcBegin, tSubBegin, tOneLiner, tifOneliner, tRepeat, tTry, tTryEnd,
};

class TPSBlockInfo {
 public:
  explicit TPSBlockInfo(TPSBlockInfo* owner);
  void Clear() { FWithList.clear(); }

  TPSBlockInfo* FOwner;
  std::vector<std::unique_ptr<TPSValue>> FWithList;
  uint32_t FProcNo = InvalidVal;
  TPSInternalProcedure* FProc = nullptr;
  TPSSubOptType FSubType = tMainBegin;
};

// ---------------------------------------------------------------------------------------
// Messages

enum TPSPascalCompilerErrorType : uint8_t {
  ecUnknownIdentifier = 0, ecIdentifierExpected, ecCommentError, ecStringError, ecCharError,
  ecSyntaxError, ecUnexpectedEndOfFile, ecSemicolonExpected, ecBeginExpected, ecPeriodExpected,
  ecDuplicateIdentifier, ecColonExpected, ecUnknownType, ecCloseRoundExpected, ecTypeMismatch,
  ecInternalError, ecAssignmentExpected, ecThenExpected, ecDoExpected, ecNoResult,
  ecOpenRoundExpected, ecCommaExpected, ecToExpected, ecIsExpected, ecOfExpected,
  ecCloseBlockExpected, ecVariableExpected, ecStringExpected, ecEndExpected, ecUnSetLabel,
  ecNotInLoop, ecInvalidJump, ecOpenBlockExpected, ecWriteOnlyProperty, ecReadOnlyProperty,
  ecClassTypeExpected, ecCustomError, ecDivideByZero, ecMathError, ecUnsatisfiedForward,
  ecForwardParameterMismatch, ecInvalidnumberOfParameters, ecUnClosedAttributes,
};

enum TPSPascalCompilerWarningType : uint8_t {
  ewCalculationAlwaysEvaluatesTo = 0, ewIsNotNeeded, ewAbstractClass, ewCustomWarning,
};

enum TPSPascalCompilerHintType : uint8_t {
  ehVariableNotUsed = 0, ehFunctionNotUsed, ehCustomHint,
};

class TPSPascalCompilerMessage {
 public:
  virtual ~TPSPascalCompilerMessage() = default;

  virtual tbtString ErrorType() const = 0;
  // "[Error] (3:5): Unknown identifier 'x'"
  virtual tbtString MessageToString() const;
  virtual tbtString ShortMessageToString() const = 0;

  void SetParserPos(const TPSPascalParser& p);
  void SetCustomPos(uint32_t pos, uint32_t row, uint32_t col);

  const tbtString& ModuleName() const { return FModuleName; }
  const tbtString& Param() const { return FParam; }
  uint32_t Pos() const { return FPosition; }
  uint32_t Row() const { return FRow; }
  uint32_t Col() const { return FCol; }

  uint32_t FRow = 0;
  uint32_t FCol = 0;
  tbtString FModuleName;
  tbtString FParam;
  uint32_t FPosition = 0;
};

class TPSPascalCompilerError : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerError(uint8_t kind) : FError(kind) {}
  tbtString ErrorType() const override { return "Error"; }
  tbtString ShortMessageToString() const override;
  // The kind is kept as a byte so that values outside the enumeration print "Unknown error".
  uint8_t FError;
};

class TPSPascalCompilerWarning : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerWarning(uint8_t kind) : FWarning(kind) {}
  tbtString ErrorType() const override { return "Warning"; }
  tbtString ShortMessageToString() const override;
  uint8_t FWarning;
};

class TPSPascalCompilerHint : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerHint(uint8_t kind) : FHint(kind) {}
  tbtString ErrorType() const override { return "Hint"; }
  tbtString ShortMessageToString() const override;
  uint8_t FHint;
};

// ---------------------------------------------------------------------------------------
// Type compatibility and constant folding

// Type groups by base type code. Enumerations (Boolean included) are not integer types.
bool IsIntType(uint8_t bt);            // btU8 .. btS32, btS64
bool IsRealType(uint8_t bt);           // btSingle, btDouble, btExtended, btCurrency
bool IsIntRealType(uint8_t bt);        // integer or real
bool IsCharType(uint8_t bt);           // btChar, btWideChar
bool IsStringType(uint8_t bt);         // btString, btWideString, btUnicodeString
bool IsStringOrCharType(uint8_t bt);
bool IsVariantType(uint8_t bt);        // btVariant, btNotificationVariant

// Readers of a constant as a number or text. Each clears ok when the constant's base type is
// not accepted (and leaves it untouched otherwise); the result is then 0 or empty.
uint32_t GetUInt(const TIfRVariant& v, bool& ok);
int32_t GetInt(const TIfRVariant& v, bool& ok);
int64_t GetInt64(const TIfRVariant& v, bool& ok);
long double GetReal(const TIfRVariant& v, bool& ok);
tbtString GetString(const TIfRVariant& v, bool& ok);  // 8-bit
std::u16string GetWideString(const TIfRVariant& v, bool& ok);
std::u16string GetUnicodeString(const TIfRVariant& v, bool& ok);

// Kinds of names that IsDuplicate checks (combine with |).
enum TPSDuplicateCheck : uint8_t { dcTypes = 1, dcProcs = 2, dcVars = 4, dcConsts = 8 };

// ---------------------------------------------------------------------------------------
// The compiler

enum TCompilerState : uint8_t {
  csStart = 0, csProgram, csUnit, csUses, csInterface, csInterfaceUses, csImplementation,
};

enum TPSVariableType : uint8_t { ivtGlobal = 0, ivtParam = 1, ivtVariable = 2 };

class TPSPascalCompiler {
 public:
  // Hooks (each may be unset).
  using TPSOnUses = std::function<bool(TPSPascalCompiler& sender, const tbtString& name)>;
  using TPSOnExportCheck =
      std::function<bool(TPSPascalCompiler& sender, TPSInternalProcedure& proc, const tbtString& decl)>;
  using TPSOnExternalProc = std::function<TPSRegProc*(TPSPascalCompiler& sender, TPSParametersDecl& decl,
                                                      const tbtString& name, const tbtString& text)>;
  using TPSOnUseRegProc = std::function<void(TPSPascalCompiler& sender, uint32_t position, const tbtString& name)>;
  using TPSOnUseVariable = std::function<void(TPSPascalCompiler& sender, TPSVariableType kind, int32_t number,
                                              uint32_t procNo, uint32_t position)>;
  using TPSOnNotify = std::function<bool(TPSPascalCompiler& sender)>;
  using TPSOnFunction = std::function<void(TPSPascalCompiler& sender, const tbtString& name, uint32_t position)>;

  TPSPascalCompiler();
  virtual ~TPSPascalCompiler();
  TPSPascalCompiler(const TPSPascalCompiler&) = delete;
  TPSPascalCompiler& operator=(const TPSPascalCompiler&) = delete;

  // Compiles 8-bit script text; false with the reasons in the messages.
  bool Compile(const tbtString& s);
  bool GetOutput(tbtString& s) const;
  bool GetDebugOutput(tbtString& s) const;
  // Drops the module, the debug text, the messages and the automatic free list.
  void Clear();

  // Messages ---------------------------------------------------------------------------
  TPSPascalCompilerMessage* MakeError(const tbtString& module, TPSPascalCompilerErrorType kind,
                                      const tbtString& param);
  TPSPascalCompilerMessage* MakeWarning(const tbtString& module, TPSPascalCompilerWarningType kind,
                                        const tbtString& param);
  TPSPascalCompilerMessage* MakeHint(const tbtString& module, TPSPascalCompilerHintType kind,
                                     const tbtString& param);
  uint32_t GetMsgCount() const { return static_cast<uint32_t>(FMessages.size()); }
  TPSPascalCompilerMessage* GetMsg(uint32_t i) const {
    return i < FMessages.size() ? FMessages[i].get() : nullptr;
  }

  // Registration (only while a compile is in progress) ---------------------------------
  TPSType* AddType(const tbtString& name, uint8_t baseType);
  TPSType* AddTypeS(const tbtString& name, const tbtString& decl);
  TPSType* AddTypeCopy(const tbtString& name, TPSType* type);
  TPSType* AddTypeCopyN(const tbtString& name, const tbtString& typeName);
  TPSConstant* AddConstant(const tbtString& name, TPSType* type);
  TPSConstant* AddConstantN(const tbtString& name, const tbtString& typeName);
  TPSVar* AddVariable(const tbtString& name, TPSType* type);
  TPSVar* AddVariableN(const tbtString& name, const tbtString& typeName);
  TPSVar* AddUsedVariable(const tbtString& name, TPSType* type);
  TPSVar* AddUsedVariableN(const tbtString& name, const tbtString& typeName);
  TPSVar* AddUsedPtrVariable(const tbtString& name, TPSType* type);
  TPSVar* AddUsedPtrVariableN(const tbtString& name, const tbtString& typeName);
  TPSRegProc* AddFunction(const tbtString& header);
  TPSRegProc* AddNativeFunction(const tbtString& header);
  TPSParametersDecl* UseExternalProc(const tbtString& name);
  TPSConstant* GetConstant(const tbtString& name) const;
  uint32_t AddUsedFunction2();
  TPSAttributeType* AddAttributeType();
  TPSAttributeType* FindAttributeType(const tbtString& name) const;
  // Interface placeholder: a TPSInterfaceType of that name remembering its identifier.
  TPSInterface* AddInterface(TPSInterface* inheritedFrom, const tbtString& guid, const tbtString& name);
  TPSInterface* FindInterface(const tbtString& name) const;

  // Hands an object to the compiler; it is freed at the next Clear.
  template <typename T>
  T* AddToFreeList(std::unique_ptr<T> object) {
    T* raw = object.get();
    FAutoFreeList.push_back(std::shared_ptr<void>(std::move(object)));
    return raw;
  }

  uint32_t GetTypeCount() const;
  TPSType* GetType(uint32_t i) const;
  uint32_t GetVarCount() const;
  TPSVar* GetVar(uint32_t i) const;
  uint32_t GetProcCount() const;
  TPSProcedure* GetProc(uint32_t i) const;
  uint32_t GetConstCount() const;
  TPSConstant* GetConst(uint32_t i) const;
  uint32_t GetRegProcCount() const;
  TPSRegProc* GetRegProc(uint32_t i) const;

  // Lookups and the use rule -----------------------------------------------------------
  TPSType* FindType(const tbtString& name) const;
  static TPSType* GetTypeCopyLink(TPSType* type);
  TPSType* FindBaseType(uint8_t baseType);
  // Marks a type (and what it depends on) used and gives it its final type number.
  TPSType* at2ut(TPSType* type);
  // Index of the procedure of that name; enters a registered host procedure into the
  // procedure list on first use. InvalidVal when there is none.
  uint32_t FindProc(const tbtString& name);
  bool IsBoolean(TPSType* type) const;
  bool CheckCompatProc(TPSType* type, uint32_t procNo) const;
  bool IsCompiling() const { return FCompiling; }

  // The compiler's own tokenizer (its position is the default position of messages).
  TPSPascalParser& Parser() { return FParser; }

  // Settings ---------------------------------------------------------------------------
  bool FAllowDuplicateRegister = true;
  bool FUtf8Decode = false;
  bool FAllowNoBegin = false;
  bool FAllowNoEnd = false;
  bool FAllowUnit = false;
  bool FBooleanShortCircuit = false;
  TPSPasToken FAttributesOpenTokenID = CSTI_OpenBlock;
  TPSPasToken FAttributesCloseTokenID = CSTI_CloseBlock;

  TPSOnUses OnUses;
  TPSOnExportCheck OnExportCheck;
  TPSOnExternalProc OnExternalProc;
  TPSOnUseRegProc OnUseRegProc;
  TPSOnUseVariable OnUseVariable;
  TPSOnNotify OnBeforeOutput;
  std::function<void(TPSPascalCompiler& sender)> OnBeforeCleanup;
  TPSOnFunction OnFunctionStart;
  TPSOnFunction OnFunctionEnd;

  // Compile-time state used by the declaration and statement parts --------------------
  TPSType* FDefaultBoolType = nullptr;
  TPSType* FAnyString = nullptr;
  TPSType* FAnyMethod = nullptr;
  std::unique_ptr<TPSBlockInfo> FGlobalBlock;  // context of the main block
  bool FIsUnit = false;
  tbtString FUnitName;
  bool FParserHadError = false;
  int32_t FWithCount = 0;
  int32_t FTryCount = 0;
  int32_t FExceptFinallyCount = 0;
  uint32_t FCurrUsedTypeNo = 0;

  // Reads a type of the type grammar from p under an optional name (empty: anonymous).
  // Problems are recorded as messages only when p is the compiler's own tokenizer, except
  // those of set types and static array bounds, which are always recorded. Null on failure.
  TPSType* ReadType(const tbtString& name, TPSPascalParser& p);
  // Reads a constant expression from p; null after an error (always recorded as a message).
  std::unique_ptr<TIfRVariant> ReadConstant(TPSPascalParser& p, TPSPasToken stopOn);
  std::unique_ptr<TIfRVariant> ReadInteger(const tbtString& text);
  // Type compatibility and constant folding -------------------------------------------
  // Applies a binary operator to two constants; the result replaces left (its type may
  // change). useUsedTypes is set when folding expressions: new types then go through at2ut.
  // False after a message (ecTypeMismatch, ecDivideByZero, ...) at the current token.
  bool PreCalc(bool useUsedTypes, TIfRVariant& left, const TIfRVariant& right, TPSBinOperatorType op);
  // Applies not, unary minus or a cast (to castType) to a constant in place, with the rules of
  // expression folding (not flips a Boolean). False after ecTypeMismatch.
  bool EvalUnaryConst(TIfRVariant& value, TPSUnOperatorType op, TPSType* castType);
  // Folds a value tree bottom-up: every binary, unary and cast node whose operands are
  // constants is replaced by a TPSValueData. False after a message; the tree is then to be
  // discarded by the caller.
  bool TryEvalConst(std::unique_ptr<TPSValue>& tree);
  // Whether a value of type src may be assigned (cast false) or cast (cast true) to dest.
  bool IsCompatibleType(TPSType* dest, TPSType* src, bool cast) const;
  // Whether an upper-case name clashes with "RESULT" or an entry of the lists named in kinds.
  bool IsDuplicate(const tbtString& upperName, uint8_t kinds) const;
  // Replace a constant's value (the old one is dropped).
  void ConvertToBoolean(TIfRVariant& value, bool useUsedTypes, bool b);
  void ConvertToString(TIfRVariant& value, const tbtString& text);
  void ConvertToUnicodeString(TIfRVariant& value, const std::u16string& text);
  // To the real type realType (btSingle, btDouble, btExtended or btCurrency).
  void ConvertToFloat(TIfRVariant& value, bool useUsedTypes, TPSType* realType);
  // Literal readers: a real literal (btExtended), and the run of string and character literals
  // at the compiler's current token (btChar, btString, btWideChar or btUnicodeString; the
  // tokenizer is left after the run). ReadString is null after ecSyntaxError.
  std::unique_ptr<TIfRVariant> ReadReal(const tbtString& text);
  std::unique_ptr<TIfRVariant> ReadString() { return ReadString(FParser); }
  std::unique_ptr<TIfRVariant> ReadString(TPSPascalParser& p);

  // Compiles a statement block (the main block and procedure bodies).
  bool ProcessSub(TPSBlockInfo& block);
  // Resolves the labels and jumps of a procedure after its body.
  bool ProcessLabelForwards(TPSInternalProcedure& proc);

  // Statements and debug data ----------------------------------------------------------
  // Debug-position hooks (unset: every position is recorded). OnWriteLine2 also learns
  // whether the position is a procedure's exit; returning false skips the record.
  std::function<bool(TPSPascalCompiler& sender, uint32_t position)> OnWriteLine;
  std::function<bool(TPSPascalCompiler& sender, uint32_t position, bool procExit)> OnWriteLine2;
  // The names of a script procedure's result and parameters, then of its locals (called at
  // the begin of its body, before the body is compiled).
  void Debug_WriteParams(uint32_t procNo, const TPSInternalProcedure& proc);
  // Marks the current token's source position for the next instruction of the block's
  // procedure (asking the hooks first).
  void Debug_WriteLine(const TPSBlockInfo& block);
  void Debug_WriteLine2(const TPSBlockInfo& block, bool procExit);
  void Debug_SavePosition(uint32_t procNo, const TPSInternalProcedure& proc);

  // What a break or continue leaves on its way out of the innermost loop, outermost first:
  // stack slots of a with statement, the two temporaries of a case statement, or a part of a
  // try statement (Count is then its cm_poexh sub-code).
  struct TPSJumpScope {
    enum Kind : uint8_t { jsSlots, jsCase, jsTryPart } FKind;
    uint32_t FCount;
  };
  // Of the innermost loop (null outside loops): positions just after the offset field of
  // each break and continue jump, the open scopes, and the jumps whose sequence already pops
  // everything itself (a case statement leaves them alone).
  std::vector<uint32_t>* FBreakOffsets = nullptr;
  std::vector<uint32_t>* FContinueOffsets = nullptr;
  std::vector<TPSJumpScope>* FJumpScopes = nullptr;
  std::vector<uint32_t>* FCompleteJumps = nullptr;
  // Code ranges of the loop, case, with and try blocks of the procedure being compiled; no
  // goto from outside may enter one.
  std::vector<std::pair<uint32_t, uint32_t>> FClosedBlocks;
  int FStatementNesting = 0;
  friend class PSStatementCompiler;

  // Expressions, code emission, assignments and calls ---------------------------------
  // Trees are owned through TPSValuePtr slots. The emitting routines take the slot, so that a
  // value that is no direct operand can be replaced by its prepared form (a TPSValueReplace
  // around a temporary) and put back by AfterWriteOutRec. Every routine that fails has added
  // its message; a null or false result then abandons the statement.
  using TPSValuePtr = std::unique_ptr<TPSValue>;
  // Reads one expression (with its selectors) and folds its constant parts.
  TPSValuePtr calc(TPSBlockInfo& block, TPSPasToken endOn);
  // Resolves the identifier at the current token; mode 1 accepts variables only.
  TPSValuePtr GetIdentifier(TPSBlockInfo& block, int mode);
  TPSType* GetTypeNo(TPSBlockInfo& block, const TPSValue* value);
  TPSType* GetResultType(TPSBlockInfo& block, TPSValue* left, TPSValue* right, TPSBinOperatorType op);
  bool IsVarInCompatible(TPSType* a, TPSType* b);
  // A new temporary of that type (Cm_Pt), released when the node is destroyed.
  TPSValuePtr AllocStackReg(TPSBlockInfo& block, TPSType* type);
  // A pointer temporary that selectors and GetTypeNo see as a value of type.
  TPSValuePtr AllocPointer(TPSBlockInfo& block, TPSType* type);
  bool PreWriteOutRec(TPSBlockInfo& block, TPSValuePtr& value, TPSType* expected);
  bool WriteOutRec(TPSBlockInfo& block, const TPSValue* value, bool allowData);
  void AfterWriteOutRec(TPSValuePtr& value);
  // Emits dest := source.
  bool WriteCalculation(TPSBlockInfo& block, TPSValuePtr& source, TPSValuePtr& dest);
  bool DoBinCalc(TPSBlockInfo& block, TPSBinValueOp& node, TPSValuePtr& dest);
  bool DoUnCalc(TPSBlockInfo& block, TPSUnValueOp& node, TPSValuePtr& dest);
  // Emits a call; with a destination its result is stored there.
  bool _ProcessFunction(TPSBlockInfo& block, TPSValueProc& call, TPSValuePtr* dest);
  bool MakeNil(TPSBlockInfo& block, uint32_t pos, uint32_t row, uint32_t col, TPSValuePtr& var);
  bool CheckCompatType(TPSBlockInfo& block, TPSValue* dest, TPSValue* source);
  bool SameReg(const TPSValue* a, const TPSValue* b) const;
  uint32_t GetAddress(const TPSValue* value) const;
  // The assignment or procedure-call statement at the current token.
  bool ProcessIdentifier(TPSBlockInfo& block);

 private:
  // Standard types, then standard procedures and constants, declared at the start of every
  // compile.
  void DefineStandardTypes();
  void DefineStandardProcedures();
  void CheckCompiling() const;
  void ParserError(TPSParserErrorKind kind);
  bool DoCompile();
  bool ProcessMainBlock();
  void MakeVarHints();
  bool MakeOutput();
  // The names of all procedures and global variables, at the end of the debug data.
  void Debug_WriteNames();
  void Cleanup();
  TPSType* AddTypeUnchecked(const tbtString& name, uint8_t baseType);
  // Whether an entry of the procedure list (script or host procedure) has that name.
  bool ProcNameExists(const tbtString& name) const;
  TPSType* ReadProceduralType(const tbtString& name, TPSPascalParser& p, bool record);
  TPSType* ReadArrayType(const tbtString& name, TPSPascalParser& p, bool record);
  TPSType* ReadRecordType(const tbtString& name, TPSPascalParser& p, bool record);
  TPSType* ReadEnumType(const tbtString& name, TPSPascalParser& p, bool record);
  TPSType* ReadSetType(const tbtString& name, TPSPascalParser& p);
  TPSType* OpenArrayType(TPSType* element);
  bool ParseHeader(const tbtString& header, bool full, TPSRegProc& rp, bool& hasName);
  // Reads an optional parameter list and, for a function, ": result type" into decl.
  bool ReadSignature(TPSPascalParser& p, bool isFunction, TPSParametersDecl& decl, bool hostTypes, bool record);
  TPSType* FinishType(TPSType* type, TPSPascalParser& p);
  // Expression reading and emission helpers.
  TPSValuePtr ReadExpression(TPSBlockInfo& block);
  TPSValuePtr ReadSimpleExpression(TPSBlockInfo& block);
  TPSValuePtr ReadTerm(TPSBlockInfo& block);
  TPSValuePtr ReadFactor(TPSBlockInfo& block);
  TPSValuePtr ReadFactorInner(TPSBlockInfo& block);
  TPSValuePtr MakeBinOp(TPSBlockInfo& block, TPSValuePtr left, TPSValuePtr right, TPSBinOperatorType op,
                        uint32_t pos, uint32_t row, uint32_t col);
  bool SelectorLoop(TPSBlockInfo& block, TPSValuePtr& value);
  bool CheckFurther(TPSBlockInfo& block, TPSValuePtr& value, bool implicitPeriod, bool& changed);
  std::vector<std::unique_ptr<TPSSubItem>>* SelectorItems(TPSValuePtr& value);
  bool CheckProcCall(TPSBlockInfo& block, TPSValuePtr& value, bool& changed);
  TPSValuePtr CheckClassType(TPSBlockInfo& block, TPSType* type, uint32_t pos, uint32_t row, uint32_t col);
  TPSValuePtr ReadProcParameters(TPSBlockInfo& block, uint32_t procNo, TPSValuePtr self);
  bool ReadParameters(TPSBlockInfo& block, bool property, TPSParameters& dest);
  bool ValidateParameters(TPSBlockInfo& block, TPSParameters& params, const TPSParametersDecl& decl);
  TPSType* GetParamType(TPSBlockInfo& block, int32_t paramNo);
  TPSValuePtr ReadArrayConstructor(TPSBlockInfo& block);
  TPSValuePtr ReadLiteralString();
  bool PrepareArray(TPSBlockInfo& block, TPSValuePtr& value, TPSType* expected);
  bool CheckOutreg(const TPSValue* expr, const TPSValue* dest, bool root) const;
  void UseVariable(TPSBlockInfo& block, TPSVariableType kind, int32_t number);
  uint32_t FExprDepth = 0;
  uint32_t FExprNodes = 0;
  // The export-check text of a procedure: result type name or "0", then " @T" / " !T".
  static tbtString ExportCheckDecl(const TPSParametersDecl& decl);

  // Constant expressions (constants.cpp) and declarations (declarations.cpp): nested helpers
  // with access to the lists.
  struct ConstReader;
  struct DeclReader;
  // Name lookups over the type, procedure, variable and constant lists, indexed by name hash
  // as the lists grow (entries are named before they join a list). The first (last false) or
  // last entry with that upper-case name and hash; null or InvalidVal when there is none.
  struct NameIndex;
  mutable std::shared_ptr<NameIndex> FNameIndex;  // shared_ptr: the type is private to types.cpp
  NameIndex& Index() const;
  TPSType* TypeByName(uint32_t hash, const tbtString& upper, bool last) const;
  uint32_t ProcByName(uint32_t hash, const tbtString& upper, bool last) const;
  TPSVar* VarByName(uint32_t hash, const tbtString& upper, bool last) const;
  uint32_t VarNoByName(uint32_t hash, const tbtString& upper, bool last) const;
  TPSConstant* ConstByName(uint32_t hash, const tbtString& upper, bool last) const;
  // The top-level declarations (uses, const, type, var, label, procedures): whether the
  // current token starts one that the state accepts, and reading it (updating the state).
  bool IsDeclarationStart(TCompilerState state) const;
  bool ProcessDeclaration(TCompilerState& state);

  TPSPascalParser FParser;
  int FTypeNesting = 0;
  tbtString FOutput;
  tbtString FDebugOutput;
  std::vector<std::unique_ptr<TPSPascalCompilerMessage>> FMessages;
  std::vector<std::shared_ptr<void>> FAutoFreeList;

  // Lists of one compile.
  bool FCompiling = false;
  std::vector<std::unique_ptr<TPSType>> FTypes;
  std::vector<std::unique_ptr<TPSProcedure>> FProcs;
  std::vector<std::unique_ptr<TPSConstant>> FConstants;
  std::vector<std::unique_ptr<TPSVar>> FVars;
  std::vector<std::unique_ptr<TPSRegProc>> FRegProcs;
  std::vector<std::unique_ptr<TPSAttributeType>> FAttributeTypes;
  std::vector<std::unique_ptr<TPSInterface>> FInterfaces;
};
