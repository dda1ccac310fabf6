// The translated loop: translation of a procedure's code into pre-decoded instructions, and the loop
// that runs them. See fastpath.h for the contract with the general routines and docs/design.md
// for how to add an instruction.
#include "fastpath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "uPSRuntime.h"

namespace psfast {

namespace {

// Translated instruction kinds.
enum Op : uint8_t {
  kGeneral,       // executed by its general routine (TPSExec::StepInPlace)
  kNop,           // cm_nop
  kAssign,        // CM_A
  kCalc,          // CM_CA
  kCompare,       // CM_CO
  kCompareJump,   // CM_CO followed by Cm_CG / Cm_CNG on its destination
  kCondJump,      // Cm_CG (sub 1), Cm_CNG (sub 0)
  kSetFlag,       // cm_sf (sub: invert)
  kFlagJump,      // cm_fg
  kJump,          // Cm_G
  kIncDec,        // cm_inc (sub 1), cm_dec (sub 0)
  kPushType,      // Cm_Pt
  kPushPointer,   // CM_PV
  kPop,           // CM_PO
  kCall,          // Cm_C of a script procedure
  kReturn,        // Cm_R
  kSetPointer,    // cm_sp whose destination is a variable (a frame slot or a global pointer)
  kUnary,         // cm_bn (sub 0), cm_vm (sub 1), cm_in (sub 2) of a variable
  kCallVar,       // Cm_cv
  kCallHost,      // Cm_C of a host procedure
  // Specialised forms, chosen at translation when the operands' types are known there (global
  // variables and constants of type btS32): no type checks at run time.
  kCalcS32,          // CM_CA on two fixed btS32 operands
  kCompareJumpS32,   // kCompareJump whose left and right are fixed btS32 operands
  kIncS32,           // cm_inc / cm_dec of a fixed btS32 operand
  kIncJumpS32,       // kIncS32 followed by Cm_G (the back edge of a for loop)
  kCompareFlag,      // CM_CO followed by cm_sf on its destination (sub2: invert)
  kDivConstS32,      // kCalcS32 div by a constant divisor other than 0, 1 and -1
  kModConstS32,      // kCalcS32 mod by such a constant
  kArithDivS32,      // kCalcS32 other than div and mod, then kDivConstS32 or kModConstS32 on the
                     // same variable (s := (s + i) mod k)
  // Short-lived temporaries of the frame (in procedure calls and conditions), where the
  // temporary is the item the Cm_Pt pushes:
  kPushCompareBranch,  // Cm_Pt, kCompareFlag into it, CM_PO, cm_fg (if n < 2 then); sub: the
                       // comparison, inverted when the cm_sf inverts
  kPushCalcS32,        // Cm_Pt of a btS32, CM_A into it, CM_CA on it other than div and mod
                       // (a parameter n - 1)
  // A step of a pointer walk whose index is a temporary: the temporary is never made.
  kIndexStep,          // Cm_Pt (I), CM_A I := x, cm_sp P -> P[I], CM_PO (list[i].plays)
  kIndexCalcStep,      // Cm_Pt (I), Cm_Pt S32 (T), CM_A T := x, CM_CA T op= y (not div or mod),
                       // CM_A I := T, CM_PO, cm_sp P -> P[I], CM_PO (a[j + 1])
  kWalk,               // Cm_Pt of a pointer P, cm_sp P -> x, then steps cm_sp P -> P[k] (a
                       // constant or variable index, or one of the two forms above): one push
                       // of where the walk ends (list[i].plays, grid[i][j + 1])
  kOpCount
};

// A variable's address: a global item (fixed), or a frame slot (relative to the frame base).
struct Addr {
  void* item = nullptr;  // the global's item; null for a frame slot
  uint32_t rel = 0;      // frame slot: address - PSAddrStackStart; global: its number
};

enum OpndKind : uint8_t {
  okFixed,  // a value whose address and type never change: a global that is no pointer, a constant
  okVar,    // a variable item (a frame slot, or a global pointer), followed when it is a pointer
  okElem,   // an element or field of a variable
};

struct Operand {
  OpndKind kind = okFixed;
  bool isConst = false;     // kind 1 (the instructions that need a variable refuse it)
  bool indexVar = false;    // okElem: the index is taken from a variable
  void* p = nullptr;        // okFixed: the value
  TPSTypeRec* t = nullptr;  // okFixed: its type
  Addr var;                 // okVar: the variable; okElem: the container
  Addr ix;                  // okElem with indexVar: the index variable
  uint32_t index = 0;       // okElem: the constant index
  uint64_t enc = ~uint64_t{0};  // kind-0 operands: the encoded kind and address (for fusing)
  int32_t cellOffset = 0;       // a frame slot on native frames: its Integer's address's place,
                                // in bytes from the frame's base cell (Runner::NativeCallee)
};

}  // namespace

// A translated instruction (declared in fastpath.h for the runner's native frames).
struct Ins {
  Op op = kGeneral;
  uint8_t nop = 0;  // its handler on native frames (see Runner::NativeCallee)
  uint8_t sub = 0;
  uint8_t sub2 = 0;          // kCompareJump: 1 = jump when true (Cm_CG), 0 = when false;
                             // kCompareFlag: invert; kDivConstS32, kModConstS32: a negative
                             // divisor; kPushPointer: the pointer type is a plain pointer record
  uint32_t pos = 0;          // offset of the opcode byte
  uint32_t next = 0;         // offset after the instruction
  uint32_t target = 0;       // jumps: index of the target instruction
  const Ins* to = nullptr;   // jumps: the target instruction (set when the translation is done)
  uint32_t targetPos = 0;    // jumps: offset of the target
  Operand a, b, c;
  TPSTypeRec* type = nullptr;          // Cm_Pt: the type; CM_PV: the pointer type
  TPSInternalProcRec* callee = nullptr;
  TPSExternalProcRec* host = nullptr;  // kCallHost
  Proc* calleeCode = nullptr;          // filled on the first call
  uint64_t magic = 0;                  // kDivConstS32, kModConstS32: see DivMagic
  uint32_t divisor = 0;                // their divisor's magnitude
  uint32_t pushSize = 0;               // Cm_Pt, CM_PV: the bytes its item takes on the stack
  uint32_t step = 0;                   // kIncS32 and its fused forms: 1 or -1 (as unsigned)
  PSAnchor* anchor = nullptr;          // kSetPointer to a global: the global's anchor (held)
  uint32_t walk = 0, walkSteps = 0;    // kWalk: its steps in Proc::walks
  uint32_t walkEnd = 0;                // kWalk: the instruction after it, from this one
  uint32_t walkRoom = 0;               // kWalk: the stack room its instructions would take
};

namespace {

// Division of 32-bit integers by a constant d (2 <= d < 2^32) as multiplications: with
// m = 2^64 / d rounded up, n / d and n mod d are exact for every 32-bit n (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation", 2019).
inline uint64_t DivMagic(uint32_t d) { return ~uint64_t{0} / d + 1; }
inline uint32_t MagicDiv(uint32_t n, uint64_t m) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(m) * n) >> 64);
}
inline uint32_t MagicMod(uint32_t n, uint64_t m, uint32_t d) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(m * n) * d) >> 64);
}

// A constant materialised once; released with the translation (without its type record,
// which may be gone by then).
struct Const {
  std::unique_ptr<uint8_t[]> mem;
  uint8_t bt = 0;
};

inline bool IsPlainInt(uint8_t b) { return b >= btU8 && b <= btS32; }
inline bool IsInt(uint8_t b) { return IsPlainInt(b) || b == btS64; }
inline bool IsSignedInt(uint8_t b) { return b == btS8 || b == btS16 || b == btS32 || b == btS64; }
inline bool IsReal(uint8_t b) { return b == btSingle || b == btDouble || b == btExtended; }

// The value a conditional jump or cm_sf tests: a plain integer of up to 32 bits; false for any
// other type (the general routine reports it).
inline bool ReadCondition(const void* p, uint8_t b, uint32_t& v) {
  switch (b) {
    case btU8: case btS8: v = PSRead<uint8_t>(p); return true;
    case btU16: case btS16: v = PSRead<uint16_t>(p); return true;
    case btU32: case btS32: v = PSRead<uint32_t>(p); return true;
    default: return false;
  }
}

inline int64_t ReadInt(const void* p, uint8_t b) {
  switch (b) {
    case btU8: return PSRead<uint8_t>(p);
    case btS8: return PSRead<int8_t>(p);
    case btU16: return PSRead<uint16_t>(p);
    case btS16: return PSRead<int16_t>(p);
    case btU32: return PSRead<uint32_t>(p);
    case btS32: return PSRead<int32_t>(p);
    default: return PSRead<int64_t>(p);
  }
}

inline void WriteInt(void* p, uint8_t b, int64_t v) {
  switch (b) {
    case btU8: case btS8: PSWrite(p, static_cast<uint8_t>(v)); break;
    case btU16: case btS16: PSWrite(p, static_cast<uint16_t>(v)); break;
    case btU32: case btS32: PSWrite(p, static_cast<uint32_t>(v)); break;
    default: PSWrite(p, v); break;
  }
}

// A real or integer value widened to Extended, as the general routines compute with reals.
inline long double ReadReal(const void* p, uint8_t b) {
  switch (b) {
    case btSingle: return PSRead<float>(p);
    case btDouble: return PSRead<double>(p);
    case btExtended: return PSReadExtended(p);
    default: return static_cast<long double>(ReadInt(p, b));
  }
}

inline void WriteReal(void* p, uint8_t b, long double v) {
  switch (b) {
    case btSingle: PSWrite(p, static_cast<float>(v)); break;
    case btDouble: PSWrite(p, static_cast<double>(v)); break;
    default: PSWriteExtended(p, v); break;
  }
}

// Stores a comparison's outcome into a plain integer (mostly a Boolean).
inline void WriteFlag(void* p, uint8_t b, bool v) {
  if (b == btU8) PSWrite<uint8_t>(p, v);
  else WriteInt(p, b, v);
}

// a cmd b for the comparison codes of CM_CO.
template <typename T>
__attribute__((always_inline)) inline bool Compare(T a, T b, uint8_t cmd) {
  switch (cmd) {
    case 0: return a >= b;
    case 1: return a <= b;
    case 2: return a > b;
    case 3: return a < b;
    case 4: return a != b;
    default: return a == b;
  }
}

inline uint32_t PushSize(const TPSTypeRec* t) {
  const uint32_t total = TPSStack::ItemHeaderSize + t->RealSize();
  return (std::max<uint32_t>(total, 1) + TPSStack::ItemAlign - 1) / TPSStack::ItemAlign * TPSStack::ItemAlign;
}

// PushType for the kinds the translated loop pushes: a fresh value is all zero bytes.
inline void* PushFresh(TPSStack& s, const TPSTypeRec* t) {
  const uint32_t n = t->RealSize();
  void* item = s.Push(TPSStack::ItemHeaderSize + n);
  PSWrite(item, t);
  void* v = TPSStack::ItemValue(item);
  switch (n) {  // the common sizes without a library call
    case 1: PSWrite<uint8_t>(v, 0); break;
    case 2: PSWrite<uint16_t>(v, 0); break;
    case 4: PSWrite<uint32_t>(v, 0); break;
    case 8: PSWrite<uint64_t>(v, 0); break;
    default: std::memset(v, 0, n);
  }
  return item;
}

// Pushes an item of type t (whose value is exactly a T) holding v.
template <typename T>
inline void* PushValue(TPSStack& s, const TPSTypeRec* t, const T& v) {
  void* item = s.Push(TPSStack::ItemHeaderSize + sizeof(T));
  PSWrite(item, t);
  PSWrite(TPSStack::ItemValue(item), v);
  return item;
}

}  // namespace

// A step of a kWalk: where its instructions begin, from the kWalk, and their form.
struct WalkStep {
  enum Kind : uint8_t { Element, Fused } kind;  // a cm_sp; a kIndexStep or kIndexCalcStep
  uint32_t at;
};

struct Proc {
  enum class Native : uint8_t { Unknown, Yes, No };
  Native native = Native::Unknown;  // whether its calls run on native frames (Runner::NativeCallee)
  TPSInternalProcRec* rec = nullptr;  // the procedure translated
  // Native frames (NativeCallee): the items below its frame base that it names, and the cells
  // a frame takes at most (its return address and what it pushes).
  uint32_t params = 0;
  uint32_t frameCells = 0;
  std::vector<Ins> code;
  std::vector<int32_t> index;  // by code offset: the instruction starting there, -1 when none
  std::vector<Const> consts;
  std::vector<WalkStep> walks;
  ~Proc() {
    for (Ins& in : code) PSAnchorRelease(in.anchor);
    for (Const& c : consts) {
      if (c.bt == btString) PSAnsiString::Clear(c.mem.get());
      else if (c.bt == btUnicodeString) PSUnicodeString::Clear(c.mem.get());
      else if (c.bt == btWideString) PSWideString::Clear(c.mem.get());
    }
  }
};

