// Program structure and declarations: what compiles, every error with its position, the hints,
// the hooks, and what the declarations put into the module.
#include <gtest/gtest.h>

#include "ScriptRunner.h"
#include "compiler_fixture.h"

using namespace compiler_test;

namespace {

// "ok" or "failed", then the messages.
std::string Result(const std::string& script, TPSPascalCompiler* with = nullptr) {
  // When no compiler is passed, a fresh local one is used, so the script is compiled with no hooks
  // or flags set. A passed compiler keeps its hooks and flags from call to call, which the hook
  // tests rely on. An expected value of just "failed\n" therefore means the compile failed without
  // giving any message.
  TPSPascalCompiler own;
  TPSPascalCompiler& c = with ? *with : own;
  const bool ok = c.Compile(script);
  // Positions in the messages read (line:column), both counted from 1. For example, in "program P
  // begin end." the column is 11: "program P " is 10 characters, so BEGIN starts at 11.
  return std::string(ok ? "ok\n" : "failed\n") + Messages(c);
}

}  // namespace

// Each case compares the whole result text, so a second message or a changed column fails the
// case. The SYSTEM duplicate at (1:6) arises because SYSTEM is always the first unit handed to the
// uses hook, as UsesHookAndUnits shows, even when the script names no units.
TEST(CompilerDeclarations, ProgramStructure) {
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"begin end.", "ok\n"},
      {"program P; begin end.", "ok\n"},
      {"program P; uses A; begin end.", "ok\n"},  // no uses hook: any unit is accepted
      {"const A = 1; program P; begin end.", "failed\n[Error] (1:14): 'BEGIN' expected\n"},
      {"program; begin end.", "failed\n[Error] (1:8): Identifier expected\n"},
      {"program P begin end.", "failed\n[Error] (1:11): Semicolon (';') expected\n"},
      {"const A = 1;", "failed\n[Error] (1:13): Unexpected end of file\n"},
      {"uses System; begin end.", "failed\n[Error] (1:6): Duplicate identifier 'SYSTEM'\n"},
      {"uses A, B, a; begin end.", "failed\n[Error] (1:12): Duplicate identifier 'A'\n"},
      {"uses A B; begin end.", "failed\n[Error] (1:8): Semicolon (';') expected\n"},
      {"uses 1; begin end.", "failed\n[Error] (1:6): Identifier expected\n"},
      {"uses A; uses B; begin end.", "failed\n[Error] (1:9): 'BEGIN' expected\n"},
      {"const A = 1; uses B; begin end.", "failed\n[Error] (1:14): 'BEGIN' expected\n"},
      {"unit U; begin end.", "failed\n[Error] (1:1): 'BEGIN' expected\n"},
      {"var a: Integer; { open comment", "failed\n[Error] (1:17): Comment error\n"},
      {"begin end. anything after the period", "ok\n"},
  };
  for (const auto& t : cases) {
    // SCOPED_TRACE adds the script to any failure report, because the shared loop would otherwise
    // not say which case failed.
    SCOPED_TRACE(t.script);
    EXPECT_EQ(Result(t.script), t.expected);
  }
}

// The uses hook sees each unit name upper-cased, with SYSTEM first. Returning false fails the
// compile with no message. A thrown exception becomes an error at the unit name, using the
// exception text.
TEST(CompilerDeclarations, UsesHookAndUnits) {
  TPSPascalCompiler c;
  std::vector<tbtString> units;
  // The compiler c is reused for all three compiles, so units keeps collecting names; only the
  // first compile's list is checked.
  c.OnUses = [&](TPSPascalCompiler&, const tbtString& name) {
    units.push_back(name);
    // The exception text "no such unit" becomes the error text at (1:6), where the unit name
    // starts.
    if (name == "BAD") throw std::runtime_error("no such unit");
    // Returning false for MISSING makes the compile fail with no message, as the next check
    // expects.
    return name != "MISSING";
  };
  EXPECT_EQ(Result("uses Foo, bar; begin end.", &c), "ok\n");
  // "Foo" and "bar" arrive as FOO and BAR. SYSTEM comes before them even though the script does
  // not list it.
  EXPECT_EQ(units, (std::vector<tbtString>{"SYSTEM", "FOO", "BAR"}));
  EXPECT_EQ(Result("uses Missing; begin end.", &c), "failed\n");
  EXPECT_EQ(Result("uses Bad; begin end.", &c), "failed\n[Error] (1:6): no such unit\n");

  TPSPascalCompiler u;
  // Without FAllowUnit, "unit U;" is refused with 'BEGIN' expected at (1:1), as ProgramStructure
  // shows.
  u.FAllowUnit = true;
  EXPECT_EQ(Result("unit U; interface uses X; procedure P; implementation procedure P; begin end; end.", &u),
            "ok\n");
  // The error sits at (1:29), where the forward procedure's name P is declared: "unit U; interface
  // procedure " is 28 characters. The position is not that of "implementation", where the body is
  // missing.
  EXPECT_EQ(Result("unit U; interface procedure P; implementation end.", &u),
            "failed\n[Error] (1:29): Unsatisfied Forward P\n");
  TPSPascalCompiler noEnd;
  // FAllowNoEnd lets a script stop after its declarations, with no main block and no final period.
  noEnd.FAllowNoEnd = true;
  EXPECT_EQ(Result("var a: Integer;", &noEnd), "ok\n[Hint] (1:5): Variable 'A' never used\n");
}

