// The poll bound by time: a loop whose every turn spends long in a host call is polled after
// those calls, not only after thousands of jumps and calls.
#include <chrono>
#include <thread>

#include "exec_util.h"

using namespace exectest;

namespace {

struct HostLoop {
  ModuleAssembler m;
  uint32_t host = m.AddHostProc("HOST", std::string(1, '\0'));
  // !MAIN: calls HOST, then jumps back to the call, for ever.
  std::string Module() {
    m.SetMain(m.AddProc("!MAIN", Code().Op(op::C).U32(host).Op(op::G).S32(-10)));
    return m.Build();
  }
};

struct Calls {
  int count = 0;
  int sleepMs = 0;
};

bool Host(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
  auto* calls = static_cast<Calls*>(p->FExt1);
  ++calls->count;
  if (calls->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(calls->sleepMs));
  return true;
}

// Polls and host calls of a run stopped at the `stopAt`th poll.
std::pair<int, int> PollsAndCalls(uint32_t interval, uint32_t timeMs, int sleepMs, int stopAt) {
  HostLoop loop;
  TPSExec x;
  Calls calls{0, sleepMs};
  x.RegisterFunctionName("HOST", Host, &calls, nullptr);
  x.FPollInterval = interval;
  x.FPollTimeMs = timeMs;
  int polls = 0;
  x.FOnPoll = [&](TPSExec* e) {
    if (++polls == stopAt) e->Stop();
  };
  EXPECT_TRUE(LoadAndRun(x, loop.Module()));
  return {polls, calls.count};
}

}  // namespace

TEST(ExecPollTime, SlowHostCallsArePolledAfterTheyReturn) {
  // Far fewer calls than the count would need: the first starts the clock, each later one
  // took longer than the bound.
  EXPECT_EQ(PollsAndCalls(1u << 30, 5, 20, 3), std::make_pair(3, 4));
}

TEST(ExecPollTime, QuickHostCallsLeaveTheCountedPollsAlone) {
  // A call and a jump per turn: polled after every 50 turns exactly, as without the bound.
  EXPECT_EQ(PollsAndCalls(100, 60000, 0, 3), std::make_pair(3, 150));
  EXPECT_EQ(PollsAndCalls(100, 0, 0, 3), std::make_pair(3, 150));
}
