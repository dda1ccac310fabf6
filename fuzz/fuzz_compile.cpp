// Feeds arbitrary bytes to the compiler as script text (which also drives the tokenizer).
// With MELODRIFT_FUZZ_WRITE_SEEDS=DIR set, it writes a few scripts into DIR as a starting
// corpus and exits instead.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "uPSCompiler.h"

namespace {

// Seeds written out only when asked: an empty program, a program calling host routines with CRLF
// line breaks, each comment form, quoted, character, real and hexadecimal literals, declarations
// of every kind, a unit, and a text with a division by zero in a constant, an unclosed parenthesis
// and an attribute.
const char* const kSeeds[] = {
    "begin end.",
    "program test;\r\nvar \r\ni:integer;\r\nbegin\r\n  setPwd(getFolderPath);\r\n"
    "  listFiles(true,false,true,getPwd,'*.mp3',false);\r\n // showFiles;\r\n  shuffle;\r\n"
    "  for i:=0 to getFilesCount-1 do\r\n    play(getFile(i));\r\nend.",
    "program P; { comment } (* another *) // line\r\nbegin\r\nend.",
    "program P;\r\nbegin x := 'it''s' + #13#10 + #$41; y := 3.14e-2 + $FF; end.",
    "program P; var a: array of string; r: record x, y: Integer; end; begin end.",
    "const A = 1; B = A * 2 + 1 shl 3; S = 'abc' + #65 + 'd'; R = 1.5e3 / 7; H = $FFFFFFFF; C = Chr(Ord('A') + 1);\r\n"
    "type TCount = Integer; TE = (Red, Green, Blue); TS = set of TE; TA = array[1..B] of Byte;\r\n"
    "  TR = record a, b: TCount; s: string; n: record x: Double; end; end; TP = function(var x: TR): Boolean;\r\n"
    "var x, y: array of Integer; g: TA; e: TE;\r\nlabel L1, L2;\r\n"
    "procedure Fw(a: Integer; const s: string; out r: TR); forward;\r\n"
    "function F(a: TCount): Int64; var i: Byte; label Here; begin end;\r\n"
    "procedure Fw(a: Integer; const s: string; out r: TR); export; begin end;\r\nbegin end.",
    "unit U; interface uses A, B; procedure P; implementation procedure P; begin end; end.",
    "const D = 7 div 0; E = not True; F = 'a' < 'b'; G = (1 + 2; [Attr(1)] procedure Q; external 'x';",
};

// Accepts only the exact name SYSTEM; any other unit name is recorded as an unknown-identifier
// error and refused.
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
  // The copy keeps any zero bytes, though the tokenizer treats the text as ending at the first
  // one.
  if (compiler.Compile(std::string(reinterpret_cast<const char*>(data), size))) {
    tbtString module;
    // Output is asked for only after a successful compile, and the module is then discarded.
    compiler.GetOutput(module);
  }
  // Every message is turned into text, so the formatting of each error is exercised even when the
  // compile fails.
  for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i) (void)compiler.GetMsg(i)->MessageToString();
  return 0;
}