// Variable names may shadow a type name ("var Integer: Byte" compiles). A type, enumeration member
// or label, however, may not reuse an existing name. Duplicate errors quote the spelling at the
// clashing place, while the unused-variable hints quote the upper-cased name.
TEST(CompilerDeclarations, TypesVariablesAndLabels) {
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"type TA = array[1..0] of Integer; begin end.", "ok\n"},
      {"type TA = array[5..3] of Integer; begin end.", "failed\n[Error] (1:23): Type mismatch\n"},
      {"type TA = array[1..'a'] of Integer; begin end.", "failed\n[Error] (1:23): Type mismatch\n"},
      {"type TA = array[0..$20000000] of Byte; begin end.", "failed\n[Error] (1:31): Type mismatch\n"},
      {"const N = 3; type TA = array[N - 1..N * 2] of Byte; begin end.", "ok\n"},
      {"type TA = array[1 2] of Byte; begin end.", "failed\n[Error] (1:19): period ('.') expected\n"},
      {"type TA = array[1..2 of Byte; begin end.", "failed\n[Error] (1:22): Closing square bracket (']') expected\n"},
      {"type TA = array Byte; begin end.", "failed\n[Error] (1:17): 'OF' expected\n"},
      {"type TA = array of Nothing; begin end.",
       "failed\n[Error] (1:20): Unknown type 'Nothing'\n"},  // one message, not a second for the array
      {"type R = record a: Integer end; begin end.", "failed\n[Error] (1:28): Semicolon (';') expected\n"},
      {"type R = record a: Integer; A: Byte; end; begin end.", "failed\n[Error] (1:29): Duplicate identifier 'A'\n"},
      {"type R = record a Integer; end; begin end.", "failed\n[Error] (1:19): colon (':') expected\n"},
      {"type R = record end; begin end.", "failed\n[Error] (1:17): Identifier expected\n"},
      {"type S = set of Integer; begin end.", "failed\n[Error] (1:17): Type mismatch\n"},
      {"type S = set Byte; begin end.", "failed\n[Error] (1:14): 'OF' expected\n"},
      {"type S = set of Nothing; begin end.", "failed\n[Error] (1:17): Unknown identifier 'Nothing'\n"},
      {"type E = (a, b, a); begin end.", "ok\n"},  // members are checked against types only
      {"type E = (a, Byte); begin end.", "failed\n[Error] (1:14): Duplicate identifier 'Byte'\n"},
      {"type E = (a, Result); begin end.", "failed\n[Error] (1:14): Duplicate identifier 'Result'\n"},
      {"type E = (a b); begin end.", "failed\n[Error] (1:13): Closing parenthesis expected\n"},
      {"type E = (); begin end.", "failed\n[Error] (1:11): Identifier expected\n"},
      {"type T = Nothing; begin end.", "failed\n[Error] (1:10): Unknown type 'Nothing'\n"},
      {"type T = 5; begin end.", "failed\n[Error] (1:10): Identifier expected\n"},
      {"type T Integer; begin end.", "failed\n[Error] (1:8): is ('=') expected\n"},
      {"type T = Integer begin end.", "failed\n[Error] (1:18): Semicolon (';') expected\n"},
      {"type Byte = Integer; begin end.", "failed\n[Error] (1:6): Duplicate identifier 'Byte'\n"},
      {"var v: Integer; type V = Byte; begin end.", "failed\n[Error] (1:22): Duplicate identifier 'V'\n"},
      {"type P = procedure(a: Integer; var b: string); F = function: Boolean; begin end.", "ok\n"},
      {"type P = procedure(a: Nothing); begin end.", "failed\n[Error] (1:23): Unknown identifier 'Nothing'\n"},
      {"type P = function(a: Integer); begin end.", "failed\n[Error] (1:30): colon (':') expected\n"},
      {"type [X] T = Integer; begin end.", "failed\n[Error] (1:7): Unknown identifier 'X'\n"},
      // Variables.
      {"var a, b: Integer; begin end.",
       "ok\n[Hint] (1:5): Variable 'A' never used\n[Hint] (1:5): Variable 'B' never used\n"},
      {"var a: Integer; a: string; begin end.", "failed\n[Error] (1:17): Duplicate identifier 'a'\n"},
      {"var a, A: Integer; begin end.", "failed\n[Error] (1:8): Duplicate identifier 'A'\n"},
      {"var Result: Integer; begin end.", "failed\n[Error] (1:5): Duplicate identifier 'Result'\n"},
      {"const c = 1; var C: Integer; begin end.", "failed\n[Error] (1:18): Duplicate identifier 'C'\n"},
      {"var Integer: Byte; begin end.", "ok\n[Hint] (1:5): Variable 'INTEGER' never used\n"},
      {"var a Integer; begin end.", "failed\n[Error] (1:7): colon (':') expected\n"},
      {"var a: Integer begin end.", "failed\n[Error] (1:16): Semicolon (';') expected\n"},
      {"var a,: Integer; begin end.", "failed\n[Error] (1:7): Identifier expected\n"},
      {"var a: Nothing; begin end.", "failed\n[Error] (1:8): Unknown type 'Nothing'\n"},
      // Labels.
      {"label L1, L2; begin L1: L2: end.", "ok\n"},
      {"label L1, L2; begin L1: end.", "failed\n[Error] (1:28): Label 'L2' not set\n"},
      {"label L1, l1; begin end.", "failed\n[Error] (1:11): Duplicate identifier 'L1'\n"},
      {"var v: Byte; label V; begin end.", "failed\n[Error] (1:20): Duplicate identifier 'V'\n"},
      {"label L1 L2; begin end.", "failed\n[Error] (1:10): comma (',') expected\n"},
      {"label ; begin end.", "failed\n[Error] (1:7): Identifier expected\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.script);
    // Same table-driven loop as in ProgramStructure. Each case builds a fresh compiler through
    // Result.
    EXPECT_EQ(Result(t.script), t.expected);
  }
}