namespace {

// ---------------------------------------------------------------------------------------
// Translation

class Translator {
 public:
  Translator(TPSExec& e, TPSInternalProcRec* p, Proc& out) : e_(e), d_(p->Data()), len_(p->Length()), out_(out) {}

  void Run() {
    out_.index.assign(len_, -1);
    while (pos_ < len_) {
      Ins in;
      in.pos = pos_;
      const bool known = Decode(in);
      if (!known) {
        // Malformed from here (or an opcode the loop refuses): the general routine reports it
        // when it gets there; nothing after it is translated.
        in.op = kGeneral;
        Add(in);
        break;
      }
      in.next = pos_;
      Add(in);
    }
    // Running off the end of the code: the general routine reports it.
    Ins end;
    end.pos = end.next = pos_;
    out_.code.push_back(end);
    // Jump targets become instruction indexes; a jump to anywhere else stays with the
    // general routine (which fails there when the target is out of the code).
    for (Ins& in : out_.code) {
      if (in.op != kCondJump && in.op != kFlagJump && in.op != kJump) continue;
      if (in.targetPos >= len_ || out_.index[in.targetPos] < 0) {
        in.op = kGeneral;
        continue;
      }
      in.target = static_cast<uint32_t>(out_.index[in.targetPos]);
    }
    // Fused compare-and-branch: CM_CO into a variable, then a conditional jump on it.
    for (size_t i = 0; i + 1 < out_.code.size(); ++i) {
      Ins& in = out_.code[i];
      const Ins& j = out_.code[i + 1];
      if (in.op == kCompare && j.op == kCondJump && in.c.enc != ~uint64_t{0} && in.c.enc == j.a.enc) {
        in.op = kCompareJump;
        in.sub2 = j.sub;
        in.target = j.target;
      }
    }
    auto fixedS32 = [](const Operand& o) { return o.kind == okFixed && o.t->FBaseType == btS32; };
    for (Ins& in : out_.code) {
      if (in.op == kCalc && fixedS32(in.a) && fixedS32(in.b)) {
        in.op = kCalcS32;
        const int32_t d = in.b.isConst ? PSRead<int32_t>(in.b.p) : 0;
        if ((in.sub == 3 || in.sub == 4) && (d < -1 || d > 1)) {
          in.op = in.sub == 3 ? kDivConstS32 : kModConstS32;
          in.divisor = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
          in.magic = DivMagic(in.divisor);
          in.sub2 = d < 0;
        }
      }
      else if (in.op == kCompareJump && fixedS32(in.a) && fixedS32(in.b)) in.op = kCompareJumpS32;
      else if (in.op == kIncDec && fixedS32(in.a)) {
        in.op = kIncS32;
        in.step = in.sub ? 1u : ~0u;
      }
    }
    for (size_t i = 0; i + 1 < out_.code.size(); ++i) {
      Ins& in = out_.code[i];
      const Ins& j = out_.code[i + 1];
      if (in.op == kIncS32 && j.op == kJump) {
        in.op = kIncJumpS32;
        in.target = j.target;
      } else if (in.op == kCalcS32 && in.sub != 3 && in.sub != 4 && (j.op == kDivConstS32 || j.op == kModConstS32) &&
                 j.a.p == in.a.p) {
        in.op = kArithDivS32;
      } else if (in.op == kCompare && j.op == kSetFlag && in.c.enc != ~uint64_t{0} && in.c.enc == j.a.enc) {
        in.op = kCompareFlag;
        in.sub2 = j.sub;
      }
    }
    // Temporaries pushed by a Cm_Pt and used at once. Whether the temporary is the item the
    // Cm_Pt makes is checked at run time (the frame slot must be the next one); here, that
    // the other operands are not that slot.
    auto frameSlot = [](const Operand& o) { return o.kind == okVar && !o.var.item; };
    auto apart = [](const Operand& o, const Operand& slot) {
      return o.kind == okFixed || (o.kind == okVar && (o.var.item || o.var.rel != slot.var.rel));
    };
    static constexpr uint8_t kInverse[] = {3, 2, 1, 0, 5, 4};  // each comparison's opposite: >= <, <= >, <> =
    for (size_t i = 0; i + 4 < out_.code.size(); ++i) {
      Ins& in = out_.code[i];
      if (in.op != kPushType) continue;
      const Ins &j1 = out_.code[i + 1], &j2 = out_.code[i + 2];
      if (j1.op == kCompareFlag && out_.code[i + 3].op == kPop && out_.code[i + 4].op == kFlagJump &&
          IsPlainInt(in.type->FBaseType) && frameSlot(j1.c) && apart(j1.a, j1.c) && apart(j1.b, j1.c)) {
        in.op = kPushCompareBranch;
        in.sub = j1.sub2 ? kInverse[j1.sub] : j1.sub;  // the comparison that gives the flag
      } else if (j1.op == kAssign && j2.op == kCalc && in.type->FBaseType == btS32 && frameSlot(j1.a) &&
                 frameSlot(j2.a) && j1.a.var.rel == j2.a.var.rel && apart(j1.b, j1.a) && apart(j2.b, j1.a) &&
                 j2.sub != 3 && j2.sub != 4) {
        in.op = kPushCalcS32;
      }
    }
    // Index temporaries of pointer walks. The index item I (a 32-bit integer read as the
    // index) and the calculation's T must be the next items at run time (checked there).
    auto slotIs = [](const Operand& o, uint32_t rel) { return o.kind == okVar && !o.var.item && o.var.rel == rel; };
    auto indexType = [](const Ins& in) {
      return in.op == kPushType && (in.type->FBaseType == btU32 || in.type->FBaseType == btS32);
    };
    auto walkStep = [&](const Ins& sp, uint32_t i) {  // cm_sp P -> P[I], P another frame slot
      return sp.op == kSetPointer && frameSlot(sp.a) && sp.a.var.rel != i && sp.b.kind == okElem && !sp.b.var.item &&
             sp.b.var.rel == sp.a.var.rel && sp.b.indexVar && !sp.b.ix.item && sp.b.ix.rel == i;
    };
    for (size_t i = 0; i + 7 < out_.code.size(); ++i) {
      Ins& in = out_.code[i];
      if (!indexType(in)) continue;
      const Ins* j = &out_.code[i + 1];
      if (j[0].op == kAssign && frameSlot(j[0].a) && apart(j[0].b, j[0].a) && walkStep(j[1], j[0].a.var.rel) &&
          j[2].op == kPop) {
        in.op = kIndexStep;
        continue;
      }
      if ((j[0].op == kPushType || j[0].op == kPushCalcS32) && j[0].type->FBaseType == btS32 &&
          j[1].op == kAssign && frameSlot(j[1].a) && j[2].op == kCalc && slotIs(j[2].a, j[1].a.var.rel) &&
          j[2].sub != 3 && j[2].sub != 4 && j[3].op == kAssign && frameSlot(j[3].a) &&
          j[3].a.var.rel + 1 == j[1].a.var.rel && slotIs(j[3].b, j[1].a.var.rel) && j[4].op == kPop &&
          walkStep(j[5], j[3].a.var.rel) && j[5].a.var.rel != j[1].a.var.rel && j[6].op == kPop) {
        const Operand &index = j[3].a, &temp = j[1].a;
        if (apart(j[1].b, index) && apart(j[1].b, temp) && apart(j[2].b, index) && apart(j[2].b, temp))
          in.op = kIndexCalcStep;
      }
    }
    // Whole pointer walks: the pointer P pushed and pointed at a variable, then stepped
    // through elements and fields, becomes one push of the end. P is the next item at run
    // time (checked there); here, that no operand but the steps' own reads P, and that the
    // index temporaries of fused steps are the items after P.
    for (size_t i = 0; i + 2 < out_.code.size(); ++i) {
      Ins& in = out_.code[i];
      if (in.op != kPushType || in.type->FBaseType != btPointer || in.type->RealSize() != sizeof(TPSPointerRec))
        continue;
      const Ins& first = out_.code[i + 1];
      if (first.op != kSetPointer || !frameSlot(first.a)) continue;
      const Operand& p = first.a;
      const uint32_t pr = p.var.rel;
      auto notP = [&](const Operand& o) {
        return apart(o, p) && !(o.kind == okElem && ((!o.var.item && o.var.rel == pr) || (o.indexVar && !o.ix.item && o.ix.rel == pr)));
      };
      auto afterP = [&](const Operand& o, uint32_t k) { return !o.var.item && o.var.rel == pr + k; };
      if (!notP(first.b) || (first.b.kind == okVar && !first.b.var.item && first.b.var.rel == pr)) continue;
      std::vector<WalkStep> steps;
      uint32_t room = in.pushSize;
      size_t j = i + 2;
      while (j < out_.code.size()) {
        const Ins& st = out_.code[j];
        const auto at = static_cast<uint32_t>(j - i);
        if (st.op == kSetPointer && slotIs(st.a, pr) && st.b.kind == okElem && !st.b.var.item && st.b.var.rel == pr &&
            !(st.b.indexVar && !st.b.ix.item && st.b.ix.rel == pr)) {
          steps.push_back({WalkStep::Element, at});
          j += 1;
        } else if (st.op == kIndexStep && slotIs(out_.code[j + 2].a, pr) && afterP(out_.code[j + 1].a, 1) &&
                   notP(out_.code[j + 1].b)) {
          steps.push_back({WalkStep::Fused, at});
          room = std::max(room, in.pushSize + st.pushSize);
          j += 4;
        } else if (st.op == kIndexCalcStep && slotIs(out_.code[j + 6].a, pr) && afterP(out_.code[j + 4].a, 1) &&
                   afterP(out_.code[j + 2].a, 2) && notP(out_.code[j + 2].b) && notP(out_.code[j + 3].b)) {
          steps.push_back({WalkStep::Fused, at});
          room = std::max(room, in.pushSize + st.pushSize + out_.code[j + 1].pushSize);
          j += 8;
        } else {
          break;
        }
      }
      if (steps.empty()) continue;
      in.op = kWalk;
      in.walk = static_cast<uint32_t>(out_.walks.size());
      in.walkSteps = static_cast<uint32_t>(steps.size());
      in.walkEnd = static_cast<uint32_t>(j - i);
      in.walkRoom = room;
      out_.walks.insert(out_.walks.end(), steps.begin(), steps.end());
    }
    // A run of pops is popped by its first instruction (sub: the run's length, at most 255).
    for (size_t i = out_.code.size(); i-- > 0;) {
      Ins& in = out_.code[i];
      if (in.op != kPop) continue;
      const Ins* next = i + 1 < out_.code.size() ? &out_.code[i + 1] : nullptr;
      in.sub = static_cast<uint8_t>(next && next->op == kPop && next->sub < 255 ? next->sub + 1 : 1);
    }
    // The code is complete: jump targets as addresses.
    for (Ins& in : out_.code) in.to = out_.code.data() + in.target;
  }

