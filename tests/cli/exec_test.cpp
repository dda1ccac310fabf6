/*
 * Builds modules instruction by instruction with ModuleAssembler and runs them through drift exec
 * and drift disasm, comparing status and output. Module wraps a chosen tail of instructions in a
 * main procedure that counts to 3, so that each faulty tail sits at a known place. Run-time errors
 * print as procedure.offset, and load errors print as "load failed:" with the reason. An
 * unreadable file exits 2.
 */
#include <gtest/gtest.h>

#include "ModuleAssembler.h"
#include "run_drift.h"

namespace {

// A main procedure that counts to 3, then runs what follows.
std::string Module(const Code& tail) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32, "INTEGER");
  const uint32_t str = m.AddType(btString);
  const uint32_t g = m.AddVar(s32);
  Code c;
  c.Op(op::A).Var(g).Const(s32, bytes::S32(0));
  c.Op(op::inc).Var(g).Op(op::inc).Var(g).Op(op::inc).Var(g);
  // The tail begins at offset 33, right after the assignment (15 bytes) and the three incs (6
  // bytes each); disasm lists them at 0000, 0015, 0021 and 0027.
  c.Raw(tail).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c, "-1"));
  // Main never calls HELPER. It gives disasm a second procedure and a string constant with an
  // apostrophe and a control byte, which disasm shows as 'it''s '#1.
  m.AddProc("HELPER", Code().Op(op::CO).U8(coEqual).Var(g).Var(g).Const(str, bytes::Str("it's \x01")).Op(op::R), "-1");
  return m.Build();
}

// The main procedure is a host procedure: it loads, and running it fails.
std::string HostMainModule() {
  ModuleAssembler m;
  // The module loads, but running it reports "no Main Proc", because its main is a host procedure.
  m.SetMain(m.AddHostProc("INTTOSTR"));
  return m.Build();
}

// A class value assigned to an interface variable: no host class implements an interface.
std::string ClassToInterfaceModule() {
  ModuleAssembler m;
  const uint32_t cls = m.AddClass("TOBJECT");
  const uint32_t intf = m.AddInterface("0123456789ABCDEF");
  const uint32_t c = m.AddVar(cls), i = m.AddVar(intf);
  // Assigning the class variable to the interface variable fails at run time with "Interface not
  // supported".
  m.SetMain(m.AddProc("!MAIN", Code().Op(op::A).Var(i).Var(c).Op(op::R), "-1"));
  return m.Build();
}

TEST(DriftExec, RunsTheMainProcedure) {
  TempDir dir;
  ModuleAssembler unknownHost;
  unknownHost.AddHostProc("NOSUCHPROC");
  const struct {
    std::string module;
    int status;
    std::string out;
  } cases[] = {
      {Module(Code()), 0, "Successfully executed\n"},
      {Module(Code().Op(op::CA).U8(caDiv).Var(0).Const(0, bytes::S32(0))), 1, "divide by Zero at 0.49\n"},
      {Module(Code().Op(op::C).U32(7)), 1, "Out of Proc Range at 0.38\n"},
      {Module(Code().Op(op::ST)), 1, "Invalid Opcode at 0.34\n"},
      {Module(Code().U8(200)), 1, "Invalid Opcode at 0.34\n"},
      {HostMainModule(), 1, "no Main Proc\n"},
      {ClassToInterfaceModule(), 1, "Interface not supported at 0.11\n"},
      {ModuleAssembler().Build(), 0, "Successfully executed\n"},
      {unknownHost.Build(), 1, "load failed: Cannot Import NOSUCHPROC\n"},
      {"IFPS", 1, "load failed: Invalid Header\n"},
  };
  // Every case leaves standard error empty, because both successes and failures report on standard
  // output.
  for (const auto& c : cases) {
    const DriftResult r = RunDrift({"exec", dir.Write("m.bin", c.module)});
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // A file that cannot be read is a usage error: status 2, and standard error names the file.
  const DriftResult r = RunDrift({"exec", dir.path() + "/missing.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.bin"), std::string::npos);
}

TEST(DriftDisasm, ListsTablesAndCode) {
  TempDir dir;
  // The tail is a jump by -10. It starts at 0033, takes 5 bytes and ends at 0038, so its target is
  // 38 - 10 = 28, which disasm shows as "-> 0028".
  const DriftResult r = RunDrift({"disasm", dir.Write("m.bin", Module(Code().Op(op::G).S32(-10)))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "module: 2 types, 2 procedures, 1 variables, main 0\n"
            "\n"
            "types\n"
            "     0  S32 \"INTEGER\"  (4 bytes)\n"
            "     1  String  (8 bytes)\n"
            "\n"
            "procedures\n"
            "     0  !MAIN  script, 39 bytes, declaration \"-1\"\n"
            "     1  HELPER  script, 28 bytes, declaration \"-1\"\n"
            "\n"
            "variables\n"
            "     0  G0: INTEGER#0\n"
            "\n"
            "procedure 0 !MAIN\n"
            "  0000  CM_A      G0 := 0:INTEGER#0\n"
            "  0015  cm_inc    G0\n"
            "  0021  cm_inc    G0\n"
            "  0027  cm_inc    G0\n"
            "  0033  Cm_G      -> 0028\n"
            "  0038  Cm_R\n"
            "\n"
            "procedure 1 HELPER\n"
            "  0000  CM_CO     G0 := G0 = 'it''s '#1:String#1\n"
            "  0027  Cm_R\n");
  // Code that cannot be decoded is shown up to where it stops.
  ModuleAssembler m;
  // The A instruction with only the byte 9 after it cannot be decoded. disasm stops at offset
  // 0001, reports the 2 bytes left and still exits 0.
  m.SetMain(m.AddProc("!MAIN", Code().Op(op::nop).Op(op::A).U8(9)));
  const DriftResult bad = RunDrift({"disasm", dir.Write("bad.bin", m.Build())});
  EXPECT_EQ(bad.status, 0);
  EXPECT_NE(bad.out.find("  0001  CM_A  <cannot decode the rest: 2 bytes from here>\n"), std::string::npos)
      << bad.out;
}

}  // namespace