// Routines take only var, label and a begin block: a nested const or procedure is refused with
// 'BEGIN' expected. Parameters, locals and labels share one name space with the routine's own name
// and with Result. A local may hide a global of the same name.
TEST(CompilerDeclarations, Procedures) {
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"procedure P; begin end; begin end.", "ok\n"},
      {"procedure P(); begin end; begin end.", "ok\n"},
      {"function F(a, b: Integer; const c: string; var d: Byte; out e: Double): Boolean; begin end; begin end.",
       "ok\n[Hint] (1:10): Variable 'Result' never used\n"},
      {"procedure P(a: array of Integer; r: record x: Byte; end); begin end; begin end.", "ok\n"},
      {"procedure P; var i: Integer; j, k: Byte; label L; begin L: end; begin end.",
       "ok\n[Hint] (1:18): Variable 'I' never used\n[Hint] (1:30): Variable 'J' never used\n"
       "[Hint] (1:30): Variable 'K' never used\n"},
      {"procedure P; export; begin end; begin end.", "ok\n"},
      {"procedure P; export begin end; begin end.", "failed\n[Error] (1:21): Semicolon (';') expected\n"},
      {"procedure P; const C = 1; begin end; begin end.", "failed\n[Error] (1:14): 'BEGIN' expected\n"},
      {"procedure P; procedure Q; begin end; begin end; begin end.", "failed\n[Error] (1:14): 'BEGIN' expected\n"},
      {"procedure P(P: Integer); begin end; begin end.", "failed\n[Error] (1:13): Duplicate identifier 'P'\n"},
      {"procedure P(Result: Integer); begin end; begin end.", "failed\n[Error] (1:13): Duplicate identifier 'Result'\n"},
      {"procedure P(a: Integer; A: Byte); begin end; begin end.", "failed\n[Error] (1:25): Duplicate identifier 'A'\n"},
      {"procedure P(a, a: Integer); begin end; begin end.", "failed\n[Error] (1:16): Duplicate identifier 'a'\n"},
      {"procedure P(a: Integer); var A: Byte; begin end; begin end.", "failed\n[Error] (1:30): Duplicate identifier 'A'\n"},
      {"procedure P; var P: Byte; begin end; begin end.", "failed\n[Error] (1:18): Duplicate identifier 'P'\n"},
      {"procedure P; label p; begin end; begin end.", "failed\n[Error] (1:20): Duplicate identifier 'P'\n"},
      {"var g: Integer; procedure P; var g: Byte; begin end; begin end.",
       "ok\n[Hint] (1:34): Variable 'G' never used\n[Hint] (1:5): Variable 'G' never used\n"},
      {"procedure P; begin end; procedure p; begin end; begin end.", "failed\n[Error] (1:35): Duplicate identifier 'P'\n"},
      {"var v: Byte; procedure V; begin end; begin end.",
       "failed\n[Error] (1:24): Duplicate identifier 'V'\n"},
      {"procedure Integer; begin end; begin end.", "failed\n[Error] (1:11): Duplicate identifier 'INTEGER'\n"},
      {"procedure; begin end.", "failed\n[Error] (1:10): Identifier expected\n"},
      {"procedure P(a Integer); begin end; begin end.", "failed\n[Error] (1:15): colon (':') expected\n"},
      {"procedure P(a: Integer b: Byte); begin end; begin end.", "failed\n[Error] (1:24): Semicolon (';') expected\n"},
      {"procedure P(; begin end.", "failed\n[Error] (1:13): Identifier expected\n"},
      {"function F; begin end; begin end.", "failed\n[Error] (1:11): colon (':') expected\n"},
      {"function F: Nothing; begin end; begin end.", "failed\n[Error] (1:13): Unknown type 'Nothing'\n"},
      {"procedure P begin end; begin end.", "failed\n[Error] (1:13): Semicolon (';') expected\n"},
      {"procedure P; begin end begin end.", "failed\n[Error] (1:24): Semicolon (';') expected\n"},
      // Forward declarations.
      {"procedure X; forward; procedure X; begin end; begin end.", "ok\n"},
      {"function F(a: Integer): Byte; forward; function F(b: LongInt): Byte; begin end; begin end.",
       "ok\n[Hint] (1:10): Variable 'Result' never used\n"},
      {"procedure X; forward; procedure X(a: Integer); begin end; begin end.",
       "failed\n[Error] (1:48): Forward Parameter Mismatch\n"},
      {"procedure X(var a: Integer); forward; procedure X(a: Integer); begin end; begin end.",
       "failed\n[Error] (1:64): Forward Parameter Mismatch\n"},
      {"procedure X; forward; begin end.", "failed\n[Error] (1:11): Unsatisfied Forward X\n"},
      {"procedure X; forward; procedure X; forward; begin end.", "failed\n[Error] (1:36): 'BEGIN' expected\n"},
      {"procedure X; forward begin end.", "failed\n[Error] (1:22): Semicolon (';') expected\n"},
      // External declarations need a host handler, which is not installed.
      {"procedure P; external 'x'; begin end.", "failed\n[Error] (1:26): Semicolon (';') expected\n"},
      {"procedure P; external x; begin end.", "failed\n[Error] (1:23): String Expected\n"},
      // No attribute types are registered.
      {"[Test(1)] procedure P; begin end; begin end.", "failed\n[Error] (1:2): Unknown identifier 'Test'\n"},
      {"[1] procedure P; begin end; begin end.", "failed\n[Error] (1:2): Identifier expected\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.script);
    // Same table-driven loop as the other declaration tests. Each case builds a fresh compiler
    // through Result.
    EXPECT_EQ(Result(t.script), t.expected);
  }
}