 private:
  void Add(const Ins& in) {
    out_.index[in.pos] = static_cast<int32_t>(out_.code.size());
    out_.code.push_back(in);
  }
  bool U8(uint8_t& v) {
    if (pos_ >= len_) return false;
    v = d_[pos_++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (len_ - pos_ < 4) return false;
    v = PSRead<uint32_t>(d_ + pos_);
    pos_ += 4;
    return true;
  }
  bool Rel(Ins& in) {
    uint32_t rel;
    if (!U32(rel)) return false;
    in.targetPos = rel;  // made absolute by the caller, after the whole instruction
    return true;
  }

  // An address as a variable; ok false when the general routine must resolve it.
  void AddrOf(uint32_t address, Addr& a, bool& ok) {
    if (address < PSAddrNegativeStackStart) {
      void* item = e_.FGlobalVars.GetItem(address);
      if (!item) ok = false;
      a.item = item;
      a.rel = address;
    } else {
      a.item = nullptr;
      a.rel = address - PSAddrStackStart;
    }
  }

  // Decodes one operand; false when it is malformed (translation stops). ok becomes false
  // when the operand is well formed but left to the general routine.
  bool Operand_(Operand& o, bool& ok) {
    uint8_t kind;
    uint32_t param;
    if (len_ - std::min(pos_, len_) < 5) return false;
    kind = d_[pos_];
    param = PSRead<uint32_t>(d_ + pos_ + 1);
    pos_ += 5;
    switch (kind) {
      case 0: {
        o.enc = param;
        if (param < PSAddrNegativeStackStart) {
          void* item = e_.FGlobalVars.GetItem(param);
          if (!item) {
            ok = false;
            return true;
          }
          TPSTypeRec* t = TPSStack::ItemType(item);
          if (t->FBaseType != btPointer) {
            o.kind = okFixed;
            o.p = TPSStack::ItemValue(item);
            o.t = t;
            o.var.item = item;
            o.var.rel = param;
            return true;
          }
        }
        o.kind = okVar;
        AddrOf(param, o.var, ok);
        return true;
      }
      case 1: return Constant(o, param, ok);
      case 2:
      case 3: {
        uint32_t index;
        if (!U32(index)) return false;
        o.kind = okElem;
        AddrOf(param, o.var, ok);
        o.indexVar = kind == 3;
        if (kind == 3) AddrOf(index, o.ix, ok);
        else o.index = index;
        return true;
      }
      default: return false;
    }
  }

  bool Constant(Operand& o, uint32_t typeNo, bool& ok) {
    TPSTypeRec* t = e_.GetTypeNo(typeNo);
    if (!t) return false;
    uint32_t size = 0;
    switch (t->FBaseType) {
      case btU8: case btS8: case btChar: size = 1; break;
      case btU16: case btS16: case btWideChar: size = 2; break;
      case btU32: case btS32: case btSingle: size = 4; break;
      case btDouble: case btS64: case btCurrency: size = 8; break;
      case btExtended: size = PSExtendedSize; break;
      case btSet: size = t->RealSize(); break;
      case btProcPtr: size = 4; break;
      case btString: case btPChar: case btWideString: case btUnicodeString: {
        uint32_t n;
        if (!U32(n)) return false;
        const bool wide = t->FBaseType == btWideString || t->FBaseType == btUnicodeString;
        const uint64_t bytes = uint64_t{n} * (wide ? 2 : 1);
        if (bytes > len_ - pos_) return false;
        const uint8_t* p = d_ + pos_;
        pos_ += static_cast<uint32_t>(bytes);
        if (t->FBaseType == btPChar) {
          ok = false;  // its text lives with the executor
          return true;
        }
        void* v = NewConst(o, t);
        if (!wide) {
          PSAnsiString::Store(v, PSAnsiString(std::string_view(reinterpret_cast<const char*>(p), n)));
        } else {
          std::u16string s(n, u'\0');
          if (n) std::memcpy(s.data(), p, bytes);
          if (t->FBaseType == btWideString) PSWideString::Store(v, PSWideString(s));
          else PSUnicodeString::Store(v, PSUnicodeString(s));
        }
        return true;
      }
      default: return false;
    }
    if (len_ - pos_ < size) return false;
    void* v = NewConst(o, t);
    if (t->FBaseType == btProcPtr) PSWrite(v, TPSProcPtrRec{PSRead<uint32_t>(d_ + pos_), nullptr, nullptr});
    else std::memcpy(v, d_ + pos_, size);
    pos_ += size;
    return true;
  }

  void* NewConst(Operand& o, TPSTypeRec* t) {
    Const c;
    c.mem = std::make_unique<uint8_t[]>(std::max<uint32_t>(t->RealSize(), 1));
    c.bt = t->FBaseType;
    InitializeVariant(c.mem.get(), t);
    void* v = c.mem.get();
    out_.consts.push_back(std::move(c));
    o.kind = okFixed;
    o.isConst = true;
    o.p = v;
    o.t = t;
    return v;
  }

  // Decodes the instruction at pos_ into in; false when it cannot be decoded (malformed, or
  // an opcode the general routine refuses).
  bool Decode(Ins& in) {
    uint8_t op;
    if (!U8(op)) return false;
    bool ok = true;
    in.op = kGeneral;
    switch (op) {
      case CM_A:
        if (!Operand_(in.a, ok) || !Operand_(in.b, ok)) return false;
        if (ok && !in.a.isConst) in.op = kAssign;
        return true;
      case CM_CA:
        if (!U8(in.sub) || !Operand_(in.a, ok) || !Operand_(in.b, ok)) return false;
        if (ok && !in.a.isConst && in.sub <= 9) in.op = kCalc;
        return true;
      case CM_CO:
        if (!U8(in.sub) || !Operand_(in.c, ok) || !Operand_(in.a, ok) || !Operand_(in.b, ok)) return false;
        if (ok && !in.c.isConst && in.sub <= 5) in.op = kCompare;
        return true;
      case CM_P: return Operand_(in.a, ok);
      case Cm_cv:
        if (!Operand_(in.a, ok)) return false;
        if (ok) in.op = kCallVar;
        return true;
      case cm_bn:
      case cm_vm:
      case cm_in:
        if (!Operand_(in.a, ok)) return false;
        in.sub = op == cm_bn ? 0 : op == cm_vm ? 1 : 2;
        if (ok && !in.a.isConst) in.op = kUnary;
        return true;
      case CM_PV:
        if (!Operand_(in.a, ok)) return false;
        in.type = e_.FindType2(btPointer);
        if (ok && in.type && !in.a.isConst && in.a.kind != okElem) {
          in.op = kPushPointer;
          in.pushSize = PushSize(in.type);
          in.sub2 = in.type->FBaseType == btPointer && in.type->RealSize() == sizeof(TPSPointerRec);
        }
        return true;
      case CM_PO: in.op = kPop; return true;
      case Cm_C: {
        uint32_t n;
        if (!U32(n)) return false;
        if (TPSProcRec* p = e_.GetProcNo(n)) {
          if (p->IsInternal()) {
            in.callee = static_cast<TPSInternalProcRec*>(p);
            in.op = kCall;
          } else {
            in.host = static_cast<TPSExternalProcRec*>(p);
            in.op = kCallHost;
          }
        }
        return true;
      }
      case Cm_G:
      case cm_fg:
        if (!Rel(in)) return false;
        in.targetPos += pos_;
        in.op = op == Cm_G ? kJump : kFlagJump;
        return true;
      case Cm_CG:
      case Cm_CNG:
        if (!Rel(in) || !Operand_(in.a, ok)) return false;
        in.targetPos += pos_;
        in.sub = op == Cm_CG;
        in.op = ok ? kCondJump : kGeneral;
        if (!ok) in.targetPos = 0;
        return true;
      case cm_sf:
        if (!Operand_(in.a, ok) || !U8(in.sub)) return false;
        if (ok) in.op = kSetFlag;
        return true;
      case Cm_R: in.op = kReturn; return true;
      case Cm_Pt: {
        uint32_t n;
        if (!U32(n)) return false;
        in.type = e_.GetTypeNo(n);
        if (in.type && in.type->FBaseType != btReturnAddress) {
          in.op = kPushType;
          in.pushSize = PushSize(in.type);
        }
        return true;
      }
      case cm_sp:
      case cm_spc:
        if (!Operand_(in.a, ok) || !Operand_(in.b, ok)) return false;
        if (ok && op == cm_sp && in.a.kind == okVar && !in.b.isConst) in.op = kSetPointer;
        return true;
      case cm_puexh:
        for (int i = 0; i < 4; ++i) {
          uint32_t x;
          if (!U32(x)) return false;
        }
        return true;
      case cm_poexh: {
        uint8_t x;
        return U8(x);
      }
      case cm_inc:
      case cm_dec:
        if (!Operand_(in.a, ok)) return false;
        in.sub = op == cm_inc;
        if (ok && !in.a.isConst) in.op = kIncDec;
        return true;
      case Cm_PG:
      case Cm_P2G: {
        uint32_t x;
        return U32(x);
      }
      case cm_nop: in.op = kNop; return true;
      default: return false;
    }
  }

  TPSExec& e_;
  const uint8_t* d_;
  uint32_t len_;
  uint32_t pos_ = 0;
  Proc& out_;
};

// ---------------------------------------------------------------------------------------
// Operands at run time

// A pointer value stands for its target; false when it has none (or it is gone).
__attribute__((always_inline)) inline bool Follow(void*& p, TPSTypeRec*& t) {
  if (t->FBaseType != btPointer) return true;
  const auto r = PSRead<TPSPointerRec>(p);
  if (!r.DataDest || !r.DestType) return false;
  if (r.Anchor && !r.Anchor->Alive) return false;
  p = r.DataDest;
  t = r.DestType;
  return true;
}

// An operand's value and type; p null when the general routine must take the instruction.
// Returned by value so that both stay in registers.
struct Ref {
  void* p = nullptr;
  TPSTypeRec* t = nullptr;
  explicit operator bool() const { return p != nullptr; }
  uint8_t bt() const { return t->FBaseType; }
};

// The value stack as the operands see it; kept in locals, refreshed after every push, pop,
// call and return.
struct Frame {
  uint8_t* const* items = nullptr;
  uint32_t count = 0;
  uint32_t base = 0;

  void Sync(const TPSExec& e) {
    items = e.FStack.Items();
    count = e.FStack.Count();
    base = e.FCurrStackBase;
  }

  __attribute__((always_inline)) uint8_t* Item(const Addr& a) const {
    if (a.item) return static_cast<uint8_t*>(a.item);
    const uint32_t idx = a.rel + base;
    if (idx >= count) return nullptr;
    return items[idx];
  }

  __attribute__((always_inline)) Ref Resolve(const Operand& o) const {
    if (o.kind == okFixed) return {o.p, o.t};
    uint8_t* item = Item(o.var);
    if (!item) return {};
    TPSTypeRec* t = TPSStack::ItemType(item);
    void* p = TPSStack::ItemValue(item);
    if (t->FBaseType == btPointer && !Follow(p, t)) return {};
    if (o.kind == okVar) return {p, t};
    return Element(*this, o, p, t);
  }

  // The element or field an okElem operand names in the container at p.
  __attribute__((noinline)) static Ref Element(Frame f, const Operand& o, void* p, TPSTypeRec* t) {
    uint32_t index;
    if (!f.Index(o, index) || !Member(p, t, index)) return {};
    if (!Follow(p, t)) return {};
    return {p, t};
  }

  // An okElem operand's index.
  __attribute__((always_inline)) bool Index(const Operand& o, uint32_t& index) const {
    index = o.index;
    if (!o.indexVar) return true;
    uint8_t* ii = Item(o.ix);
    if (!ii) return false;
    TPSTypeRec* it = TPSStack::ItemType(ii);
    void* ip = TPSStack::ItemValue(ii);
    if (!Follow(ip, it)) return false;
    switch (it->FBaseType) {
      case btU8: index = PSRead<uint8_t>(ip); return true;
      case btS8: index = static_cast<uint32_t>(static_cast<int32_t>(PSRead<int8_t>(ip))); return true;
      case btU16: index = PSRead<uint16_t>(ip); return true;
      case btS16: index = static_cast<uint32_t>(static_cast<int32_t>(PSRead<int16_t>(ip))); return true;
      case btU32: case btS32: case btProcPtr: index = PSRead<uint32_t>(ip); return true;
      default: return false;
    }
  }

  // Element or field `index` of the container (p, t); block gets a dynamic array's data.
  __attribute__((always_inline)) static bool Member(void*& p, TPSTypeRec*& t, uint32_t index,
                                                    void** block = nullptr) {
    switch (t->FBaseType) {
      case btArray: {
        void* data = PSRead<void*>(p);
        if (!data || index >= static_cast<uint32_t>(PSDynArrayHeader(data)->Length)) return false;
        t = static_cast<TPSTypeRec_Array*>(t)->FArrayType;
        p = static_cast<uint8_t*>(data) + size_t{t->RealSize()} * index;
        if (block) *block = data;
        return true;
      }
      case btRecord: {
        auto* rt = static_cast<TPSTypeRec_Record*>(t);
        if (index >= rt->FieldCount()) return false;
        p = static_cast<uint8_t*>(p) + rt->FRealFieldOffsets[index];
        t = rt->FFieldTypes[index];
        return true;
      }
      case btStaticArray: {
        auto* st = static_cast<TPSTypeRec_StaticArray*>(t);
        if (index >= static_cast<uint32_t>(st->FSize)) return false;
        t = st->FArrayType;
        p = static_cast<uint8_t*>(p) + size_t{t->RealSize()} * index;
        return true;
      }
      default: return false;
    }
  }

