// The executor's translated loop: each script procedure's code, translated once (on its first
// run) into a compact form whose operands are already decoded, run by a loop of its own.
//
// Every instruction's definition is its general routine (TPSExec::Step, exec.cpp). The loop's
// typed handlers do the common cases inline (integers, reals, characters and strings in the
// common combinations, jumps, pushes and pops, pointer walks, calls and returns), and only after
// checking that the instruction cannot fail there and then. Any other case (an instruction
// without a typed handler, an unexpected type, a zero divisor, an index out of range, a pointer
// without target, a try handler, the poll that is due, ...) runs the general routine in place
// at that instruction (TPSExec::StepInPlace), errors and positions included, and the loop goes
// on after it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

class TPSExec;
enum TPSStatus : uint8_t;
class TPSInternalProcRec;

namespace psfast {

struct Proc;
struct Ins;
struct Cells;

// What RunLoop does after Run returns.
enum class Outcome : uint8_t {
  Reference,  // execute the instruction at the current position itself (no line hook is due; the
              // position is inside an instruction, or past a procedure without code)
  Top,        // go back to the top of the loop (the line hook may be due, or the run stopped)
};

class Runner {
 public:
  Runner();
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs translated code from the executor's current position. untilPoll is the executor's
  // count of jumps and calls left before its poll; callback tells whether RunLoop found an
  // FOnRunLine callback when the run began; entryStatus is the run's, for the general routines.
  Outcome Run(TPSExec& e, uint32_t& untilPoll, bool callback, TPSStatus entryStatus);

 private:
  Proc* Get(TPSExec& e, TPSInternalProcRec* p);
  // Whether calls of the procedure run on native frames (see Native).
  bool NativeCallee(TPSExec& e, const Ins& call);
  // Runs the call `call` (of a procedure NativeCallee takes; the poll is not due, and its
  // return address fits the stack) on native frames; returns the instruction at which the
  // translated loop goes on, with pr its procedure's translation and the value stack as the
  // general routines would have it; null, with nothing done, when native frames cannot begin.
  const Ins* Native(TPSExec& e, uint32_t& untilPoll, Proc*& pr, const Ins* call);

  std::unique_ptr<Cells> FCells;  // the native frames while a call runs on them

  std::unordered_map<const TPSInternalProcRec*, std::unique_ptr<Proc>> FProcs;
  const TPSInternalProcRec* FLastKey = nullptr;
  Proc* FLast = nullptr;
  struct Recent {
    const TPSInternalProcRec* key = nullptr;
    Proc* code = nullptr;
  };
  static constexpr size_t kRecent = 64;
  Recent FRecent[kRecent];
  uint32_t FGlobalCount = 0;
  uint64_t FEpoch = 0;  // counts the times the translations were dropped
};

// Whether new executors run the translated loop with its typed handlers: yes, unless the
// environment variable MELODRIFT_GENERAL_ONLY is 1 (every instruction through its general
// routine, the definition the tests and fuzz_oracle compare with).
bool TypedHandlersByDefault();

}  // namespace psfast