// The checks run in OnBeforeOutput, after the whole script has compiled, so the final types and
// procedure bodies are in place. The checked flag proves the hook ran at all.
TEST(CompilerDeclarations, AnonymousTypesAliasesAndLocals) {
  TPSPascalCompiler c;
  bool checked = false;
  c.OnBeforeOutput = [&](TPSPascalCompiler& comp) {
    checked = true;
    // Variable names are stored upper-cased, so the script's x is looked up as "X". The lambda
    // returns nullptr when no variable has the name.
    auto varType = [&](const char* name) -> TPSType* {
      for (uint32_t i = 0; i < comp.GetVarCount(); ++i)
        if (comp.GetVar(i)->FName == name) return comp.GetVar(i)->FType;
      return nullptr;
    };
    // Anonymous dynamic arrays of the same element share one type, named after the element.
    EXPECT_EQ(varType("X"), varType("Y"));
    // FOriginalName keeps the case "array of LongInt", while FName is the upper-cased form.
    // Integer appears as LongInt because Integer resolves to LongInt, as the TCount checks below
    // show.
    EXPECT_EQ(varType("X")->FOriginalName, "array of LongInt");
    EXPECT_EQ(varType("X")->FName, "ARRAY OF LONGINT");
    EXPECT_EQ(varType("S")->FOriginalName, "array of string");
    EXPECT_NE(varType("S"), varType("X"));
    // A static array is never shared; an alias is its target.
    EXPECT_NE(varType("SA"), varType("SB"));
    // For the range -2..2, the start offset is -2 and the length is 2 - (-2) + 1 = 5.
    EXPECT_EQ(static_cast<TPSStaticArrayType*>(varType("SA"))->FStartOffset, -2);
    EXPECT_EQ(static_cast<TPSStaticArrayType*>(varType("SA"))->FLength, 5u);
    // n is declared as TCount, yet its type is LongInt itself: the alias adds no type of its own.
    EXPECT_EQ(varType("N"), comp.FindType("LongInt"));
    EXPECT_EQ(comp.FindType("TCount"), comp.FindType("LongInt"));
    EXPECT_TRUE(varType("N")->FUsed);
    // TUnused is declared but never referenced, so its FUsed stays false. LongInt is marked used
    // through n.
    EXPECT_FALSE(comp.FindType("TUnused")->FUsed);
    // The procedure's locals become push instructions with their final type numbers.
    TPSInternalProcedure* p = nullptr;
    for (uint32_t i = 0; i < comp.GetProcCount(); ++i)
      if (auto* ip = dynamic_cast<TPSInternalProcedure*>(comp.GetProc(i)); ip && ip->FName == "P") p = ip;
    EXPECT_NE(p, nullptr);
    if (p) {
      const uint32_t byteNo = comp.FindType("Byte")->FFinalTypeNo;
      const uint32_t strNo = varType("S")->FFinalTypeNo;
      // The parameters a and b produce no push. Each local gets Cm_Pt followed by its 4-byte type
      // number, then Cm_R closes the body. Local t: array of string shares the type of global s,
      // so s's type number serves as strNo.
      EXPECT_EQ(p->FData, U8(Cm_Pt) + U32(byteNo) + U8(Cm_Pt) + U32(strNo) + U8(Cm_R));
      EXPECT_EQ(p->FDecl.GetParamCount(), 2u);
      // Parameter 1 is b. As a var parameter its mode is pmInOut, and its type is the same shared
      // "array of LongInt" object that x has.
      EXPECT_EQ(p->FDecl.GetParam(1)->FMode, pmInOut);
      EXPECT_EQ(p->FDecl.GetParam(1)->FType, varType("X"));
    }
    // Returning true lets the compile go on to produce output.
    return true;
  };
  const char* script =
      "type TCount = Integer; TUnused = record a: Byte; end;\n"
      "var x: array of Integer; y: array of Integer; s: array of string; n: TCount;\n"
      "  sa: array[-2..2] of Byte; sb: array[-2..2] of Byte;\n"
      "procedure P(a: Integer; var b: array of LongInt); var i: Byte; t: array of string; begin end;\n"
      "begin end.";
  EXPECT_TRUE(c.Compile(script)) << Messages(c);
  EXPECT_TRUE(checked);
}