  // What cm_sp makes its pointer point at for the operand o (a variable, element or field,
  // not followed): the value, its type and its memory's anchor, as the general routine finds
  // them (a pointer operand gives its own target and anchor). False when the general routine
  // must decide (an index out of range, a base pointer without a live target, ...).
  // With `given`, an element's index is that value instead of the operand's index variable.
  __attribute__((noinline)) bool Target(TPSExec& e, const Ins& in, Ref& r, PSAnchor*& anchor,
                                        const uint32_t* given = nullptr) const {
    const Operand& o = in.b;
    TPSStack* stack = nullptr;  // the stack item the value belongs to, when no anchor says so
    uint32_t at = 0;
    anchor = nullptr;
    if (o.kind == okFixed) {  // a global that is no pointer
      if (!in.anchor) const_cast<Ins&>(in).anchor = PSAnchorAddRef(e.FGlobalVars.AnchorOf(o.var.rel));
      r = {o.p, o.t};
      anchor = in.anchor;
      return true;
    }
    uint8_t* item = Item(o.var);
    if (!item) return false;
    r = {TPSStack::ItemValue(item), TPSStack::ItemType(item)};
    stack = o.var.item ? &e.FGlobalVars : &e.FStack;
    at = o.var.item ? o.var.rel : o.var.rel + base;
    if (o.kind == okElem) {
      if (r.bt() == btPointer) {  // the container through a pointer: its anchor
        const auto pr = PSRead<TPSPointerRec>(r.p);
        if (!pr.DataDest || !pr.DestType || (pr.Anchor && !pr.Anchor->Alive)) return false;
        r = {pr.DataDest, pr.DestType};
        anchor = pr.Anchor;
        stack = nullptr;
      }
      uint32_t index;
      void* block = nullptr;
      if (given) index = *given;
      else if (!Index(o, index)) return false;
      if (!Member(r.p, r.t, index, &block)) return false;
      if (block) {
        anchor = PSDynArrayAnchor(block);
        stack = nullptr;
      }
    }
    if (r.bt() == btPointer) {
      const auto pr = PSRead<TPSPointerRec>(r.p);
      r = {pr.DataDest, pr.DestType};
      anchor = pr.Anchor;
    } else if (stack) {
      anchor = stack->AnchorOf(at);
    }
    return true;
  }
};

// cm_sp of a pointer variable that owns no copy (kSetPointer; `given`: see Frame::Target);
// false, with nothing changed, when the general routine must execute it.
__attribute__((always_inline)) inline bool SetPointer(TPSExec& e, const Frame& f, const Ins& in,
                                                      const uint32_t* given = nullptr) {
  uint8_t* ai = f.Item(in.a.var);
  if (!ai || TPSStack::ItemType(ai)->FBaseType != btPointer) return false;
  void* ap = TPSStack::ItemValue(ai);
  const auto old = PSRead<TPSPointerRec>(ap);
  if (old.FreeIt) return false;  // it owns a copy: the general routine releases it
  Ref target;
  PSAnchor* anchor;
  if (!f.Target(e, in, target, anchor, given)) return false;
  PSWrite(ap, TPSPointerRec{target.p, target.t, 0, PSAnchorAddRef(anchor)});
  PSAnchorRelease(old.Anchor);
  return true;
}

// ---------------------------------------------------------------------------------------
// The operations (each false when the general routine must take the instruction)

// a op b on btS32 values for the operators that cannot fail (all but div and mod).
__attribute__((always_inline)) inline uint32_t ArithS32(uint32_t a, uint32_t b, uint8_t op) {
  if (op == 0) [[likely]] return a + b;  // the most common, without the jump table
  switch (op) {
    case 1: return a - b;
    case 2: return a * b;
    case 5: return a << (b & 31);
    case 6: return a >> (b & 31);
    case 7: return a & b;
    case 8: return a | b;
    default: return a ^ b;
  }
}

// The index of a fused step (kIndexStep: x, 32 bits; kIndexCalcStep: x op y on Integers)
// whose first instruction is `group`; false when the general routine must compute it.
__attribute__((always_inline)) inline bool FusedIndex(const Frame& f, const Ins* group, uint32_t& index) {
  if (group->op == kIndexStep) {
    const Ref x = f.Resolve(group[1].b);
    if (!x || (x.bt() != btS32 && x.bt() != btU32)) return false;
    index = PSRead<uint32_t>(x.p);
    return true;
  }
  const Ref x = f.Resolve(group[2].b), y = f.Resolve(group[3].b);
  if (!x || !y || x.bt() != btS32 || y.bt() != btS32) return false;
  index = ArithS32(PSRead<uint32_t>(x.p), PSRead<uint32_t>(y.p), group[3].sub);
  return true;
}

// The same for the loop's own handlers, out of line: inlined there, it costs every other
// handler registers (int64 +12% instructions).
__attribute__((noinline)) bool FusedIndexOutOfLine(const Frame& f, const Ins* group, uint32_t& index) {
  return FusedIndex(f, group, index);
}

// kWalk: where the pointer P ends, pointing (value, type) and with which anchor; each step does
// what its cm_sp would do to P. False, with nothing changed, when any step's general routine
// would decide otherwise (the walk then runs instruction by instruction).
__attribute__((noinline)) bool Walk(TPSExec& e, const Frame f, const Proc& pr, const Ins* in, Ref& r,
                                    PSAnchor*& anchor) {
  const Ins& first = in[1];
  if (!e.FStack.FitsInline(in->walkRoom) || first.a.var.rel + f.base != f.count) return false;
  if (!f.Target(e, first, r, anchor)) return false;
  const WalkStep* step = pr.walks.data() + in->walk;
  for (uint32_t k = 0; k < in->walkSteps; ++k, ++step) {
    // P followed: it must have a live target.
    if (!r.p || !r.t || (anchor && !anchor->Alive)) return false;
    const Ins* s = in + step->at;
    uint32_t index;
    if (!(step->kind == WalkStep::Element ? f.Index(s->b, index) : FusedIndex(f, s, index))) return false;
    void* block = nullptr;
    if (!Frame::Member(r.p, r.t, index, &block)) return false;
    if (block) anchor = PSDynArrayAnchor(block);
    if (r.bt() == btPointer) {
      const auto target = PSRead<TPSPointerRec>(r.p);
      r = {target.DataDest, target.DestType};
      anchor = target.Anchor;
    }
  }
  return true;
}

// left := left op right on two btS32 values; false for a zero divisor.
inline bool CalcS32(void* l, const void* r, uint8_t op) {
  const int32_t a = PSRead<int32_t>(l), b = PSRead<int32_t>(r);
  uint32_t v;
  if (op == 3 || op == 4) {
    if (b == 0) return false;
    if (b == -1) v = op == 3 ? 0u - static_cast<uint32_t>(a) : 0u;
    else v = static_cast<uint32_t>(op == 3 ? a / b : a % b);
  } else {
    v = ArithS32(static_cast<uint32_t>(a), static_cast<uint32_t>(b), op);
  }
  PSWrite(l, v);
  return true;
}

// a div d and a mod d for the constant divisor of a kDivConstS32 or kModConstS32 instruction:
// truncating, so the quotient is negative when exactly one operand is and the remainder takes
// the dividend's sign.
inline uint32_t DivConstS32(int32_t a, const Ins& d) {
  const uint32_t q = MagicDiv(a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a), d.magic);
  return (a < 0) != (d.sub2 != 0) ? 0u - q : q;
}
inline uint32_t ModConstS32(int32_t a, const Ins& d) {
  const uint32_t r = MagicMod(a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a), d.magic, d.divisor);
  return a < 0 ? 0u - r : r;
}

// dest := src for integers, characters and strings of the same kind.
inline bool Assign(void* d, TPSTypeRec* dt, const void* s, TPSTypeRec* st) {
  const uint8_t db = dt->FBaseType, sb = st->FBaseType;
  if (IsInt(db) && IsInt(sb)) {
    WriteInt(d, db, ReadInt(s, sb));
    return true;
  }
  if (db == btDouble && sb == btDouble) {  // through Extended, as the general routine copies it
    PSWrite(d, static_cast<double>(static_cast<long double>(PSRead<double>(s))));
    return true;
  }
  if (IsReal(db) && (IsReal(sb) || IsInt(sb))) {
    WriteReal(d, db, ReadReal(s, sb));
    return true;
  }
  if (db == btChar && sb == btWideChar && PSRead<uint16_t>(s) < 0x80) {  // one byte in the code page
    PSWrite(d, static_cast<uint8_t>(PSRead<uint16_t>(s)));
    return true;
  }
  if (db == btWideChar && sb == btChar) {  // the byte's value, as the general routine takes it
    PSWrite(d, static_cast<uint16_t>(PSRead<uint8_t>(s)));
    return true;
  }
  if (db != sb) return false;
  switch (db) {
    case btChar: PSWrite(d, PSRead<uint8_t>(s)); return true;
    case btWideChar: PSWrite(d, PSRead<uint16_t>(s)); return true;
    case btUnicodeString:
      if (d != s) PSUnicodeString::Store(d, PSUnicodeString::Load(s));
      return true;
    case btString:
      if (d != s) PSAnsiString::Store(d, PSAnsiString::Load(s));
      return true;
    default: return false;
  }
}

// left := left op right on integers (the operand rules of the general routine).
inline bool IntCalc(void* l, uint8_t lb, const void* r, uint8_t rb, uint8_t op) {
  if (rb == btS64 && lb != btS64) return false;
  const int64_t a = ReadInt(l, lb), rv = ReadInt(r, rb);
  int64_t b;
  if (lb == btS64) b = rv;
  else if (lb != btU32 && lb != btS32) b = IsSignedInt(lb) ? int64_t{static_cast<int32_t>(rv)} : int64_t{static_cast<uint32_t>(rv)};
  else if (op == 5 || op == 6) b = lb == btS32 ? int64_t{static_cast<int32_t>(rv)} : int64_t{static_cast<uint32_t>(rv)};
  else b = rv;
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  const bool wide = lb == btS64;
  int64_t v;
  switch (op) {
    case 0: v = static_cast<int64_t>(ua + ub); break;
    case 1: v = static_cast<int64_t>(ua - ub); break;
    case 2: v = static_cast<int64_t>(ua * ub); break;
    case 3:
    case 4:
      if (IsSignedInt(lb)) {
        const int64_t sb = wide ? b : static_cast<int32_t>(static_cast<uint32_t>(ub));
        if (sb == 0) return false;
        if (sb == -1) v = op == 3 ? static_cast<int64_t>(0 - ua) : 0;
        else v = op == 3 ? a / sb : a % sb;
      } else {
        const uint64_t mask = wide ? ~uint64_t{0} : 0xFFFFFFFFull;
        const uint64_t x = ua & mask, y = ub & mask;
        if (y == 0) return false;
        v = static_cast<int64_t>(op == 3 ? x / y : x % y);
      }
      break;
    case 5: v = wide ? static_cast<int64_t>(ua << (ub & 63)) : static_cast<int64_t>(static_cast<uint32_t>(ua) << (ub & 31)); break;
    case 6: v = wide ? static_cast<int64_t>(ua >> (ub & 63)) : static_cast<int64_t>(static_cast<uint32_t>(ua) >> (ub & 31)); break;
    case 7: v = a & b; break;
    case 8: v = a | b; break;
    default: v = a ^ b; break;
  }
  WriteInt(l, lb, v);
  return true;
}

// Appends the right operand's text to a string; false for kinds (or a size) left to the
// general routine. Nothing is changed when it returns false or raises.
inline bool Append(void* l, uint8_t lb, const void* r, TPSTypeRec* rt) {
  const uint8_t rb = rt->FBaseType;
  if (lb == btUnicodeString) {
    char16_t ch;
    std::u16string_view s;
    switch (rb) {
      case btChar: {
        const uint8_t c = PSRead<uint8_t>(r);
        if (c >= 0x80) return false;  // converted through the code page
        ch = c;
        s = std::u16string_view(&ch, 1);
        break;
      }
      case btU8: ch = PSRead<uint8_t>(r); s = std::u16string_view(&ch, 1); break;
      case btWideChar: case btU16: ch = PSRead<char16_t>(r); s = std::u16string_view(&ch, 1); break;
      case btUnicodeString: case btWideString:
        if (PSRead<void*>(r) == PSRead<void*>(l)) return false;
        s = PSUnicodeString::View(r);
        break;
      default: return false;
    }
    if (PSUnicodeString::View(l).size() + s.size() > 0x3FFFFFF0u) return false;
    PSUnicodeString::Append(l, s);
    return true;
  }
  if (lb == btString) {
    char ch;
    std::string_view s;
    switch (rb) {
      case btChar: case btU8: ch = PSRead<char>(r); s = std::string_view(&ch, 1); break;
      case btString:
        if (PSRead<void*>(r) == PSRead<void*>(l)) return false;
        s = PSAnsiString::View(r);
        break;
      default: return false;
    }
    if (PSAnsiString::View(l).size() + s.size() > 0x7FFFFFF0u) return false;
    PSAnsiString::Append(l, s);
    return true;
  }
  return false;
}

