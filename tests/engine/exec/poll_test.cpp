// The executor's periodic poll: a host can stop a script that loops without ever calling a
// host function, and the stop ends the run as a success.
#include "exec_util.h"

using namespace exectest;

namespace {

// !MAIN: an endless jump to itself.
std::string EndlessLoop() {
  ModuleAssembler m;
  m.SetMain(m.AddProc("!MAIN", Code().Op(op::G).S32(-5)));
  return m.Build();
}

// !MAIN: a try statement whose end of block is its own start, so leaving it enters it again:
// a loop without any jump or call.
std::string EndlessTryStatement() {
  ModuleAssembler m;
  Code c;
  c.Op(op::puexh).U32(InvalidVal).U32(InvalidVal).U32(InvalidVal).U32(static_cast<uint32_t>(-17));
  c.Op(op::poexh).U8(tpBody).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  return m.Build();
}

}  // namespace

// Entering and leaving try statements counts towards the poll as jumps do: a module that loops
// through them alone can still be stopped (and the translated loop, which leaves them to their
// general routines, counts the same).
TEST(ExecPoll, ALoopThroughTryStatementsIsPolledToo) {
  for (const bool fast : {false, true}) {
    TPSExec x;
    x.FTypedHandlers = fast;
    x.FPollInterval = 10;
    int polls = 0;
    x.FOnPoll = [&](TPSExec* e) {
      if (++polls == 5) e->Stop();
    };
    EXPECT_TRUE(LoadAndRun(x, EndlessTryStatement()));
    EXPECT_EQ(polls, 5);
  }
}

TEST(ExecPoll, StopFromThePollEndsAnEndlessLoopWithoutError) {
  TPSExec x;
  x.FPollInterval = 100;
  int polls = 0;
  uint64_t lines = 0;
  x.FOnRunLine = [&](TPSExec*) { ++lines; };
  x.FOnPoll = [&](TPSExec* e) {
    EXPECT_EQ(e->Status(), isRunning);
    if (++polls == 50) e->Stop();
  };
  EXPECT_TRUE(LoadAndRun(x, EndlessLoop()));
  EXPECT_EQ(polls, 50);
  // Polled after every 100 jumps, nothing run after the stop.
  EXPECT_EQ(lines, 50u * 100);
  EXPECT_EQ(x.Status(), isLoaded);
  EXPECT_EQ(x.ExEx, ErNoError);

  // The executor runs again from the start; a poll that leaves the run alone changes nothing.
  polls = 0;
  x.FPollInterval = 0;  // treated as 1
  x.FOnPoll = [&](TPSExec* e) {
    if (++polls == 3) e->Stop();
  };
  EXPECT_TRUE(x.RunScript());
  EXPECT_EQ(polls, 3);
}

TEST(ExecPoll, FailingPollEndsTheRunWithItsError) {
  TPSExec x;
  x.FPollInterval = 10;
  x.FOnPoll = [](TPSExec*) { throw std::runtime_error("event failed"); };
  EXPECT_FALSE(LoadAndRun(x, EndlessLoop()));
  EXPECT_EQ(x.ExEx, erException);
  EXPECT_EQ(x.ExParam, "event failed");
}