// Positions in the hook log are 0-based character offsets, unlike the (line:column) of messages.
// "start F at 16" is the offset of "function", since the first line "var g, h: Byte;\n" is 16
// characters long. Both globals report offset 4, the start of the name list "g, h".
TEST(CompilerDeclarations, Hooks) {
  TPSPascalCompiler c;
  std::string log;
  c.OnUseVariable = [&](TPSPascalCompiler&, TPSVariableType kind, int32_t number, uint32_t procNo, uint32_t pos) {
    log += "var " + std::to_string(kind) + " " + std::to_string(number) + " proc " + std::to_string(procNo) +
           " at " + std::to_string(pos) + "\n";
  };
  c.OnFunctionStart = [&](TPSPascalCompiler&, const tbtString& name, uint32_t pos) {
    log += "start " + name + " at " + std::to_string(pos) + "\n";
  };
  c.OnFunctionEnd = [&](TPSPascalCompiler&, const tbtString& name, uint32_t) { log += "end " + name + "\n"; };
  c.OnExportCheck = [&](TPSPascalCompiler&, TPSInternalProcedure& proc, const tbtString& decl) {
    log += "export " + proc.FName + " " + decl + "\n";
    return true;
  };
  const char* script =
      "var g, h: Byte;\n"
      "function F(a: Integer; var b: string): Boolean; forward;\n"
      "procedure Q(x: Byte); var l: Byte; begin end;\n"
      "function F(a: Integer; var b: string): Boolean; begin end;\n"
      "begin end.";
  EXPECT_TRUE(c.Compile(script)) << Messages(c);
  // The log is read as follows. Variable kind 0 is a global, 1 a parameter and 2 a local. The main
  // block is procedure 0; F takes number 1 at its forward declaration and keeps it when completed;
  // Q is 2. F's parameters are numbered from 1, while Q's single parameter is 0. The forward
  // declaration reports a start but no end.
  EXPECT_EQ(log,
            "var 0 0 proc 0 at 4\n"
            "var 0 1 proc 0 at 4\n"
            "start F at 16\n"
            "var 1 1 proc 1 at 27\n"
            "var 1 2 proc 1 at 43\n"
            "start Q at 73\n"
            "var 1 0 proc 2 at 85\n"
            "var 2 0 proc 2 at 99\n"
            "end Q\n"
            "start F at 119\n"
            "var 1 1 proc 1 at 130\n"
            "var 1 2 proc 1 at 146\n"
            "end F\n"
            "export !MAIN 0\n"
            "export F BOOLEAN @LONGINT !STRING\n"
            "export Q 0 @BYTE\n");
  // A refusing export check fails the compile without a message.
  c.OnExportCheck = [](TPSPascalCompiler&, TPSInternalProcedure& proc, const tbtString&) { return proc.FName != "Q"; };
  // The same compiler c is reused, so only OnExportCheck changes. Refusing Q fails the compile
  // even though the script is unchanged.
  EXPECT_FALSE(c.Compile(script));
}