inline bool Calc(void* l, TPSTypeRec* lt, const void* r, TPSTypeRec* rt, uint8_t op) {
  const uint8_t lb = lt->FBaseType, rb = rt->FBaseType;
  if (IsInt(lb)) return IsInt(rb) && IntCalc(l, lb, r, rb, op);
  if (lb == btDouble && rb == btDouble && op <= 3) {
    const long double a = PSRead<double>(l), b = PSRead<double>(r);
    PSWrite(l, static_cast<double>(op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b));
    return true;
  }
  if (IsReal(lb) && op <= 3 && (IsReal(rb) || IsInt(rb))) {
    const long double a = ReadReal(l, lb), b = ReadReal(r, rb);
    WriteReal(l, lb, op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b);
    return true;
  }
  if (lb == btChar && op <= 1 && (IsPlainInt(rb) || rb == btChar)) {
    const auto v = static_cast<uint32_t>(rb == btChar ? PSRead<uint8_t>(r) : ReadInt(r, rb));
    PSWrite(l, static_cast<uint8_t>(op == 0 ? PSRead<uint8_t>(l) + v : PSRead<uint8_t>(l) - v));
    return true;
  }
  if (op == 0) {
    try {
      return Append(l, lb, r, rt);
    } catch (...) {
      return false;  // nothing changed: the general routine reports the failure
    }
  }
  return false;
}

// The text of a Char (or a Byte taken as one) or an 8-bit string.
inline bool Text8(const void* p, uint8_t b, char& ch, std::string_view& v) {
  switch (b) {
    case btChar: case btU8: ch = PSRead<char>(p); v = std::string_view(&ch, 1); return true;
    case btString: v = PSAnsiString::View(p); return true;
    default: return false;
  }
}

// The text of a WideChar or a UTF-16 string.
inline bool Text16(const void* p, uint8_t b, char16_t& ch, std::u16string_view& v) {
  switch (b) {
    case btWideChar: ch = PSRead<char16_t>(p); v = std::u16string_view(&ch, 1); return true;
    case btUnicodeString: v = PSUnicodeString::View(p); return true;
    case btWideString: v = PSWideString::View(p); return true;
    default: return false;
  }
}

// ValueCompare for reals, characters and strings.
__attribute__((noinline)) bool OtherCompare(const void* l, uint8_t lb, const void* r, uint8_t rb, uint8_t cmd,
                                            bool& out) {
  if (IsReal(lb) || (lb == btS32 && IsReal(rb))) {
    if (!IsReal(rb) && !IsInt(rb)) return false;
    out = Compare(ReadReal(l, lb), ReadReal(r, rb), cmd);
    return true;
  }
  int c;
  char c8l, c8r;
  std::string_view a8, b8;
  char16_t c16l, c16r;
  std::u16string_view a16, b16;
  if (lb == btU8 && rb != btChar && rb != btString) return false;
  if (Text8(l, lb, c8l, a8) && Text8(r, rb, c8r, b8)) c = a8.compare(b8);
  else if (Text16(l, lb, c16l, a16) && Text16(r, rb, c16r, b16)) c = a16.compare(b16);
  else return false;
  out = Compare(c, 0, cmd);
  return true;
}

// The outcome of left cmp right on integers, reals, characters and strings of one width;
// false when the general routine must compare. Reals compare as Extended (a NaN is unequal
// to everything, as there); texts by their code units.
inline bool ValueCompare(const void* l, uint8_t lb, const void* r, uint8_t rb, uint8_t cmd, bool& out) {
  if (IsInt(lb) && IsInt(rb)) {
    const int64_t a = ReadInt(l, lb), b = ReadInt(r, rb);
    switch (lb) {
      case btU8: case btU16: case btU32: out = Compare(static_cast<uint32_t>(a), static_cast<uint32_t>(b), cmd); break;
      case btS8: case btS16: out = Compare(static_cast<int32_t>(a), static_cast<int32_t>(b), cmd); break;
      case btS32:
        out = rb == btS64 ? Compare(a, b, cmd) : Compare(static_cast<int32_t>(a), static_cast<int32_t>(b), cmd);
        break;
      default: out = Compare(a, b, cmd); break;
    }
    return true;
  }
  if (lb == btDouble && rb == btDouble) {  // as exact as comparing them as Extended
    out = Compare(PSRead<double>(l), PSRead<double>(r), cmd);
    return true;
  }
  return OtherCompare(l, lb, r, rb, cmd, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The loop

Runner::Runner() = default;
Runner::~Runner() = default;

// ---------------------------------------------------------------------------------------
// Native frames
//
// A call of a procedure that only computes on Integers in its frames runs on an array of
// cells instead of the value stack. A cell is what the stack item would be (its type and an
// Integer, a pointer or a return address), at the same item number, so frame addresses work
// unchanged. Every cell that stands for an Integer holds the address of that Integer (its own
// value, or a pointer's target), so that an operand is one indexed load whatever the item is.
// The cells begin with the parameters the first callee can reach: the real stack items below
// the native frames, which stay where they are (reads and writes through them happen as they
// would). Whenever something needs the real stack (the poll is due, an instruction or an
// operand native frames do not take, a check that fails, a push that might pass the stack's
// bound) the cells become stack items exactly as the general routines would have pushed them
// (Materialise) and the translated loop goes on at that instruction.

struct Cell {
  enum Kind : uint8_t {
    Int,       // an Integer item
    PtrCell,   // a pointer to the Int cell `cell`
    PtrExt,    // a pointer to an Integer outside the cells
    Ret,       // a return address
    Param,     // below the frames: an Integer item, numbered i
    ParamPtr,  // below the frames: a pointer to an Integer
  };
  struct Ext {  // PtrExt, ParamPtr: the target's type and life (no reference is held: nothing
                // outside the cells ends while they run; Materialise takes one)
    TPSTypeRec* destType;
    PSAnchor* anchor;
  };
  struct Back {  // Ret: where the return goes on
    const Ins* in;  // the instruction at the return position in the caller's translation
    Proc* proc;     // that translation
  };
  Kind kind;
  int32_t i;      // Int: the value; Param: the item number; Ret: the caller's frame base, as
                  // an item number less that of cell 0
  TPSTypeRec* t;  // the item's type (not kept for Ret)
  int32_t* p;     // the Integer the item stands for (its own, a pointer's target); not for Ret
  union {
    Cell* cell;  // PtrCell
    Ext ext;
    Back back;
  };
};

// The cells, kept between runs. No member initialisers: a new array is not written to.
struct Cells {
  std::unique_ptr<Cell[]> c;
  uint32_t capacity = 0;

  // Room for at least n cells; the first `used` move along (with the addresses into them).
  void Reserve(uint32_t n, uint32_t used) {
    if (n <= capacity) return;
    uint32_t cap = std::max<uint32_t>(capacity * 2, 256);
    while (cap < n) cap *= 2;
    std::unique_ptr<Cell[]> more(new Cell[cap]);
    std::copy(c.get(), c.get() + used, more.get());
    for (uint32_t k = 0; k < used; ++k) {
      Cell& x = more[k];
      if (x.kind == Cell::Int) {
        x.p = &x.i;
      } else if (x.kind == Cell::PtrCell) {
        x.cell = more.get() + (x.cell - c.get());
        x.p = &x.cell->i;
      }
    }
    c = std::move(more);
    capacity = cap;
  }
};

namespace {

// The most bytes an item that native frames push takes on the stack (NativeCallee and Native
// check it): with it, the cells that surely fit the stack's bound are counted once.
constexpr uint32_t kMaxCellBytes =
    (TPSStack::ItemHeaderSize + std::max(sizeof(TPSPointerRec), sizeof(TBTReturnAddress)) + TPSStack::ItemAlign - 1) /
    TPSStack::ItemAlign * TPSStack::ItemAlign;
// The deepest frame slot below its base a natively run procedure may name.
constexpr int32_t kMaxNativeParams = 64;

// Handlers on native frames (Ins::nop), some for operands of known kinds: S a frame slot, F a
// fixed Integer.
enum NativeOp : uint8_t {
  nLeave,  // native frames end here
  nPushCompareBranch, nPushCompareBranchSF,
  nPushCalc, nPushCalcSF,
  nPushType, nPushPointer, nCall, nPop,
  nCalc, nCalcSS,
  nAssign, nAssignSS,
  nJump, nFlagJump, nReturn,
  nCount
};

}  // namespace

bool Runner::NativeCallee(TPSExec& e, const Ins& call) {
  Proc* cp = call.calleeCode;
  if (!cp) cp = const_cast<Ins&>(call).calleeCode = Get(e, call.callee);
  if (cp->native != Proc::Native::Unknown) return cp->native == Proc::Native::Yes;
  cp->native = Proc::Native::No;
  std::vector<Ins>& code = cp->code;
  // Only what native frames take (the fused forms' later instructions included, for a jump
  // into them, which leaves native frames); the last instruction is the end of the code.
  // The lowest frame slot any operand names gives the parameters.
  int32_t lowest = 0;
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    const Ins& in = code[i];
    switch (in.op) {
      case kPushType: if (in.type->FBaseType != btS32) return false; [[fallthrough]];
      case kPushCalcS32: case kPushPointer:
        if (in.pushSize > kMaxCellBytes) return false;
        break;
      case kPushCompareBranch: case kCall: case kPop: case kCalc: case kAssign: case kJump: case kFlagJump:
      case kReturn: case kCompareFlag: case kSetFlag:
        break;
      default: return false;
    }
    for (const Operand* o : {&in.a, &in.b, &in.c})
      if (o->kind == okVar && !o->var.item) lowest = std::min(lowest, static_cast<int32_t>(o->var.rel));
  }
  if (code.size() < 2 || lowest < -kMaxNativeParams) return false;
  const int32_t np = -lowest;
  // The frame's layout: how many items it has pushed at each instruction, the same on every
  // path there. With it, every slot an operand names exists, is the one the code expects
  // (the next item for a fused temporary) and holds an Integer or a pointer to one, and no
  // pop goes below the frame; the run-time checks that remain are the parameters' (at the
  // call) and the room for the whole frame.
  std::vector<int32_t> depth(code.size(), -1);
  std::vector<size_t> work{0};
  depth[0] = 0;
  int32_t deepest = 0;
  auto reach = [&](size_t j, int32_t d) {
    if (j >= code.size() || d < 0) return false;
    deepest = std::max(deepest, d);
    if (depth[j] < 0) {
      depth[j] = d;
      work.push_back(j);
      return true;
    }
    return depth[j] == d;
  };
  auto slot = [&](Operand& o, int32_t d) {
    const auto rel = static_cast<int32_t>(o.var.rel);
    if (o.kind != okVar || o.var.item || rel == 0 || rel < -np || rel > d) return false;
    o.cellOffset = rel * static_cast<int32_t>(sizeof(Cell)) + static_cast<int32_t>(offsetof(Cell, p));
    return true;
  };
  auto integer = [&](Operand& o, int32_t d) {
    return o.kind == okFixed ? o.t && o.t->FBaseType == btS32 : slot(o, d);
  };
  auto next = [](const Operand& o, int32_t d) { return o.kind == okVar && !o.var.item && static_cast<int32_t>(o.var.rel) == d + 1; };
  auto fixed = [](const Operand& o) { return o.kind == okFixed; };
  for (Ins& in : code) in.nop = nLeave;
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    Ins* in = &code[i];
    const int32_t d = depth[i];
    bool ok = true;
    uint8_t& nop = in->nop;
    switch (in->op) {
      case kPushCompareBranch:  // the temporary is never pushed, but needs its room
        deepest = std::max(deepest, d + 1);
        ok = next(in[1].c, d) && integer(in[1].a, d) && integer(in[1].b, d) && reach(i + 5, d) && reach(in[4].target, d);
        nop = !fixed(in[1].a) && fixed(in[1].b) ? nPushCompareBranchSF : nPushCompareBranch;
        break;
      case kPushCalcS32:
        ok = next(in[1].a, d) && integer(in[1].b, d) && integer(in[2].b, d) && reach(i + 3, d + 1);
        nop = !fixed(in[1].b) && fixed(in[2].b) ? nPushCalcSF : nPushCalc;
        break;
      case kPushType: ok = reach(i + 1, d + 1); nop = nPushType; break;
      case kPushPointer: ok = in->sub2 && slot(in->a, d) && reach(i + 1, d + 1); nop = nPushPointer; break;
      case kCall: ok = reach(i + 1, d); nop = nCall; break;
      case kPop: ok = reach(i + in->sub, d - in->sub); nop = nPop; break;
      case kCalc: case kAssign:
        ok = integer(in->a, d) && integer(in->b, d) && reach(i + 1, d);
        if (in->op == kCalc) nop = fixed(in->a) || fixed(in->b) ? nCalc : nCalcSS;
        else nop = fixed(in->a) || fixed(in->b) ? nAssign : nAssignSS;
        break;
      case kJump: ok = reach(in->target, d); nop = nJump; break;
      case kFlagJump: ok = reach(in->target, d) && reach(i + 1, d); nop = nFlagJump; break;
      case kReturn: nop = nReturn; break;
      default: break;  // where native frames end (kCompareFlag, kSetFlag, the end)
    }
    if (!ok) return false;
  }
  cp->params = static_cast<uint32_t>(np);
  cp->frameCells = 1 + static_cast<uint32_t>(deepest);
  cp->native = Proc::Native::Yes;
  return true;
}

