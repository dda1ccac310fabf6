// The instruction table as compiler, decoder and executor use it: each operator of a script
// compiles to the CM_CA or CM_CO operator of the same meaning and computes the right value;
// decoding by the table walks compiled code exactly and stops safely on truncated code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScriptRunner.h"
#include "uPSBytecode.h"
#include "uPSRuntime.h"

namespace {

// Loads a module without binding its host procedures (only the code is looked at).
class TCodeOnlyExec : public TPSExec {
 public:
  bool ImportProc(const tbtString&, TPSExternalProcRec*) override { return true; }
};

uint8_t ConstantType(const TPSExec& x, uint32_t typeNo, uint32_t& setBytes) {
  TPSTypeRec* t = x.GetTypeNo(typeNo);
  if (!t) return 0xFF;
  if (t->FBaseType == btSet) setBytes = t->RealSize();
  return t->FBaseType;
}

// Every instruction of the main procedure, decoded by the table.
std::vector<TPSDecodedInstruction> MainCode(TCodeOnlyExec& x, const std::string& module) {
  std::vector<TPSDecodedInstruction> out;
  if (!x.LoadData(module)) {
    ADD_FAILURE() << "module does not load: " << PSErrorToString(x.ExEx, x.ExParam);
    return out;
  }
  auto* main = dynamic_cast<TPSInternalProcRec*>(x.GetProcNo(x.MainProcNo()));
  if (!main) {
    ADD_FAILURE() << "no main procedure";
    return out;
  }
  TPSByteReader r(std::span<const uint8_t>(main->Data(), main->Length()));
  while (!r.AtEnd()) {
    TPSDecodedInstruction d;
    const TPSDecodeResult res =
        PSDecodeInstruction(r, d, [&](uint32_t n, uint32_t& setBytes) { return ConstantType(x, n, setBytes); });
    if (res != drOk) {
      ADD_FAILURE() << "undecodable instruction at " << d.Start << " (" << int{res} << ")";
      break;
    }
    EXPECT_EQ(d.End, r.Pos());
    out.push_back(d);
  }
  return out;
}

struct OperatorCase {
  const char* expr;      // over a = 7, b = 2 (Integer) and s = [7] (set of Byte)
  TPSOpcode opcode;      // the instruction that applies the operator
  const char* sub;       // the operator it carries, as the table names it
  const char* printed;   // what the script prints for the expression
};

// The compiler's operator enumeration and the bytecode's operator bytes are ordered
// differently; each operator must still reach the executor as itself.
const OperatorCase kOperators[] = {
    {"a + b", CM_CA, "+", "9"},          {"a - b", CM_CA, "-", "5"},
    {"a * b", CM_CA, "*", "14"},         {"a div b", CM_CA, "/", "3"},
    {"a mod b", CM_CA, "mod", "1"},      {"a shl b", CM_CA, "shl", "28"},
    {"a shr b", CM_CA, "shr", "1"},      {"a and b", CM_CA, "and", "2"},
    {"a or b", CM_CA, "or", "7"},        {"a xor b", CM_CA, "xor", "5"},
    {"a >= b", CM_CO, ">=", "True"},     {"a <= b", CM_CO, "<=", "False"},
    {"a > b", CM_CO, ">", "True"},       {"a < b", CM_CO, "<", "False"},
    {"a <> b", CM_CO, "<>", "True"},     {"a = b", CM_CO, "=", "False"},
    {"a in s", CM_CO, "in", "True"},     {"b in s", CM_CO, "in", "False"},
};

TEST(Bytecode, EachOperatorCompilesToItsOwnInstructionAndComputes) {
  for (const OperatorCase& c : kOperators) {
    SCOPED_TRACE(c.expr);
    const bool compare = c.opcode == CM_CO;
    const std::string script = std::string("var a, b, r: Integer; f: Boolean; s: set of Byte;\n") +
                               "begin a := 7; b := 2; s := [7];\n" + (compare ? "f := " : "r := ") + c.expr + ";\n" +
                               (compare ? "PrintB(f)" : "PrintI(r)") + "; end.";
    const auto res = scriptrunner::RunScript(script);
    ASSERT_TRUE(res.compiled) << res.Messages();
    EXPECT_EQ(res.Output(), std::string(c.printed) + "\n") << res.error;

    TCodeOnlyExec x;
    std::vector<std::string> subs;
    for (const TPSDecodedInstruction& d : MainCode(x, res.module)) {
      if (d.Info->Code == CM_CA) subs.push_back(PSCalcOpName(d.Fields[0].Param));
      if (d.Info->Code == CM_CO) subs.push_back(PSCompareOpName(d.Fields[0].Param));
    }
    EXPECT_EQ(subs, std::vector<std::string>{c.sub});
  }
}

// Operand fields carry their kind, and jumps lead inside the procedure: a script with loops,
// a try statement and record and array access decodes into whole instructions.
TEST(Bytecode, CompiledCodeDecodesIntoWholeInstructions) {
  const auto res = scriptrunner::RunScript(
      "type TR = record x: Integer; t: string; end;\n"
      "var i: Integer; r: TR; a: array of Integer; d: Double;\n"
      "begin SetLength(a, 3); d := 1.5;\n"
      "  for i := 0 to 2 do try a[i] := i; r.x := r.x + a[i]; finally r.t := r.t + 'z'; end;\n"
      "  while i > 0 do begin dec(i); if i = 1 then break; end;\n"
      "  PrintI(r.x); PrintS(r.t); end.");
  ASSERT_TRUE(res.compiled) << res.Messages();
  EXPECT_EQ(res.Output(), "3\nzzz\n");
  TCodeOnlyExec x;
  const auto code = MainCode(x, res.module);
  ASSERT_FALSE(code.empty());
  const size_t end = code.back().End;
  std::vector<uint8_t> kinds;
  size_t handlers = 0;
  for (const TPSDecodedInstruction& d : code) {
    for (size_t i = 0; i < d.Info->FieldCount(); ++i) {
      const TPSDecodedField& f = d.Fields[i];
      if (PSFieldIsOperand(f.Field)) kinds.push_back(f.Kind);
      if (f.Field == fdJump || f.Field == fdJumpEnd) {
        EXPECT_LE(f.Target, end) << d.Info->Name << " at " << d.Start;
      }
      if (f.Field == fdHandler) {
        ++handlers;
        EXPECT_NE(f.Handler[hfFinally], InvalidVal);
        EXPECT_EQ(f.Handler[hfExcept], InvalidVal);
        EXPECT_LE(f.Target + f.Handler[hfEnd], end);
      }
    }
  }
  EXPECT_EQ(handlers, 1u);
  for (uint8_t k : {okVariable, okConstant, okElement, okElementByVar})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << "operand kind " << int{k};
}

// Code cut anywhere decodes up to the cut and then fails as truncated, reading nothing beyond
// it (each cut is a heap copy of exactly that length, so the sanitizer build sees overreads).
TEST(Bytecode, TruncatedCodeFailsWithoutReadingPastTheEnd) {
  const auto res = scriptrunner::RunScript(
      "var s: string; w: WideString; d: Extended; st: set of Byte; c: Currency;\n"
      "begin s := 'abc'; w := 'de'; d := 2.5; st := [1, 9]; c := 1.25;\n"
      "  try s := s + 'x'; except s := ''; end; end.", {.run = false});
  ASSERT_TRUE(res.compiled) << res.Messages();
  TCodeOnlyExec x;
  const auto code = MainCode(x, res.module);
  ASSERT_FALSE(code.empty());
  auto* main = dynamic_cast<TPSInternalProcRec*>(x.GetProcNo(x.MainProcNo()));
  for (uint32_t cut = 0; cut < main->Length(); ++cut) {
    auto bytes = std::make_unique<uint8_t[]>(cut ? cut : 1);
    std::memcpy(bytes.get(), main->Data(), cut);
    TPSByteReader r(std::span<const uint8_t>(bytes.get(), cut));
    size_t whole = 0;
    TPSDecodeResult last = drOk;
    while (!r.AtEnd()) {
      TPSDecodedInstruction d;
      last = PSDecodeInstruction(r, d, [&](uint32_t n, uint32_t& setBytes) { return ConstantType(x, n, setBytes); });
      if (last != drOk) break;
      ++whole;
    }
    size_t expectWhole = 0;
    while (expectWhole < code.size() && code[expectWhole].End <= cut) ++expectWhole;
    EXPECT_EQ(whole, expectWhole) << "cut at " << cut;
    const bool atBoundary = expectWhole == 0 ? cut == 0 : code[expectWhole - 1].End == cut;
    EXPECT_EQ(last, atBoundary ? drOk : drTruncated) << "cut at " << cut;
  }
}

}  // namespace