// Scripts compiled and run: declarations as a user meets them.
TEST(CompilerDeclarations, ScriptsRun) {
  // Each case is compiled and run in full. The output is the printed lines, and an empty error
  // means the run finished normally.
  const struct {
    const char* script;
    const char* output;
  } cases[] = {
      {"const A = 1; B = A * 2 + 1; S = 'abc' + 'def'; H = $FF; R = 1 + 2.5;\n"
       "begin PrintI(B); PrintS(S); PrintI(H); PrintF(R); end.",
       "3\nabcdef\n255\n3.5\n"},
      {"const C = Chr(Ord('A') + 2); N = -(2147483648); M = Byte(300);\n"
       "begin PrintS(C); PrintI(N); PrintI(M); end.",
       "C\n2147483648\n44\n"},
      {"type TE = (Red, Green, Blue);\nconst Last = Blue;\nvar e: TE;\n"
       "begin e := Last; PrintB(e = Blue); PrintB(Green = Last); end.",
       "True\nFalse\n"},
      {"type TCount = Integer; TPair = record a, b: TCount; end;\n"
       "var p: TPair; x: array[2..4] of TCount;\n"
       "begin p.a := 40; p.b := 2; x[3] := p.a + p.b; PrintI(x[3]); end.",
       "42\n"},
      {"var g: Integer;\n"
       "procedure Fill(var dest: Integer; v: Integer); forward;\n"
       "function Twice(n: Integer): Integer; begin Result := n * 2; end;\n"
       "procedure Fill(var dest: Integer; v: Integer); var t: Integer; begin t := Twice(v); dest := t; end;\n"
       "begin Fill(g, 21); PrintI(g); end.",
       "42\n"},
      {"var s: string;\n"
       "function Greet(const who: string): string; var prefix: string;\n"
       "begin prefix := 'Hello, '; Result := prefix + who; end;\n"
       "begin s := Greet('you'); PrintS(s); end.",
       "Hello, you\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.script);
    // Unlike Result above, RunScript compiles and then runs the script, collecting the printed
    // output and any runtime error.
    const scriptrunner::ScriptResult r = scriptrunner::RunScript(t.script);
    EXPECT_TRUE(r.compiled) << r.Messages();
    EXPECT_EQ(r.Output(), t.output);
    EXPECT_EQ(r.error, "");
  }
}

TEST(CompilerDeclarations, HintsForUnusedVariablesAndResults) {
  const scriptrunner::ScriptResult r = scriptrunner::RunScript(
      "var used, unused: Integer;\n"
      "function F(a: Integer): Integer;\n"
      "var i, j: Integer;\n"
      "begin j := a; end;\n"
      "function G: Integer; begin Result := 1; end;\n"
      "begin used := F(1) + G; PrintI(used); end.");
  EXPECT_TRUE(r.compiled);
  EXPECT_EQ(r.Messages(),
            "[Hint] (3:5): Variable 'I' never used\n"
            "[Hint] (2:10): Variable 'Result' never used\n"
            "[Hint] (1:5): Variable 'UNUSED' never used\n");
  // used = F(1) + G = 0 + 1, which is printed as 1.
  EXPECT_EQ(r.Output(), "1\n");  // F's result starts at 0
}

TEST(CompilerDeclarations, ExternalDeclarationsGoToTheHostHandler) {
  TPSPascalCompiler c;
  std::string seen;
  // The handler receives the parsed parameters, the name and the text after "external". A non-null
  // TPSRegProc returned here is what the compiler uses as the routine.
  c.OnExternalProc = [&](TPSPascalCompiler&, TPSParametersDecl& decl, const tbtString& name,
                         const tbtString& text) -> TPSRegProc* {
    seen += name + " " + text + " " + std::to_string(decl.GetParamCount()) + "\n";
    if (name == "Missing") return nullptr;
    auto* rp = new TPSRegProc;
    rp->SetName(name);
    rp->FDecl.Assign(decl);
    // The TPSRegProc gets the name, a copy of the parameters and their DeclToBits encoding.
    // FExportName is set to true.
    rp->FImportDecl = DeclToBits(decl);
    rp->FExportName = true;
    return rp;
  };
  EXPECT_EQ(Result("procedure Beep(a, b: Integer); external 'beep@lib'; begin end.", &c), "ok\n");
  EXPECT_EQ(seen, "Beep beep@lib 2\n");
  // The compiled output contains the upper-cased name BEEP.
  EXPECT_NE(Output(c).find("BEEP"), std::string::npos);
  // Returning nullptr fails the compile with an empty message text. The message sits at (1:34),
  // the "begin" just after the declaration's semicolon.
  EXPECT_EQ(Result("procedure Missing; external 'm'; begin end.", &c), "failed\n[Error] (1:34): \n");
  // Completing a forward declaration cannot make it external.
  EXPECT_EQ(Result("procedure F; forward; procedure F; external 'f'; begin end.", &c),
            "failed\n[Error] (1:36): 'BEGIN' expected\n");
}

// Every script here stops partway or nests or repeats to extremes. The only requirement is that
// Compile returns false with at least one message, whatever its text.
TEST(CompilerDeclarations, MalformedDeclarationsEndInAMessage) {
  std::string nestedArrays = "type T = ";
  // 3000 nested array types in one declaration.
  for (int i = 0; i < 3000; ++i) nestedArrays += "array[0..1] of ";
  nestedArrays += "Byte; begin end.";
  std::string nestedRecords = "var v: ";
  // 3000 record openings with no closing "end" and no program body.
  for (int i = 0; i < 3000; ++i) nestedRecords += "record a: ";
  std::string manyParams = "procedure P(";
  for (int i = 0; i < 5000; ++i) manyParams += "a" + std::to_string(i) + ": Integer; ";
  // 5000 parameters, with the list ending on a bare "var" and no closing parenthesis.
  manyParams += "var";
  const std::string cases[] = {
      nestedArrays,
      nestedRecords,
      manyParams,
      "const C = 123456789012345678901234567890 * 99999999999999999999999;",
      "const C = 'unterminated",
      "type T = array[1..(((((1)))))] of procedure(var a: array of Integer",
      "procedure P(a: Integer): forward;",
      "function F(a: set of Byte): record x: Byte; end; forward; function F",
      "type E = (A, B, C); S = set of E; R = record s: S; e: E end;",
      "var a: array[0..$7FFFFFFF] of Byte; begin end.",
      "label ; var ; const ; type ; begin end.",
      "[",
      "[X(",
      "procedure",
      "uses",
  };
  for (const std::string& script : cases) {
    // Only the first 80 characters go into the trace, because the generated scripts run to tens of
    // thousands of characters.
    SCOPED_TRACE(script.substr(0, 80));
    TPSPascalCompiler c;
    EXPECT_FALSE(c.Compile(script));
    EXPECT_GE(c.GetMsgCount(), 1u);
  }
}

// Tag is registered from OnUses, which is called with SYSTEM on every compile, so each compile on
// c knows Tag. The script supplies values only for the visible fields Level and Note; the hidden
// Secret is skipped. Values are stored by field index: 0 is Level, 2 is Note.
TEST(CompilerDeclarations, AttributesOfRegisteredTypes) {
  // The host's attribute types: Tag(Level: Integer; Note: string) with a hidden third field.
  auto registerTag = [](TPSPascalCompiler& comp) {
    TPSAttributeType* tag = comp.AddAttributeType();
    tag->SetName("Tag");
    TPSAttributeTypeField* level = tag->AddField();
    level->SetFieldOrgName("Level");
    level->FFieldType = comp.FindType("Integer");
    TPSAttributeTypeField* hidden = tag->AddField();
    hidden->SetFieldOrgName("Secret");
    hidden->FFieldType = comp.FindType("Byte");
    hidden->FHidden = true;
    TPSAttributeTypeField* note = tag->AddField();
    note->SetFieldOrgName("Note");
    note->FFieldType = comp.FindType("string");
    // FAAProc is called with the attribute and the procedure carrying it. Returning false for a
    // Level of 13 fails the compile with no message.
    tag->FAAProc = [](TPSPascalCompiler&, TPSAttribute& a, TPSProcedure&) { return a.FValues[0]->ts32 != 13; };
    return true;
  };
  TPSPascalCompiler c;
  std::string seen;
  c.OnUses = [&](TPSPascalCompiler& comp, const tbtString&) { return registerTag(comp); };
  c.OnBeforeOutput = [&](TPSPascalCompiler& comp) {
    for (uint32_t i = 0; i < comp.GetProcCount(); ++i) {
      auto* ip = dynamic_cast<TPSInternalProcedure*>(comp.GetProc(i));
      if (!ip || ip->FAttributes->Count() == 0) continue;
      // The attribute is looked up by its upper-cased name, TAG. Procedures without attributes
      // were skipped just above.
      TPSAttribute* a = ip->FAttributes->FindAttribute("TAG");
      seen += ip->FName + " " + std::to_string(a->Count()) + " " + std::to_string(a->FValues[0]->ts32) + " " +
              a->FValues[2]->tstring + "\n";
    }
    return true;
  };
  EXPECT_EQ(Result("[Tag(2 + 3, 'hi')] procedure P; begin end; begin end.", &c), "ok\n");
  // The count is 3, covering all three fields, the hidden one included. Level is the folded 2 + 3
  // = 5, and index 2 holds 'hi'.
  EXPECT_EQ(seen, "P 3 5 hi\n");
  EXPECT_EQ(Result("[Tag(13, 'x')] procedure P; begin end; begin end.", &c), "failed\n");
  // A string is given where Level needs an Integer. The error sits at (1:9), just after the 'x'
  // argument.
  EXPECT_EQ(Result("[Tag('x', 'y')] procedure P; begin end; begin end.", &c),
            "failed\n[Error] (1:9): Type mismatch\n");
  EXPECT_EQ(Result("[Tag(1 'y')] procedure P; begin end; begin end.", &c),
            "failed\n[Error] (1:8): comma (',') expected\n");
  EXPECT_EQ(Result("[Tag(1, 'y') procedure P; begin end; begin end.", &c),
            "failed\n[Error] (1:14): Attributes not closed\n");
  EXPECT_EQ(Result("[Tag 1] procedure P; begin end; begin end.", &c),
            "failed\n[Error] (1:6): opening parenthesis ('(')expected\n");
  // An attribute written after "type" and before the type name is accepted.
  EXPECT_EQ(Result("type [Tag(1, 'y')] T = Integer; begin end.", &c), "ok\n");
}

TEST(CompilerDeclarations, LabelsAreRecordedUnplaced) {
  TPSPascalCompiler c;
  std::string labels;
  // OnBeforeCleanup sees each routine's FLabels. Each entry is 4 bytes of position, then 4 bytes
  // of MakeHash of the name, then the upper-cased name. No label is placed, so each position is
  // InvalidVal.
  c.OnBeforeCleanup = [&](TPSPascalCompiler& comp) {
    for (uint32_t i = 0; i < comp.GetProcCount(); ++i) {
      auto* ip = dynamic_cast<TPSInternalProcedure*>(comp.GetProc(i));
      if (!ip) continue;
      for (const tbtString& l : ip->FLabels) {
        // The size is checked first so that the substr calls below always find their 8 bytes of
        // header.
        ASSERT_GE(l.size(), 8u);
        EXPECT_EQ(l.substr(0, 4), U32(InvalidVal));
        EXPECT_EQ(l.substr(4, 4), U32(MakeHash(l.substr(8))));
        labels += ip->FName + ":" + l.substr(8) + " ";
      }
    }
  };
  // Whether the compile succeeds depends on the labels being placed, which is not the point.
  c.Compile("label One, two; procedure P; label Here; begin end; begin end.");
  // Global labels belong to !MAIN, and P's label Here appears under P, upper-cased.
  EXPECT_EQ(labels, "!MAIN:ONE !MAIN:TWO P:HERE ");
}