namespace {

// Pushes the cells first..end-1 as the stack items they stand for; origin is cell 0's item
// number.
void Materialise(TPSExec& e, const Cells& n, uint32_t origin, uint32_t first, uint32_t end) {
  const Cell* c = n.c.get();
  for (uint32_t k = first; k < end; ++k) {
    const Cell& x = c[k];
    TPSTypeRec* t = x.kind == Cell::Ret ? e.ReturnAddressType() : x.t;
    void* item = e.FStack.Push(TPSStack::ItemHeaderSize + t->RealSize());
    PSWrite(item, t);
    void* v = TPSStack::ItemValue(item);
    switch (x.kind) {
      case Cell::Int: PSWrite(v, x.i); break;
      case Cell::PtrCell: {
        const uint32_t target = origin + static_cast<uint32_t>(x.cell - c);
        PSWrite(v, TPSPointerRec{TPSStack::ItemValue(e.FStack.GetItem(target)), x.cell->t, 0,
                                 PSAnchorAddRef(e.FStack.AnchorOf(target))});
        break;
      }
      case Cell::PtrExt: PSWrite(v, TPSPointerRec{x.p, x.ext.destType, 0, PSAnchorAddRef(x.ext.anchor)}); break;
      default: PSWrite(v, TBTReturnAddress{x.back.proc->rec, x.back.in->pos, origin + static_cast<uint32_t>(x.i)}); break;  // Ret
    }
  }
}

// AnchorOf and Reserve without exceptions: null and false when memory is short.
__attribute__((noinline)) PSAnchor* TryAnchorOf(TPSStack& s, uint32_t i) noexcept {
  try {
    return s.AnchorOf(i);
  } catch (...) {
    return nullptr;
  }
}
__attribute__((noinline)) bool TryReserve(Cells& n, uint32_t cells, uint32_t used) noexcept {
  try {
    n.Reserve(cells, used);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace {

// The state of the native frames' loop, which keeps it in locals while it runs.
struct NativeState {
  Cell* c;       // the cells
  Cell* bottom;  // the first callee's return address (above the parameters)
  Cell* top;     // the next cell
  Cell* fb;      // the current frame's return address
  Cell* end;     // the cells there is room for
  const Ins* in;
  Proc* cur;     // in's translation
  uint32_t poll;
  bool flag;
};

// Why the loop has stopped.
enum class NativeExit : uint8_t {
  Leave,     // the translated loop takes `in`
  Returned,  // the first callee has returned (to `in`)
  Anchor,    // `in` (a pointer to a parameter) needs the parameter's anchor
  Callee,    // `in` calls a procedure not known to take native frames yet
  Room,      // `in` calls a procedure whose frame needs more cells
};

// The loop: no calls, so that its state stays in registers; everything that needs one stops
// it (Runner::Native does the rest).
__attribute__((noinline)) NativeExit NativeLoop(NativeState& st) {
  Cell* const c = st.c;
  Cell* const bottom = st.bottom;
  Cell* const end = st.end;
  Cell* top = st.top;
  Cell* fb = st.fb;
  const Ins* in = st.in;
  Proc* cur = st.cur;
  uint32_t poll = st.poll;
  bool flag = st.flag;
#define NV_EXIT(why)  \
  do {                \
    st.top = top;     \
    st.fb = fb;       \
    st.in = in;       \
    st.cur = cur;     \
    st.poll = poll;   \
    st.flag = flag;   \
    return (why);     \
  } while (0)
#define NV_PUSH_INT(type, value)  \
  do {                            \
    top->kind = Cell::Int;        \
    top->i = (value);             \
    top->t = (type);              \
    top->p = &top->i;             \
    ++top;                        \
  } while (0)
  // Integer operands (NativeCallee has checked the slots): a frame slot, a fixed Integer, either.
  auto slot = [&](const Operand& o) __attribute__((always_inline)) {
    return PSRead<int32_t*>(reinterpret_cast<const uint8_t*>(fb) + o.cellOffset);
  };
  auto fixed = [](const Operand& o) __attribute__((always_inline)) { return static_cast<int32_t*>(o.p); };
  auto operand = [&](const Operand& o) __attribute__((always_inline)) { return o.kind == okFixed ? fixed(o) : slot(o); };
  // The push of a temporary's result (kPushCalcS32), x op y.
#define NV_PUSH_CALC(x, y)                                                                                   \
  do {                                                                                                       \
    NV_PUSH_INT(in->type, static_cast<int32_t>(ArithS32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), in[2].sub))); \
    in += 3;                                                                                                 \
  } while (0)
  // The compare-and-branch of a temporary (kPushCompareBranch) on a and b.
#define NV_BRANCH(a, b)                          \
  do {                                           \
    flag = Compare(a, b, in->sub);               \
    in += 4; /* the cm_fg */                     \
    if (poll == 1) NV_EXIT(NativeExit::Leave);   \
    --poll;                                      \
    in = flag ? in->to : in + 1;                 \
  } while (0)
#if defined(__GNUC__)
  // Threaded dispatch, as in Run.
  static void* const kLabels[] = {&&N_nLeave, &&N_nPushCompareBranch, &&N_nPushCompareBranchSF, &&N_nPushCalc, &&N_nPushCalcSF, &&N_nPushType, &&N_nPushPointer, &&N_nCall, &&N_nPop, &&N_nCalc, &&N_nCalcSS, &&N_nAssign, &&N_nAssignSS, &&N_nJump, &&N_nFlagJump, &&N_nReturn};
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == nCount);
#define NV_CASE(x) case x: N_##x:
#define NV_NEXT() goto *kLabels[in->nop]
#else
#define NV_CASE(x) case x:
#define NV_NEXT() continue
#endif
  for (;;) {
    switch (in->nop) {
      NV_CASE(nPushCompareBranch) {
        NV_BRANCH(*operand(in[1].a), *operand(in[1].b));
        NV_NEXT();
      }
      NV_CASE(nPushCompareBranchSF) {
        NV_BRANCH(*slot(in[1].a), *fixed(in[1].b));
        NV_NEXT();
      }
      NV_CASE(nPushCalc) {
        NV_PUSH_CALC(*operand(in[1].b), *operand(in[2].b));
        NV_NEXT();
      }
      NV_CASE(nPushCalcSF) {
        NV_PUSH_CALC(*slot(in[1].b), *fixed(in[2].b));
        NV_NEXT();
      }
      NV_CASE(nPushType) {
        NV_PUSH_INT(in->type, 0);
        ++in;
        NV_NEXT();
      }
      NV_CASE(nPushPointer) {
        const Cell* target = fb + static_cast<int32_t>(in->a.var.rel);
        switch (target->kind) {
          case Cell::Int: top->kind = Cell::PtrCell; top->cell = const_cast<Cell*>(target); break;
          case Cell::PtrCell: top->kind = Cell::PtrCell; top->cell = target->cell; break;
          case Cell::Param: NV_EXIT(NativeExit::Anchor);
          default: top->kind = Cell::PtrExt; top->ext = target->ext; break;  // PtrExt, ParamPtr
        }
        top->t = in->type;
        top->p = target->p;
        ++top;
        ++in;
        NV_NEXT();
      }
      NV_CASE(nCall) {
        const Proc* cp = in->calleeCode;
        if (!cp || cp->native != Proc::Native::Yes) NV_EXIT(NativeExit::Callee);
        // Its parameters are items of this frame; there is room for its frame.
        if (poll == 1 || cp->params >= static_cast<uint32_t>(top - fb)) NV_EXIT(NativeExit::Leave);
        if (cp->frameCells > static_cast<uint32_t>(end - top)) NV_EXIT(NativeExit::Room);
        --poll;
        top->kind = Cell::Ret;
        top->i = static_cast<int32_t>(fb - c);
        top->back = {in + 1, cur};
        fb = top++;
        cur = in->calleeCode;
        in = cur->code.data();
        NV_NEXT();
      }
      NV_CASE(nPop) {
        top -= in->sub;
        in += in->sub;
        NV_NEXT();
      }
      NV_CASE(nCalc) {
        if (!CalcS32(operand(in->a), operand(in->b), in->sub)) NV_EXIT(NativeExit::Leave);
        ++in;
        NV_NEXT();
      }
      NV_CASE(nCalcSS) {
        if (!CalcS32(slot(in->a), slot(in->b), in->sub)) NV_EXIT(NativeExit::Leave);
        ++in;
        NV_NEXT();
      }
      NV_CASE(nAssign) {
        *operand(in->a) = *operand(in->b);
        ++in;
        NV_NEXT();
      }
      NV_CASE(nAssignSS) {
        *slot(in->a) = *slot(in->b);
        ++in;
        NV_NEXT();
      }
      NV_CASE(nJump) {
        if (poll == 1) NV_EXIT(NativeExit::Leave);
        --poll;
        in = in->to;
        NV_NEXT();
      }
      NV_CASE(nFlagJump) {
        if (poll == 1) NV_EXIT(NativeExit::Leave);
        --poll;
        in = flag ? in->to : in + 1;
        NV_NEXT();
      }
      NV_CASE(nReturn) {
        top = fb;
        cur = fb->back.proc;
        in = fb->back.in;
        if (fb == bottom) NV_EXIT(NativeExit::Returned);  // fb stays: its cell has the caller's base
        fb = c + fb->i;
        NV_NEXT();
      }
      NV_CASE(nLeave)
      default:
        NV_EXIT(NativeExit::Leave);
    }
  }
#undef NV_CASE
#undef NV_NEXT
#undef NV_EXIT
#undef NV_PUSH_INT
#undef NV_PUSH_CALC
#undef NV_BRANCH
}

}  // namespace

