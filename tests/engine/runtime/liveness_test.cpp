// References that outlive what they refer to: following one ends the run with an error
// instead of reaching released or reused memory.
#include "../exec/exec_util.h"

using namespace exectest;

namespace {

const char* const Stale = "Invalid reference: the variable it refers to no longer exists";

std::string ErrorText(TPSExec& x, bool ran) {
  return ran ? "ok" : PSErrorToString(x.ExEx, x.ExParam);
}

struct Fixture {
  ModuleAssembler m;
  uint32_t s32 = m.AddType(btS32), ustr = m.AddType(btUnicodeString), ptr = m.AddType(btPointer);
  uint32_t arr = m.AddArray(s32), strs = m.AddArray(ustr);
  uint32_t setLength = m.AddHostProc("SETLENGTH", std::string("\0\1\0", 3));

  // SetLength(global, n) as compiled code calls it.
  Code SetLen(uint32_t global, int32_t n) const {
    return Code()
        .Op(op::Pt).U32(s32).Op(op::A).Var(Code::Local(0)).Const(s32, bytes::S32(n))
        .Op(op::Pt).U32(ptr).Op(op::sp).Var(Code::Local(1)).Var(global)
        .Op(op::C).U32(setLength).Op(op::PO).Op(op::PO);
  }
  std::string Run(TPSExec& x, const Code& main) {
    m.SetMain(m.AddProc("!MAIN", Code(main).Op(op::R)));
    return ErrorText(x, LoadAndRun(x, m.Build()));
  }
};

TEST(Liveness, PointerToAPoppedStackItem) {
  // A pointer kept in a global to a stack item that is popped, and the slot reused by an item
  // of another type: writing through the pointer would put an integer into a string.
  for (const bool reuseAsString : {false, true}) {
    Fixture f;
    const uint32_t g = f.m.AddVar(f.ptr), seen = f.m.AddVar(f.s32);
    Code main;
    main.Op(op::Pt).U32(f.s32).Op(op::sp).Var(g).Var(Code::Local(0));
    main.Op(op::A).Var(g).Const(f.s32, bytes::S32(4));  // alive: fine
    main.Op(op::A).Var(seen).Var(g);
    main.Op(op::PO).Op(op::Pt).U32(reuseAsString ? f.ustr : f.s32);
    main.Op(op::A).Var(g).Const(f.s32, bytes::S32(5));
    TPSExec x;
    EXPECT_EQ(f.Run(x, main), Stale);
    EXPECT_EQ(Show(x, seen), "4");
  }
}

// procedure P(var x: Integer); begin SetLength(a, N); x := 5; end;  called as P(a[3])
TEST(Liveness, VarParameterToAnElementOfAResizedArray) {
  for (const int32_t n : {0, 2, 100}) {
    Fixture f;
    const uint32_t a = f.m.AddVar(f.arr);
    const uint32_t p = f.m.AddProc("P", Code(f.SetLen(a, n)).Op(op::A).Var(Code::Param(0)).Const(f.s32, bytes::S32(5)).Op(op::R));
    Code main = f.SetLen(a, 5);
    main.Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Elem(a, 3).Op(op::C).U32(p).Op(op::PO);
    TPSExec x;
    EXPECT_EQ(f.Run(x, main), Stale) << n;
  }
}

TEST(Liveness, ElementOfASharedArrayStaysAlive) {
  // b still holds the block that a let go of: the write reaches it.
  Fixture f;
  const uint32_t a = f.m.AddVar(f.arr), b = f.m.AddVar(f.arr), v = f.m.AddVar(f.s32);
  const uint32_t p = f.m.AddProc("P", Code(f.SetLen(a, 0)).Op(op::A).Var(Code::Param(0)).Const(f.s32, bytes::S32(5)).Op(op::R));
  Code main = f.SetLen(a, 5);
  main.Op(op::A).Var(b).Var(a);
  main.Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Elem(a, 3).Op(op::C).U32(p).Op(op::PO);
  main.Op(op::A).Var(v).Elem(b, 3);
  TPSExec x;
  EXPECT_EQ(f.Run(x, main), "ok");
  EXPECT_EQ(Show(x, v), "5");
}

TEST(Liveness, StringElementReleasedByAssignment) {
  // A var parameter to a string element whose array is replaced: StrSet through it and a
  // plain assignment both stop.
  for (const bool viaBuiltin : {false, true}) {
    Fixture f;
    const uint32_t a = f.m.AddVar(f.strs), empty = f.m.AddVar(f.strs);
    const uint32_t strSet = f.m.AddHostProc("STRSET", std::string("\0\0\0\1", 4));
    const uint32_t chr = f.m.AddType(btChar);
    Code body;
    body.Op(op::A).Var(a).Var(empty);  // the array goes
    if (viaBuiltin) {
      body.Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Var(Code::Param(0))
          .Op(op::Pt).U32(f.s32).Op(op::A).Var(Code::Local(1)).Const(f.s32, bytes::S32(1))
          .Op(op::Pt).U32(chr).Op(op::A).Var(Code::Local(2)).Const(chr, bytes::U8('z'))
          .Op(op::C).U32(strSet);
    } else {
      body.Op(op::A).Var(Code::Param(0)).Const(f.ustr, bytes::WStr(u"new"));
    }
    const uint32_t p = f.m.AddProc("P", body.Op(op::R));
    Code main = f.SetLen(a, 2);
    main.Op(op::A).Elem(a, 1).Const(f.ustr, bytes::WStr(u"abc"));
    main.Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Elem(a, 1).Op(op::C).U32(p).Op(op::PO);
    TPSExec x;
    EXPECT_EQ(f.Run(x, main), Stale) << viaBuiltin;
  }
}

// A native function with a var parameter calls back into the script, which releases the
// array element the parameter refers to: the value is not written back into freed memory.
struct Shrinker {
  TPSExec* x;
  uint32_t proc;
  int32_t seen = 0;
  void Call(int32_t& v) {
    seen = v;
    PSVariant result;
    x->RunProcP({}, result, proc);
    v = 99;
  }
};

TEST(Liveness, NativeWriteBackAfterTheTargetWent) {
  Fixture f;
  const uint32_t a = f.m.AddVar(f.arr);
  const uint32_t host = f.m.AddHostProc("SHRINKER", std::string("\0\1", 2));
  const uint32_t shrink = f.m.AddProc("SHRINK", Code(f.SetLen(a, 0)).Op(op::R), "-1");
  Code main = f.SetLen(a, 5);
  main.Op(op::A).Elem(a, 2).Const(f.s32, bytes::S32(7));
  main.Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Elem(a, 2).Op(op::C).U32(host).Op(op::PO);
  TPSExec x;
  Shrinker s{&x, shrink};
  x.RegisterNativeMethod(&s, &Shrinker::Call, cdRegister, "Shrinker");
  EXPECT_EQ(f.Run(x, main), Stale);
  EXPECT_EQ(s.seen, 7);
}

TEST(Liveness, PointerKeptPastAHostStartedCall) {
  // A script procedure stores a pointer to its host-owned parameter in a global; after the
  // call the host's value is gone.
  Fixture f;
  const uint32_t g = f.m.AddVar(f.ptr);
  const uint32_t keep = f.m.AddProc("KEEP", Code().Op(op::sp).Var(g).Var(Code::Param(0)).Op(op::R), "-1 @0");
  (void)keep;
  const uint32_t use = f.m.AddProc("USE", Code().Op(op::A).Var(g).Const(f.s32, bytes::S32(1)).Op(op::R), "-1");
  TPSExec x;
  f.Run(x, Code());
  PSVariant result;
  x.RunProcP({PSVariant::FromInt(3)}, result, keep);
  EXPECT_EQ(x.ExEx, ErNoError);
  EXPECT_THROW(x.RunProcP({}, result, use), std::exception);
  EXPECT_EQ(PSErrorToString(x.ExEx, x.ExParam), Stale);
}

}  // namespace
