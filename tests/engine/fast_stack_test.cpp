// The value stack keeps the anchors of popped items for reuse when no pointer refers to them
// any more: a pointer that outlived its item must still find it dead, and pointers made to
// later items through a reused anchor must work.
#include "exec/exec_util.h"

using namespace exectest;

namespace {

TEST(FastStack, ReusedAnchorsKeepStalePointersDead) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32), ptr = m.AddType(btPointer);
  const uint32_t g = m.AddVar(ptr), seen = m.AddVar(s32), later = m.AddVar(s32);
  Code main;
  // g := @X; g^ := 4; X popped while g still refers to it.
  main.Op(op::Pt).U32(s32).Op(op::sp).Var(g).Var(Code::Local(0));
  main.Op(op::A).Var(g).Const(s32, bytes::S32(4));
  main.Op(op::A).Var(seen).Var(g);
  main.Op(op::PO);
  // Pointers made to new items in the same slot and dropped again, twice (the second takes
  // the anchor the first left behind); writing through the live one reaches its item.
  for (int32_t v : {6, 7}) {
    main.Op(op::Pt).U32(s32).Op(op::PV).Var(Code::Local(0));
    main.Op(op::A).Var(Code::Local(1)).Const(s32, bytes::S32(v));
    main.Op(op::PO).Op(op::A).Var(later).Var(Code::Local(0)).Op(op::PO);
  }
  // The old pointer's target is still gone.
  main.Op(op::A).Var(g).Const(s32, bytes::S32(5));
  m.SetMain(m.AddProc("!MAIN", Code(main).Op(op::R)));
  TPSExec x;
  EXPECT_FALSE(LoadAndRun(x, m.Build()));
  EXPECT_EQ(PSErrorToString(x.ExEx, x.ExParam), "Invalid reference: the variable it refers to no longer exists");
  EXPECT_EQ(Show(x, seen), "4");
  EXPECT_EQ(Show(x, later), "7");
}

}  // namespace
