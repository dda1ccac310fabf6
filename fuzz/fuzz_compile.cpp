// Feeds arbitrary bytes to the compiler as script text (which also drives the tokenizer).
// With MELODRIFT_FUZZ_WRITE_SEEDS=DIR set, it writes a few scripts into DIR as a starting
// corpus and exits instead.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "uPSCompiler.h"

namespace {

const char* const kSeeds[] = {
    "begin end.",
    "program test;\r\nvar \r\ni:integer;\r\nbegin\r\n  setPwd(getFolderPath);\r\n"
    "  listFiles(true,false,true,getPwd,'*.mp3',false);\r\n // showFiles;\r\n  shuffle;\r\n"
    "  for i:=0 to getFilesCount-1 do\r\n    play(getFile(i));\r\nend.",
    "program P; { comment } (* another *) // line\r\nbegin\r\nend.",
    "program P;\r\nbegin x := 'it''s' + #13#10 + #$41; y := 3.14e-2 + $FF; end.",
    "program P; var a: array of string; r: record x, y: Integer; end; begin end.",
};

bool Uses(TPSPascalCompiler& compiler, const tbtString& name) {
  if (name == "SYSTEM") return true;
  compiler.MakeError("", ecUnknownIdentifier, name);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeedsIfAsked("compile", {std::begin(kSeeds), std::end(kSeeds)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPSPascalCompiler compiler;
  compiler.OnUses = Uses;
  if (compiler.Compile(std::string(reinterpret_cast<const char*>(data), size))) {
    tbtString module;
    compiler.GetOutput(module);
  }
  for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i) (void)compiler.GetMsg(i)->MessageToString();
  return 0;
}