const Ins* Runner::Native(TPSExec& e, uint32_t& untilPoll, Proc*& pr, const Ins* call) {
  Proc* callee = call->calleeCode;  // NativeCallee has said yes
  const uint32_t np = callee->params;
  const uint32_t start = e.FStack.Count();
  if (start < np || untilPoll == 1) return nullptr;
  // Frames above the stack's top own no try handler, so a return runs no finally part (a
  // handler that claims otherwise is left to the general routine).
  if (!e.FExceptionStack.empty()) {
    const uint32_t b = e.FExceptionStack.back()->BasePtr;
    if (b != InvalidVal && b >= start) return nullptr;
  }
  if (PushSize(e.ReturnAddressType()) > kMaxCellBytes) return nullptr;
  // The cells that surely fit the stack's bound.
  const size_t room = e.FStack.MaxLength() - std::min(e.FStack.MaxLength(), e.FStack.Length());
  const uint32_t fitting = static_cast<uint32_t>(std::min<size_t>(room / kMaxCellBytes, uint32_t{1} << 30));
  if (fitting < callee->frameCells) return nullptr;
  if (!FCells) FCells = std::make_unique<Cells>();
  Cells& n = *FCells;
  if (!TryReserve(n, np + std::max(callee->frameCells, 64u), 0)) return nullptr;
  Cell* c = n.c.get();
  // The parameters: Integers, or pointers to them.
  const uint32_t origin = start - np;  // the item number of cell 0
  for (uint32_t k = 0; k < np; ++k) {
    void* item = e.FStack.GetItem(origin + k);
    Cell& x = c[k];
    x.t = TPSStack::ItemType(item);
    void* v = TPSStack::ItemValue(item);
    if (x.t->FBaseType == btS32) {
      x.kind = Cell::Param;
      x.i = static_cast<int32_t>(origin + k);
      x.p = static_cast<int32_t*>(v);
      continue;
    }
    if (x.t->FBaseType != btPointer) return nullptr;
    const auto r = PSRead<TPSPointerRec>(v);
    if (!r.DataDest || !r.DestType || (r.Anchor && !r.Anchor->Alive) || r.DestType->FBaseType != btS32) return nullptr;
    x.kind = Cell::ParamPtr;
    x.ext = {r.DestType, r.Anchor};
    x.p = static_cast<int32_t*>(r.DataDest);
  }
  // The call itself (the caller has checked that the poll is not due). A call is never fused
  // with what follows it: the instruction after it in the translation is the one at its
  // return position.
  Cell& ret = c[np];
  ret.kind = Cell::Ret;
  ret.i = static_cast<int32_t>(e.FCurrStackBase - origin);
  ret.back = {call + 1, pr};
  // The end of the cells there is room for, in the array at `cells`.
  auto endOf = [&](Cell* cells) { return cells + std::min<uint64_t>(n.capacity, uint64_t{np} + fitting); };
  NativeState st{c, c + np, c + np + 1, c + np, endOf(c), callee->code.data(), callee, untilPoll - 1, e.FJumpFlag};
  // Hands the state back to the executor: the cells above the parameters become stack items.
  auto stop = [&](uint32_t stackBase) {
    e.FCurrStackBase = stackBase;
    e.FCurrProc = st.cur->rec;
    e.FData = st.cur->rec->Data();
    e.FDataLength = st.cur->rec->Length();
    e.FJumpFlag = st.flag;
    e.FCurrentPosition = st.in->pos;
    untilPoll = st.poll;
    pr = st.cur;
    Materialise(e, n, origin, np, static_cast<uint32_t>(st.top - st.c));
    return st.in;
  };
  // Ends native frames at st.in, in the current frame.
  auto leave = [&] { return stop(origin + static_cast<uint32_t>(st.fb - st.c)); };
  // Native frames allocate only in anchors and cells, and when a call is first translated;
  // when that fails they end before the instruction, which the translated loop then executes
  // (and reports) itself.
  for (;;) {
    switch (NativeLoop(st)) {
      case NativeExit::Leave: return leave();
      case NativeExit::Returned: return stop(origin + static_cast<uint32_t>(st.fb->i));
      case NativeExit::Anchor: {  // the pointer to the parameter, made here
        const Cell& target = st.fb[static_cast<int32_t>(st.in->a.var.rel)];
        PSAnchor* anchor = TryAnchorOf(e.FStack, static_cast<uint32_t>(target.i));
        if (!anchor) return leave();
        Cell& x = *st.top++;
        x.kind = Cell::PtrExt;
        x.ext = {target.t, anchor};
        x.t = st.in->type;
        x.p = target.p;
        ++st.in;
        break;
      }
      case NativeExit::Callee: {
        bool yes = false;
        try {
          yes = NativeCallee(e, *st.in);
        } catch (...) {
        }
        if (!yes) return leave();
        break;  // the loop calls it now
      }
      case NativeExit::Room: {  // more cells, unless they might not fit the stack's bound
        const auto used = static_cast<uint32_t>(st.top - st.c);
        const uint32_t cells = st.in->calleeCode->frameCells;
        if (used - np + cells > fitting || !TryReserve(n, used + cells, used)) return leave();
        Cell* moved = n.c.get();
        st.fb = moved + (st.fb - st.c);
        st.top = moved + used;
        st.bottom = moved + np;
        st.c = moved;
        st.end = endOf(moved);  // at least `cells` beyond top: both bounds were checked above
        break;  // the loop calls it now
      }
    }
  }
}

bool TypedHandlersByDefault() {
  static const bool on = [] {
    const char* v = std::getenv("MELODRIFT_GENERAL_ONLY");
    return !(v && v[0] == '1' && v[1] == 0);
  }();
  return on;
}

Proc* Runner::Get(TPSExec& e, TPSInternalProcRec* p) {
  if (p == FLastKey) return FLast;
  // Calls and returns alternate between a few procedures: a small direct-mapped cache in
  // front of the map.
  Recent& r = FRecent[(reinterpret_cast<uintptr_t>(p) >> 4) % kRecent];
  if (r.key != p) {
    auto& slot = FProcs[p];
    if (!slot) {
      slot = std::make_unique<Proc>();
      slot->rec = p;
      Translator(e, p, *slot).Run();
    }
    r = {p, slot.get()};
  }
  FLastKey = p;
  FLast = r.code;
  return FLast;
}

