// Attributes and procedure records of a loaded module, and the host-procedure table's
// entries. Part of the executor's public interface; include uPSRuntime.h.
#pragma once

#include "uPSRuntimeStack.h"

// ---------------------------------------------------------------------------------------
// Attributes

class TPSRuntimeAttribute {
 public:
  explicit TPSRuntimeAttribute(TPSExec* Owner) : FOwner(Owner) {}
  const tbtString& AttribType() const { return FAttribType; }
  uint32_t AttribTypeHash() const { return FAttribTypeHash; }
  uint32_t ValueCount() const { return FValues.Count(); }
  // Address of value i (the value, after the item's type reference); null when out of range.
  void* Value(uint32_t i) const;
  TPSTypeRec* ValueType(uint32_t i) const;
  // Pushes a fresh value of aType and returns its address.
  void* AddValue(const TPSTypeRec* aType);

  TPSExec* FOwner;
  tbtString FAttribType;
  uint32_t FAttribTypeHash = 0;
  TPSStack FValues;
  std::vector<std::unique_ptr<tbtString>> FPCharTexts;  // the texts PChar values point at
};

class TPSRuntimeAttributes {
 public:
  explicit TPSRuntimeAttributes(TPSExec* Owner) : FOwner(Owner) {}
  uint32_t Count() const { return static_cast<uint32_t>(FAttributes.size()); }
  TPSRuntimeAttribute* Items(uint32_t i) const { return i < FAttributes.size() ? FAttributes[i].get() : nullptr; }
  TPSRuntimeAttribute* Add();
  void Delete(uint32_t i);
  // The first attribute whose type name equals Name upper-cased; null when none.
  TPSRuntimeAttribute* FindAttribute(std::string_view Name) const;

  TPSExec* FOwner;
  std::vector<std::unique_ptr<TPSRuntimeAttribute>> FAttributes;
};

// ---------------------------------------------------------------------------------------
// Procedure records

class TPSProcRec {
 public:
  explicit TPSProcRec(TPSExec* Owner);
  virtual ~TPSProcRec();
  TPSProcRec(const TPSProcRec&) = delete;
  TPSProcRec& operator=(const TPSProcRec&) = delete;
  TPSRuntimeAttributes& Attributes() { return *FAttributes; }
  // Script procedure (TPSInternalProcRec) or host procedure (TPSExternalProcRec): a call
  // tells them apart on every execution, without a dynamic_cast.
  bool IsInternal() const { return FIsInternal; }

  std::unique_ptr<TPSRuntimeAttributes> FAttributes;

 protected:
  bool FIsInternal = false;
};

class TPSInternalProcRec : public TPSProcRec {
 public:
  explicit TPSInternalProcRec(TPSExec* Owner) : TPSProcRec(Owner) { FIsInternal = true; }
  const uint8_t* Data() const { return FData.data(); }
  uint32_t Length() const { return FLength; }

  std::vector<uint8_t> FData;  // the procedure's code
  uint32_t FLength = 0;
  uint32_t FExportNameHash = 0;
  tbtString FExportDecl;
  tbtString FExportName;
};

// Calls a host procedure: (executor, procedure record, global variables, value stack).
using TPSProcPtr = bool (*)(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
struct TProcRec;
using TPSFreeProc = void (*)(TPSExec* Caller, TProcRec* p);

class TPSExternalProcRec : public TPSProcRec {
 public:
  using TPSProcRec::TPSProcRec;

  tbtString FName;
  tbtString FDecl;
  TPSProcPtr FProcPtr = nullptr;
  void* FExt1 = nullptr;
  void* FExt2 = nullptr;
};

// Host-procedure table entry.
struct TProcRec {
  tbtString Name;  // upper case, at most 255 bytes
  uint32_t Hash = 0;
  TPSProcPtr ProcPtr = nullptr;
  TPSFreeProc FreeProc = nullptr;
  void* Ext1 = nullptr;
  void* Ext2 = nullptr;
};

// Binds an external procedure without a name (by its declaration prefix).
using TPSOnSpecialProcImport = bool (*)(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
struct TSpecialProc {
  TPSOnSpecialProcImport P = nullptr;
  uint32_t namehash = 0;
  tbtString Name;
  void* tag = nullptr;
};

struct TPSExportedVar {
  tbtString FName;
  uint32_t FNameHash = 0;
};
