// Feeds arbitrary bytes to the module loader. With MELODRIFT_FUZZ_WRITE_SEEDS=DIR set, it
// writes the sample modules into DIR as a starting corpus and exits instead.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "ModuleAssembler.h"
#include "uPSRuntime.h"

namespace {

bool HostStub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
bool SpecialStub(TPSExec*, TPSExternalProcRec*, void*) { return true; }
bool UseStub(TPSExec*, const tbtString&, TPSRuntimeAttribute* a) { return a->ValueCount() < 3; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds = SampleModules();
  seeds.push_back(ManyProcsModule(20));
  WriteSeedsIfAsked("load", seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPSExec exec;
  for (size_t i = 0; i < kSampleHostProcCount; ++i) exec.RegisterFunctionName(kSampleHostProcs[i], HostStub, nullptr, nullptr);
  exec.AddSpecialProcImport("class", SpecialStub, nullptr);
  exec.RegisterAttributeType(UseStub, "VERSION");
  exec.FGlobalVars.SetMaxLength(size_t{16} << 20);  // keeps each run small; the checks are the same
  if (exec.LoadData(std::string(reinterpret_cast<const char*>(data), size))) {
    // Walk what was loaded: every global and attribute value must be readable as itself.
    for (uint32_t i = 0; i < exec.GetVarCount(); ++i) (void)TPSStack::ItemType(exec.GetVarNo(i))->RealSize();
    for (uint32_t i = 0; i < exec.GetTypeCount(); ++i) {
      TPSRuntimeAttributes& attrs = exec.GetTypeNo(i)->Attributes();
      for (uint32_t a = 0; a < attrs.Count(); ++a)
        for (uint32_t v = 0; v < attrs.Items(a)->ValueCount(); ++v) {
          TPSRuntimeAttribute* at = attrs.Items(a);
          try {
            (void)PSGetAnsiString(at->Value(v), at->ValueType(v));
          } catch (const EPSTypeMismatch&) {
          }
        }
    }
    exec.Cleanup();
  }
  return 0;
}