Outcome Runner::Run(TPSExec& e, uint32_t& untilPoll, bool callback, TPSStatus entryStatus) {
  if (!e.FCurrProc) return Outcome::Reference;
  // The translations hold the addresses of the global variables.
  if (e.FGlobalVars.Count() != FGlobalCount) {
    ++FEpoch;
    FProcs.clear();
    std::fill(std::begin(FRecent), std::end(FRecent), Recent{});
    FLastKey = nullptr;
    FLast = nullptr;
    FGlobalCount = e.FGlobalVars.Count();
  }
  // The line hook may run before an instruction when these hold (RunLoop's condition, with
  // the hook's state read as it is now); the translated loop runs only while they do not, and stops
  // where they may start to (a call or return; nothing it executes changes the hook).
  auto hookDue = [&] {
    return (callback || e.RunLineHookInstalled()) &&
           (callback || e.FRunLineAlways || e.FOnRunLine || e.FLineMarks || e.FCurrProc != e.FLineProc);
  };
  if (hookDue()) return Outcome::Reference;
  Proc* pr = Get(e, e.FCurrProc);
  if (e.FCurrentPosition >= pr->index.size() || pr->index[e.FCurrentPosition] < 0) return Outcome::Reference;
  const Ins* code = pr->code.data();
  const Ins* in = code + pr->index[e.FCurrentPosition];
  Frame f;
  f.Sync(e);
  const uint32_t returnAddressSize = PushSize(e.ReturnAddressType());

  // An instruction without a typed handler here, or whose typed handler's conditions do not
  // hold, runs through its general routine in place (kGeneral).
#define FP_LEAVE() goto general

#if defined(__GNUC__)
  // Threaded dispatch: every handler jumps to the next one itself.
  static void* const kLabels[] = {&&L_kGeneral, &&L_kNop, &&L_kAssign, &&L_kCalc, &&L_kCompare, &&L_kCompareJump, &&L_kCondJump, &&L_kSetFlag, &&L_kFlagJump, &&L_kJump, &&L_kIncDec, &&L_kPushType, &&L_kPushPointer, &&L_kPop, &&L_kCall, &&L_kReturn, &&L_kSetPointer, &&L_kUnary, &&L_kCallVar, &&L_kCallHost, &&L_kCalcS32, &&L_kCompareJumpS32, &&L_kIncS32, &&L_kIncJumpS32, &&L_kCompareFlag, &&L_kDivConstS32, &&L_kModConstS32, &&L_kArithDivS32, &&L_kPushCompareBranch, &&L_kPushCalcS32, &&L_kIndexStep, &&L_kIndexCalcStep, &&L_kWalk};
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kOpCount);
#define FP_CASE(x) case x: L_##x:
#define FP_COLD_CASE(x) case x: L_##x: __attribute__((cold));
#define FP_NEXT() goto *kLabels[in->op]
#else
#define FP_CASE(x) case x:
#define FP_COLD_CASE(x) case x:
#define FP_NEXT() continue
#endif
  TPSInternalProcRec* callee;  // kCall, kCallVar: the procedure called, and its translation
  Proc* calleeCode;
  TPSInternalProcRec* stepProc;  // kGeneral, kCallHost: the procedure and the translations'
  uint64_t stepEpoch;            // epoch before the routine ran
  for (;;) {
    switch (in->op) {
      FP_CASE(kGeneral)
      general: __attribute__((cold));
        // The general routine decides everything itself: errors, the poll, calls and returns.
        stepProc = e.FCurrProc;
        stepEpoch = FEpoch;
        e.FCurrentPosition = in->pos;
        if (!e.StepInPlace(entryStatus)) return Outcome::Top;
        goto resume;
      FP_COLD_CASE(kCallHost)
        stepProc = e.FCurrProc;
        stepEpoch = FEpoch;
        e.FCurrentPosition = in->next;
        if (!e.CallHostInPlace(in->host)) return Outcome::Top;
      resume: {
        // After a general routine or a host call: the poll or the host may have installed the
        // line hook, a nested run may have dropped the translations, the value stack may have
        // moved, and a call, return or try statement may have gone elsewhere.
        if (FEpoch != stepEpoch || hookDue()) return Outcome::Top;
        f.Sync(e);
        const uint32_t pos = e.FCurrentPosition;
        if (e.FCurrProc == stepProc && pos == in->next) {
          ++in;  // the instruction after it (each instruction has its own entry)
          FP_NEXT();
        }
        if (e.FCurrProc != stepProc) pr = Get(e, e.FCurrProc);
        if (pos >= pr->index.size() || pr->index[pos] < 0) return Outcome::Reference;
        code = pr->code.data();
        in = code + pr->index[pos];
        FP_NEXT();
      }
      FP_CASE(kNop) ++in; FP_NEXT();
      FP_CASE(kAssign) {
        const Ref a = f.Resolve(in->a), b = f.Resolve(in->b);
        if (!a || !b) FP_LEAVE();
        if (a.bt() == btS32 && b.bt() == btS32) PSWrite(a.p, PSRead<uint32_t>(b.p));
        else if (!Assign(a.p, a.t, b.p, b.t)) FP_LEAVE();
        ++in;
        FP_NEXT();
      }
      FP_CASE(kCalc) {
        const Ref a = f.Resolve(in->a), b = f.Resolve(in->b);
        if (!a || !b) FP_LEAVE();
        if (a.bt() == btS32 && b.bt() == btS32 ? !CalcS32(a.p, b.p, in->sub) : !Calc(a.p, a.t, b.p, b.t, in->sub))
          FP_LEAVE();
        ++in;
        FP_NEXT();
      }
      FP_CASE(kCompare)
      FP_CASE(kCompareFlag)
      FP_CASE(kCompareJump) {
        bool out;
        const Ref c = f.Resolve(in->c);
        if (!c || !IsPlainInt(c.bt())) FP_LEAVE();
        const Ref a = f.Resolve(in->a), b = f.Resolve(in->b);
        if (!a || !b) FP_LEAVE();
        if (a.bt() == btS32 && b.bt() == btS32)
          out = Compare(PSRead<int32_t>(a.p), PSRead<int32_t>(b.p), in->sub);
        else if (!ValueCompare(a.p, a.bt(), b.p, b.bt(), in->sub, out))
          FP_LEAVE();
        WriteFlag(c.p, c.bt(), out);
        if (in->op == kCompare) {
          ++in;
          FP_NEXT();
        }
        if (in->op == kCompareFlag) {
          // The cm_sf that follows, on the value just stored.
          e.FJumpFlag = in->sub2 ? !out : out;
          in += 2;
          FP_NEXT();
        }
        // The conditional jump that follows, on the value just stored.
        ++in;
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = out == ((in - 1)->sub2 != 0) ? (in - 1)->to : in + 1;
        FP_NEXT();
      }
      FP_CASE(kCondJump) {
        const Ref a = f.Resolve(in->a);
        uint32_t v;
        if (!a || !ReadCondition(a.p, a.bt(), v)) FP_LEAVE();
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = (v != 0) == (in->sub != 0) ? in->to : in + 1;
        FP_NEXT();
      }
      FP_CASE(kSetFlag) {
        const Ref a = f.Resolve(in->a);
        uint32_t v;
        if (!a || !ReadCondition(a.p, a.bt(), v)) FP_LEAVE();
        e.FJumpFlag = in->sub ? v == 0 : v != 0;
        ++in;
        FP_NEXT();
      }
      FP_CASE(kFlagJump)
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = e.FJumpFlag ? in->to : in + 1;
        FP_NEXT();
      FP_CASE(kJump)
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = in->to;
        FP_NEXT();
      FP_CASE(kIncDec) {
        const Ref a = f.Resolve(in->a);
        if (!a) FP_LEAVE();
        void* pa = a.p;
        const uint64_t delta = in->sub ? 1 : ~uint64_t{0};
        switch (a.bt()) {
          case btU8: case btS8: PSWrite(pa, static_cast<uint8_t>(PSRead<uint8_t>(pa) + delta)); break;
          case btU16: case btS16: PSWrite(pa, static_cast<uint16_t>(PSRead<uint16_t>(pa) + delta)); break;
          case btU32: case btS32: PSWrite(pa, static_cast<uint32_t>(PSRead<uint32_t>(pa) + delta)); break;
          case btS64: PSWrite(pa, PSRead<uint64_t>(pa) + delta); break;
          default: FP_LEAVE();
        }
        ++in;
        FP_NEXT();
      }
      FP_CASE(kPushType)
        if (!e.FStack.FitsInline(in->pushSize)) FP_LEAVE();
        e.FCurrentPosition = in->next;
        PushFresh(e.FStack, in->type);
        f.Sync(e);
        ++in;
        FP_NEXT();
      FP_CASE(kPushPointer) {
        // A pointer to the variable (or, for a pointer variable, to its target).
        uint8_t* item = f.Item(in->a.var);
        if (!item) FP_LEAVE();
        TPSTypeRec* t = TPSStack::ItemType(item);
        void* p = TPSStack::ItemValue(item);
        PSAnchor* anchor;
        if (t->FBaseType == btPointer) {
          const auto r = PSRead<TPSPointerRec>(p);
          if (!r.DataDest || !r.DestType || (r.Anchor && !r.Anchor->Alive) || r.DestType->FBaseType == btPointer)
            FP_LEAVE();
          p = r.DataDest;
          t = r.DestType;
          anchor = r.Anchor;
        } else {
          anchor = nullptr;
        }
        if (!e.FStack.FitsInline(in->pushSize)) FP_LEAVE();
        e.FCurrentPosition = in->next;
        if (p == TPSStack::ItemValue(item)) {
          TPSStack& s = in->a.var.item ? e.FGlobalVars : e.FStack;
          anchor = s.AnchorOf(in->a.var.item ? in->a.var.rel : in->a.var.rel + e.FCurrStackBase);
        }
        if (in->sub2) {  // a plain pointer record
          PushValue(e.FStack, in->type, TPSPointerRec{p, t, 0, PSAnchorAddRef(anchor)});
        } else {
          void* pi = e.FStack.PushType(in->type);
          PSWrite(TPSStack::ItemValue(pi), TPSPointerRec{p, t, 0, PSAnchorAddRef(anchor)});
        }
        f.Sync(e);
        ++in;
        FP_NEXT();
      }
      FP_CASE(kPop) {
        for (uint8_t k = 0; k < in->sub; ++k) {
          const uint32_t n = e.FStack.Count();
          uint8_t* top = n ? e.FStack.Items()[n - 1] : nullptr;
          const TPSTypeRec* tt = top ? TPSStack::ItemType(top) : nullptr;
          if (!top || tt == e.ReturnAddressType()) {
            f.Sync(e);
            in += k;
            FP_LEAVE();
          }
          if (tt && tt->FBaseType == btPointer) {
            // A pointer that owns no copy: drop its anchor reference here, so the pop itself
            // has nothing to finalise (the type reference cleared says so).
            void* v = TPSStack::ItemValue(top);
            auto r = PSRead<TPSPointerRec>(v);
            if (!r.FreeIt) {
              PSWrite(v, TPSPointerRec{nullptr, r.DestType, 0, nullptr});
              PSAnchorRelease(r.Anchor);
              PSWrite<TPSTypeRec*>(top, nullptr);
            }
          }
          e.FStack.Pop();
        }
        f.Sync(e);
        in += in->sub;
        FP_NEXT();
      }
      FP_CASE(kPushCompareBranch) {
        // The Cm_Pt, the compare into its item, the cm_sf, the CM_PO and the cm_fg: the item
        // is never made, as pushing and popping it leaves the stack as it was.
        const Ins& cmp = in[1];
        if (!e.FStack.FitsInline(in->pushSize) || cmp.c.var.rel + f.base != f.count) FP_LEAVE();
        const Ref a = f.Resolve(cmp.a), b = f.Resolve(cmp.b);
        if (!a || !b) FP_LEAVE();
        bool out;
        if (a.bt() == btS32 && b.bt() == btS32)
          out = Compare(PSRead<int32_t>(a.p), PSRead<int32_t>(b.p), in->sub);
        else if (!ValueCompare(a.p, a.bt(), b.p, b.bt(), in->sub, out))
          FP_LEAVE();
        e.FJumpFlag = out;
        in += 4;  // the cm_fg
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = e.FJumpFlag ? in->to : in + 1;
        FP_NEXT();
      }
      FP_CASE(kWalk) {
        Ref r;
        PSAnchor* anchor;
        if (!Walk(e, f, *pr, in, r, anchor)) FP_LEAVE();
        e.FCurrentPosition = in->next;
        PushValue(e.FStack, in->type, TPSPointerRec{r.p, r.t, 0, PSAnchorAddRef(anchor)});
        f.Sync(e);
        in += in->walkEnd;
        FP_NEXT();
      }
      FP_CASE(kPushCalcS32) {
        // The Cm_Pt, the CM_A into its item and the CM_CA on it: one push of the result.
        const Ins &as = in[1], &ca = in[2];
        if (!e.FStack.FitsInline(in->pushSize) || as.a.var.rel + f.base != f.count) FP_LEAVE();
        const Ref x = f.Resolve(as.b), y = f.Resolve(ca.b);
        if (!x || !y || x.bt() != btS32 || y.bt() != btS32) FP_LEAVE();
        e.FCurrentPosition = in->next;
        PushValue(e.FStack, in->type, ArithS32(PSRead<uint32_t>(x.p), PSRead<uint32_t>(y.p), ca.sub));
        f.Sync(e);
        in += 3;
        FP_NEXT();
      }
      FP_COLD_CASE(kCallVar) {
        // A call through a procedure variable of a script procedure; the rest (a host method,
        // a procedure number out of range, the main procedure) is the general routine's.
        const Ref a = f.Resolve(in->a);
        if (!a || a.bt() != btProcPtr) FP_LEAVE();
        const uint32_t n = PSRead<TPSProcPtrRec>(a.p).ProcNo;
        if (n == 0 || n >= e.FProcs.size() || n == e.FMainProc || !e.FProcs[n]->IsInternal()) FP_LEAVE();
        if (untilPoll == 1 || !e.FStack.FitsInline(returnAddressSize)) FP_LEAVE();
        callee = static_cast<TPSInternalProcRec*>(e.FProcs[n].get());
        calleeCode = Get(e, callee);
        goto enter;
      }
      FP_CASE(kCall) {
        if (untilPoll == 1 || !e.FStack.FitsInline(returnAddressSize)) FP_LEAVE();
        if (!callback && !e.RunLineHookInstalled() && NativeCallee(e, *in)) {
          if (const Ins* next = Native(e, untilPoll, pr, in)) {
            in = next;
            code = pr->code.data();
            f.Sync(e);
            FP_NEXT();
          }
        }
        callee = in->callee;
        calleeCode = in->calleeCode;
        if (!calleeCode) calleeCode = const_cast<Ins*>(in)->calleeCode = Get(e, callee);
      enter:
        --untilPoll;
        e.FCurrentPosition = in->next;
        PushValue(e.FStack, e.ReturnAddressType(), TBTReturnAddress{e.FCurrProc, in->next, e.FCurrStackBase});
        e.FCurrStackBase = e.FStack.Count() - 1;
        e.FCurrProc = callee;
        e.FData = callee->Data();
        e.FDataLength = callee->Length();
        e.FCurrentPosition = 0;
        f.Sync(e);
        if (hookDue()) return Outcome::Top;
        if (calleeCode->index.empty()) return Outcome::Reference;  // no code: the general routine reports it
        pr = calleeCode;
        code = pr->code.data();
        in = code;  // the first instruction, at offset 0
        FP_NEXT();
      }
      FP_COLD_CASE(kUnary) {
        const Ref a = f.Resolve(in->a);
        if (!a) FP_LEAVE();
        const uint8_t b = a.bt();
        if (IsInt(b)) {
          const auto v = static_cast<uint64_t>(ReadInt(a.p, b));
          WriteInt(a.p, b, static_cast<int64_t>(in->sub == 0 ? v == 0 : in->sub == 1 ? 0 - v : ~v));
        } else if (in->sub == 1 && IsReal(b)) {
          WriteReal(a.p, b, -ReadReal(a.p, b));
        } else {
          FP_LEAVE();
        }
        ++in;
        FP_NEXT();
      }
      FP_CASE(kSetPointer)
        if (!SetPointer(e, f, *in)) FP_LEAVE();
        ++in;
        FP_NEXT();
      FP_CASE(kIndexStep) {
        // The Cm_Pt, the CM_A into its item I, the cm_sp stepping through I and the CM_PO.
        uint32_t index;
        if (!e.FStack.FitsInline(in->pushSize) || in[1].a.var.rel + f.base != f.count || !FusedIndexOutOfLine(f, in, index) ||
            !SetPointer(e, f, in[2], &index))
          FP_LEAVE();
        in += 4;
        FP_NEXT();
      }
      FP_CASE(kIndexCalcStep) {
        // I and T are never made: the index is x op y.
        uint32_t index;
        if (!e.FStack.FitsInline(in->pushSize + in[1].pushSize) || in[4].a.var.rel + f.base != f.count ||
            in[2].a.var.rel != in[4].a.var.rel + 1 || !FusedIndexOutOfLine(f, in, index) || !SetPointer(e, f, in[6], &index))
          FP_LEAVE();
        in += 8;
        FP_NEXT();
      }
      FP_CASE(kCalcS32)
        if (!CalcS32(in->a.p, in->b.p, in->sub)) FP_LEAVE();
        ++in;
        FP_NEXT();
      FP_CASE(kCompareJumpS32) {
        // The flag's variable: most often a Boolean item of the frame (a loop's test), taken
        // straight from its slot.
        Ref c;
        uint8_t* item = in->c.kind == okVar ? f.Item(in->c.var) : nullptr;
        if (item && TPSStack::ItemType(item)->FBaseType == btU8) {
          c = {TPSStack::ItemValue(item), TPSStack::ItemType(item)};
        } else {
          c = f.Resolve(in->c);
          if (!c || !IsPlainInt(c.bt())) FP_LEAVE();
        }
        const int32_t a = PSRead<int32_t>(in->a.p), b = PSRead<int32_t>(in->b.p);
        const bool out = Compare(a, b, in->sub);
        WriteFlag(c.p, c.bt(), out);
        if (untilPoll == 1) {
          ++in;
          FP_LEAVE();
        }
        --untilPoll;
        in = out == (in->sub2 != 0) ? in->to : in + 2;
        FP_NEXT();
      }
      FP_CASE(kDivConstS32)
        PSWrite(in->a.p, DivConstS32(PSRead<int32_t>(in->a.p), *in));
        ++in;
        FP_NEXT();
      FP_CASE(kModConstS32)
        PSWrite(in->a.p, ModConstS32(PSRead<int32_t>(in->a.p), *in));
        ++in;
        FP_NEXT();
      FP_CASE(kArithDivS32) {
        const auto v = static_cast<int32_t>(ArithS32(PSRead<uint32_t>(in->a.p), PSRead<uint32_t>(in->b.p), in->sub));
        PSWrite(in->a.p, in[1].op == kModConstS32 ? ModConstS32(v, in[1]) : DivConstS32(v, in[1]));
        in += 2;
        FP_NEXT();
      }
      FP_CASE(kIncS32)
        PSWrite(in->a.p, PSRead<uint32_t>(in->a.p) + in->step);
        ++in;
        FP_NEXT();
      FP_CASE(kIncJumpS32)
        PSWrite(in->a.p, PSRead<uint32_t>(in->a.p) + in->step);
        ++in;  // the Cm_G
        if (untilPoll == 1) FP_LEAVE();
        --untilPoll;
        in = (in - 1)->to;
        FP_NEXT();
      FP_CASE(kReturn) {
        const uint32_t base = e.FCurrStackBase;
        if (!e.FExceptionStack.empty() || base == InvalidVal || base >= e.FStack.Count()) FP_LEAVE();
        void* item = e.FStack.Items()[base];
        if (TPSStack::ItemType(item) != e.ReturnAddressType()) FP_LEAVE();
        const auto ra = PSRead<TBTReturnAddress>(TPSStack::ItemValue(item));
        if (!ra.ProcNo) FP_LEAVE();
        e.FCurrentPosition = in->next;
        while (e.FStack.Count() > base + 1) e.FStack.Pop();
        e.FStack.Pop();
        e.FCurrStackBase = ra.StackBase;
        const bool sameProc = ra.ProcNo == e.FCurrProc;  // a recursive call returning
        e.FCurrProc = ra.ProcNo;
        e.FData = ra.ProcNo->Data();
        e.FDataLength = ra.ProcNo->Length();
        e.FCurrentPosition = ra.Position;
        f.Sync(e);
        if (hookDue()) return Outcome::Top;
        if (!sameProc) pr = Get(e, ra.ProcNo);
        if (ra.Position >= pr->index.size() || pr->index[ra.Position] < 0) return Outcome::Reference;
        code = pr->code.data();
        in = code + pr->index[ra.Position];
        FP_NEXT();
      }
      default: __builtin_unreachable();  // the translator makes only the kinds above
    }
  }
#undef FP_CASE
#undef FP_COLD_CASE
#undef FP_NEXT
#undef FP_LEAVE
}

}  // namespace psfast
