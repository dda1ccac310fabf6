// The instructions compiled for representative assignments, operations and calls, as
// drift disasm lists them.
#include <gtest/gtest.h>

#include "run_drift.h"

namespace {

// The listing of procedure `procNo` of the compiled script.
std::string Listing(const std::string& script, int procNo = 0) {
  TempDir dir;
  const std::string module = dir.path() + "/out.ifps";
  const auto compiled = RunDrift({"compile", dir.Write("s.drift", script), "-o", module});
  EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  const auto dis = RunDrift({"disasm", module});
  EXPECT_EQ(dis.status, 0) << dis.err;
  const std::string head = "procedure " + std::to_string(procNo) + " ";
  const size_t at = dis.out.find(head);
  if (at == std::string::npos) return dis.out;
  const size_t start = dis.out.find('\n', at) + 1;
  const size_t end = dis.out.find("\n\n", start);
  return dis.out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

TEST(ExpressionCode, OperationsInPlaceOrThroughATemporary) {
  EXPECT_EQ(Listing("var x, y, i, j, k: Integer; b: Boolean; i64: Int64;\n"
                    "begin x := x + 1; x := 1 + x; i := j div k; b := x = y; b := x <> y; i64 := x + y; end."),
            "  0000  CM_CA     G0 += 1:S32#11\n"
            // the right operand reads the destination: computed in a temporary
            "  0016  Cm_Pt     S32#11\n"
            "  0021  CM_A      L0 := 1:S32#11\n"
            "  0036  CM_CA     L0 += G0\n"
            "  0048  CM_A      G0 := L0\n"
            "  0059  CM_PO\n"
            // div is written as the division operator
            "  0060  CM_A      G2 := G3\n"
            "  0071  CM_CA     G2 /= G4\n"
            "  0083  CM_CO     G5 := G0 = G1\n"
            "  0100  CM_CO     G5 := G0 <> G1\n"
            // computed at its own type, then widened by the assignment
            "  0117  Cm_Pt     S32#11\n"
            "  0122  CM_A      L0 := G0\n"
            "  0133  CM_CA     L0 += G1\n"
            "  0145  CM_A      G6 := L0\n"
            "  0156  CM_PO\n"
            "  0157  Cm_R\n");
}

TEST(ExpressionCode, SelectorsAndCalls) {
  const std::string script =
      "type TR = record f, g: Integer; end; TA = array of TR;\n"
      "var a: TA; i, y, u, v: Integer; s: AnsiString; c: Char;\n"
      "function F(p, q: Integer): Integer; begin Result := p - q; end;\n"
      "procedure P(var z: Integer); begin z := 0; end;\n"
      "begin a[i].f := 1; y := F(u, v); P(y); s[i] := c; end.";
  EXPECT_EQ(Listing(script),
            // two selectors: a pointer temporary walks down them
            "  0000  Cm_Pt     Pointer#0\n"
            "  0005  cm_sp     L0 -> G0\n"
            "  0016  Cm_Pt     U32#10\n"
            "  0021  CM_A      L1 := G1\n"
            "  0032  cm_sp     L0 -> L0[L1]\n"
            "  0047  CM_PO\n"
            "  0048  cm_sp     L0 -> L0[0]\n"
            "  0063  CM_A      L0 := 1:S32#11\n"
            "  0078  CM_PO\n"
            // actuals from the last to the first; the result straight into y
            "  0079  Cm_Pt     S32#11\n"
            "  0084  CM_A      L0 := G4\n"
            "  0095  Cm_Pt     S32#11\n"
            "  0100  CM_A      L1 := G3\n"
            "  0111  CM_PV     G2\n"
            "  0117  Cm_C      1 F\n"
            "  0122  CM_PO\n"
            "  0123  CM_PO\n"
            "  0124  CM_PO\n"
            // a var parameter is a pointer; a procedure has no result pointer
            "  0125  Cm_Pt     Pointer#0\n"
            "  0130  cm_sp     L0 -> G2\n"
            "  0141  Cm_C      2 P\n"
            "  0146  CM_PO\n"
            // a string character assignment calls StrSet(c, i, s)
            "  0147  Cm_Pt     Pointer#0\n"
            "  0152  cm_sp     L0 -> G5\n"
            "  0163  Cm_Pt     S32#11\n"
            "  0168  CM_A      L1 := G1\n"
            "  0179  Cm_Pt     Char#23\n"
            "  0184  CM_A      L2 := G6\n"
            "  0195  Cm_C      3 STRSET\n"
            "  0200  CM_PO\n"
            "  0201  CM_PO\n"
            "  0202  CM_PO\n"
            "  0203  Cm_R\n");
  EXPECT_EQ(Listing(script, 1),
            "  0000  CM_A      P0 := P1\n"
            "  0011  CM_CA     P0 -= P2\n"
            "  0023  Cm_R\n");
}

TEST(ExpressionCode, ShortCircuitJumpsOverTheRightOperand) {
  // Without the option both operands are always computed (no jump); the compiler option is
  // not reachable from drift, so only the default is pinned here.
  EXPECT_EQ(Listing("var a, b, c: Boolean; begin a := b and c; end."),
            "  0000  CM_A      G0 := G1\n"
            "  0011  CM_CA     G0 and= G2\n"
            "  0023  Cm_R\n");
}

}  // namespace
