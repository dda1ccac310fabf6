// The host-procedure table and the binding of a module's external procedures to it.
#include "uPSRuntime.h"

// Keeps the executor's host-procedure table and its list of special import handlers, and binds a
// module's external procedures to them. ImportProc binds a named procedure to the newest host
// entry with its name. It offers an unnamed one to the special handlers, newest first, until one
// accepts it. ClearFunctionList runs each entry's FreeProc, empties the table and registers the
// standard routines again.
TProcRec* TPSExec::RegisterFunctionName(std::string_view Name, TPSProcPtr ProcPtr, void* Ext1, void* Ext2) {
  auto p = std::make_unique<TProcRec>();
  // The stored name is cut to 255 characters and upper-cased, so only an upper-case Name passed to
  // ImportProc can match it.
  p->Name = FastUpperCase(Name.substr(0, 255));
  p->Hash = MakeHash(p->Name);
  p->ProcPtr = ProcPtr;
  p->Ext1 = Ext1;
  p->Ext2 = Ext2;
  FRegProcs.push_back(std::move(p));
  return FRegProcs.back().get();
}

void TPSExec::ReleaseRegProcs() {
  for (auto& p : FRegProcs)
    if (p->FreeProc) p->FreeProc(this, p.get());
  FRegProcs.clear();
}

void TPSExec::ClearFunctionList() {
  FAttributeTypes.clear();
  ReleaseRegProcs();
  RegisterStandardProcs();
}

void TPSExec::AddSpecialProcImport(const tbtString& FName, TPSOnSpecialProcImport P, void* Tag) {
  auto sp = std::make_unique<TSpecialProc>();
  sp->P = P;
  sp->Name = FName;
  sp->namehash = MakeHash(FName);
  sp->tag = Tag;
  FSpecialProcList.push_back(std::move(sp));
}

void* TPSExec::FindSpecialProcImport(TPSOnSpecialProcImport P) const {
  for (size_t i = FSpecialProcList.size(); i-- > 0;)
    if (FSpecialProcList[i]->P == P) return FSpecialProcList[i]->tag;
  return nullptr;
}

void TPSExec::ClearspecialProcImports() { FSpecialProcList.clear(); }

bool TPSExec::ImportProc(const tbtString& Name, TPSExternalProcRec* proc) {
  if (!Name.empty()) {
    // The newest registration of a name wins.
    const uint32_t hash = MakeHash(Name);
    for (size_t i = FRegProcs.size(); i-- > 0;) {
      const TProcRec& r = *FRegProcs[i];
      if (r.Hash == hash && r.Name == Name) {
        proc->FProcPtr = r.ProcPtr;
        proc->FExt1 = r.Ext1;
        proc->FExt2 = r.Ext2;
        return true;
      }
    }
    return false;
  }
  // The key is the declaration up to its first colon, or the whole declaration when it has none.
  const tbtString key = proc->FDecl.substr(0, proc->FDecl.find(':'));
  const uint32_t hash = MakeHash(key);
  for (size_t i = FSpecialProcList.size(); i-- > 0;) {
    const TSpecialProc& sp = *FSpecialProcList[i];
    // A handler with an empty name is tried for every key; a named one only for its own key, with
    // the hash compared first.
    if (!sp.Name.empty() && !(sp.namehash == hash && sp.Name == key)) continue;
    if (sp.P && sp.P(this, proc, sp.tag)) return true;
  }
  return false;
}
