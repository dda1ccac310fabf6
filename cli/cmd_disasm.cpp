// drift disasm FILE [--debug DBG]: prints a compiled module's types, procedures and variables,
// and the code of every script procedure, one instruction a line. With the debug data that
// `drift compile --debug` wrote, procedures, parameters and variables carry their script
// names and each instruction the row:column of the statement it belongs to:
//
//   0012  CM_CA     G0 += 1:S32
//   0024  Cm_CG     -> 0005 if L1
//
// Operands: Gn global n, Ln local n, Pn parameter slot n below the frame, X[i] field or
// element i of X, X[Y] element indexed by variable Y, value:TYPE an inline constant.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "drift.h"
#include "module_file.h"
#include <fstream>
#include <iterator>

#include "uPSBytecode.h"
#include "uPSDebugger.h"
#include "uPSRuntime.h"

namespace {

// Singular only for 1: "1 byte", "0 bytes", "2 bytes".
std::string ByteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Loads a module without binding its host procedures: their names are all disasm needs.
class TDisasmExec : public TPSCustomDebugExec {
 public:
  // Accepts every host procedure without binding it, so modules load whatever they import.
  bool ImportProc(const tbtString&, TPSExternalProcRec*) override { return true; }
};

const char* BaseTypeName(uint8_t bt) { return PSBaseTypeName(bt); }

// Text as a Pascal literal: printable ASCII quoted, other characters as #code.
template <typename C>
std::string Quote(std::basic_string_view<C> s) {
  std::string out;
  bool open = false;
  for (C c : s) {
    // Widening through the unsigned type of the same width keeps a char such as 0xE9 as 233
    // instead of sign-extending it.
    const auto ch = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
    if (ch >= 32 && ch < 127) {
      if (!open) out += '\'';
      open = true;
      out += ch == '\'' ? "''" : std::string(1, static_cast<char>(ch));
    } else {
      if (open) out += '\'';
      open = false;
      out += "#" + std::to_string(ch);
    }
  }
  // Closes an open quote; an empty input gives ''. Example: "It's\n" becomes 'It''s'#10.
  if (open || out.empty()) out += out.empty() ? "''" : "'";
  return out;
}

// The mode string of a procedure type or host procedure: "(@, !): result".
std::string ModeString(const std::string& decl) {
  // Byte 0 nonzero means a result; each later byte is one parameter, nonzero meaning var. Bytes
  // {1, 0, 1} give "(val, var): result".
  if (decl.empty()) return "()";
  std::string out = "(";
  for (size_t i = 1; i < decl.size(); ++i) out += std::string(i > 1 ? ", " : "") + (decl[i] ? "var" : "val");
  out += ")";
  if (decl[0]) out += ": result";
  return out;
}

class Disassembler {
 public:
  explicit Disassembler(TPSCustomDebugExec& x, bool debug) : x_(x), debug_(debug) {}

  std::string TypeText(uint32_t n) const {
    TPSTypeRec* t = x_.GetTypeNo(n);
    if (!t) return "type " + std::to_string(n) + "?";
    std::string s = BaseTypeName(t->FBaseType);
    switch (t->FBaseType) {
      case btRecord: {
        auto* r = static_cast<TPSTypeRec_Record*>(t);
        s += "(";
        for (uint32_t i = 0; i < r->FieldCount(); ++i) s += (i ? ", " : "") + TypeRef(r->FFieldTypes[i]);
        s += ")";
        break;
      }
      case btArray: s += " of " + TypeRef(static_cast<TPSTypeRec_Array*>(t)->FArrayType); break;
      case btStaticArray: {
        auto* a = static_cast<TPSTypeRec_StaticArray*>(t);
        // Widened to int64 so start plus size cannot overflow; start 1, size 10 shows [1..10].
        s += "[" + std::to_string(a->FStartOffset) + ".." + std::to_string(int64_t{a->FStartOffset} + a->FSize - 1) +
             "] of " + TypeRef(a->FArrayType);
        break;
      }
      case btSet: s += " of " + std::to_string(static_cast<TPSTypeRec_Set*>(t)->FBitSize) + " bits"; break;
      case btProcPtr: s += ModeString(static_cast<TPSTypeRec_ProcPtr*>(t)->FParamInfo); break;
      case btClass: s += " " + static_cast<TPSTypeRec_Class*>(t)->FCN; break;
      default: break;
    }
    if (!t->FExportName.empty()) s += " \"" + t->FExportName + "\"";
    return s + "  (" + ByteCount(t->RealSize()) + ")";
  }

  std::string ProcName(uint32_t n) const {
    TPSProcRec* p = x_.GetProcNo(n);
    // Script procedures show their export name, host procedures their import name; a null or other
    // record falls through to "?".
    if (auto* ip = dynamic_cast<TPSInternalProcRec*>(p)) return ip->FExportName;
    if (auto* ep = dynamic_cast<TPSExternalProcRec*>(p)) return ep->FName;
    return "?";
  }

  void Header(std::ostream& out) const {
    out << "module: " << x_.GetTypeCount() << " types, " << x_.GetProcCount() << " procedures, "
        << x_.GetVarCount() << " variables, main " << Num(x_.MainProcNo()) << "\n\ntypes\n";
    for (uint32_t i = 0; i < x_.GetTypeCount(); ++i) out << Pad(i) << TypeText(i) << "\n";
    out << "\nprocedures\n";
    for (uint32_t i = 0; i < x_.GetProcCount(); ++i) {
      TPSProcRec* p = x_.GetProcNo(i);
      out << Pad(i);
      if (auto* ip = dynamic_cast<TPSInternalProcRec*>(p))
        out << ip->FExportName << "  script, " << ByteCount(ip->Length()) << ", declaration \"" << ip->FExportDecl << "\"";
      else if (auto* ep = dynamic_cast<TPSExternalProcRec*>(p))
        out << ep->FName << "  host " << ModeString(ep->FDecl);
      out << "\n";
    }
    out << "\nvariables\n";
    for (uint32_t i = 0; i < x_.GetVarCount(); ++i) {
      TPSTypeRec* t = TPSStack::ItemType(x_.GetVarNo(i));
      out << Pad(i) << "G" << i << ": " << TypeRef(t);
      // Script names exist only when debug data was loaded, and only for indexes the name list
      // covers.
      if (debug_ && i < x_.GlobalVarNames().Count()) out << "  \"" << x_.GlobalVarNames().GetItem(i) << "\"";
      // Exported names are matched by position: only variables below the list's size get one.
      if (i < x_.FExportedVars.size()) out << "  exported \"" << x_.FExportedVars[i].FName << "\"";
      out << "\n";
    }
  }

  // Lists one script procedure's code; stops at the first instruction it cannot decode.
  void Code(std::ostream& out, uint32_t n) {
    // Host procedures have no code and are skipped.
    auto* p = dynamic_cast<TPSInternalProcRec*>(x_.GetProcNo(n));
    if (!p) return;
    out << "\nprocedure " << n << " " << p->FExportName;
    if (debug_) out << DebugNames(n);
    out << "\n";
    // Offsets are counted from the procedure's first byte, which is what the jump targets and
    // position table use.
    r_ = TPSByteReader(std::span<const uint8_t>(p->Data(), p->Length()));
    const uint32_t len = p->Length();
    while (!r_.AtEnd()) {
      const uint32_t at = static_cast<uint32_t>(r_.Pos());
      std::string text;
      const bool ok = Instruction(text);
      // Drops the padding of the %-10s name when the template adds nothing after it.
      text.erase(text.find_last_not_of(' ') + 1);  // an instruction without operands
      char buf[16];
      std::snprintf(buf, sizeof buf, "  %04u  ", at);
      out << buf << text;
      if (debug_ && ok) {
        uint32_t pos = 0, row = 0, col = 0;
        tbtString fn;
        // A row of 0 means the offset has no statement, so nothing is printed; otherwise the
        // position starts at column 40, or one space after longer text.
        if (x_.TranslatePositionEx(n, at, pos, row, col, fn) && row)
          out << std::string(text.size() < 40 ? 40 - text.size() : 1, ' ') << "; " << row << ":" << col;
      }
      if (!ok) {
        // The remaining procedures are still listed; only this one stops.
        out << "  <cannot decode the rest: " << ByteCount(len - at) << " from here>\n";
        return;
      }
      out << "\n";
    }
  }

 private:
  // " Name(a, b; var x, y)": the procedure's script name, parameters and locals.
  std::string DebugNames(uint32_t n) const {
    std::string s = " \"" + (n < x_.ProcNames().Count() ? x_.ProcNames().GetItem(n) : std::string()) + "\"";
    for (const auto& f : x_.DebugDataForProcs()) {
      // Debug records are matched to the procedure by record pointer, not by number.
      if (f.get()->FFunc != x_.GetProcNo(n)) continue;
      auto list = [](const TPSStringList& l) {
        std::string r;
        for (uint32_t i = 0; i < l.Count(); ++i) r += (i ? ", " : "") + l.GetItem(i);
        return r;
      };
      s += " (" + list(f->FParamNames);
      if (f->FVariableNames.Count()) s += "; var " + list(f->FVariableNames);
      s += ")";
      break;
    }
    return s;
  }
  // InvalidVal marks a missing main procedure.
  static std::string Num(uint32_t v) { return v == InvalidVal ? "none" : std::to_string(v); }
  static std::string Pad(uint32_t i) {
    std::string s = std::to_string(i);
    // Right-aligns to four digits: 7 gives "     7  "; longer numbers are not cut.
    return "  " + std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s + "  ";
  }
  std::string TypeRef(const TPSTypeRec* t) const {
    // Linear search of the type table for the pointer; a type found gives "S32#3" or its export
    // name with #index.
    for (uint32_t i = 0; i < x_.GetTypeCount(); ++i)
      if (x_.GetTypeNo(i) == t) {
        std::string s = std::string(BaseTypeName(t->FBaseType)) + "#" + std::to_string(i);
        return t->FExportName.empty() ? s : t->FExportName + "#" + std::to_string(i);
      }
    // A type not in the table shows only its base name, and null is passed as base type 255.
    return BaseTypeName(t ? t->FBaseType : 255);
  }

  static std::string Address(uint32_t a) {
    // Addresses below PSAddrNegativeStackStart are globals; above PSAddrStackStart, locals from L0
    // at PSAddrStackStart + 1; in between, parameters from P0 at PSAddrStackStart − 1.
    if (a < PSAddrNegativeStackStart) return "G" + std::to_string(a);
    if (a > PSAddrStackStart) return "L" + std::to_string(a - PSAddrStackStart - 1);
    if (a == PSAddrStackStart) return "Frame";
    return "P" + std::to_string(PSAddrStackStart - 1 - a);
  }

  static std::string Position(uint64_t at) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<uint32_t>(at));
    return buf;
  }

  // An inline constant from its encoded bytes (the decoder checked their count).
  std::string Constant(uint32_t typeNo, std::span<const uint8_t> v) const {
    TPSTypeRec* t = x_.GetTypeNo(typeNo);
    const uint8_t* p = v.data();
    std::string s;
    char buf[64];
    switch (t->FBaseType) {
      case btU8: s = std::to_string(p[0]); break;
      case btS8: s = std::to_string(static_cast<int8_t>(p[0])); break;
      case btChar: s = Quote(std::string_view(reinterpret_cast<const char*>(p), 1)); break;
      case btU16: s = std::to_string(PSRead<uint16_t>(p)); break;
      case btS16: s = std::to_string(PSRead<int16_t>(p)); break;
      case btWideChar: s = Quote(std::u16string_view(std::u16string(1, PSRead<char16_t>(p)))); break;
      case btU32: s = std::to_string(PSRead<uint32_t>(p)); break;
      case btS32: s = std::to_string(PSRead<int32_t>(p)); break;
      case btProcPtr: s = "@" + ProcName(PSRead<uint32_t>(p)); break;
      case btS64: s = std::to_string(PSRead<int64_t>(p)); break;
      case btCurrency:
        // Currency is an int64 scaled by 10,000, so 12345 prints 1.2345.
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(PSRead<int64_t>(p)) / 10000.0);
        s = buf;
        break;
      // 9 and 17 significant digits are enough to round-trip a float and a double.
      case btSingle: std::snprintf(buf, sizeof buf, "%.9g", PSRead<float>(p)); s = buf; break;
      case btDouble: std::snprintf(buf, sizeof buf, "%.17g", PSRead<double>(p)); s = buf; break;
      case btExtended: std::snprintf(buf, sizeof buf, "%.21Lg", PSReadExtended(p)); s = buf; break;
      case btSet: {
        s = "[";
        const uint32_t bits = static_cast<TPSTypeRec_Set*>(t)->FBitSize;
        bool first = true;
        for (uint32_t i = 0; i < bits; ++i)
          if ((p[i / 8] >> (i % 8)) & 1) {
            s += (first ? "" : ",") + std::to_string(i);
            first = false;
          }
        s += "]";
        break;
      }
      case btString:
      case btPChar: s = Quote(std::string_view(reinterpret_cast<const char*>(p), v.size())); break;
      case btWideString:
      case btUnicodeString: {
        // Two bytes per UTF-16 unit; an odd last byte is dropped.
        std::u16string w(v.size() / 2, u'\0');
        if (!w.empty()) std::memcpy(w.data(), p, w.size() * 2);
        s = Quote(std::u16string_view(w));
        break;
      }
      default: s = "?"; break;
    }
    return s + ":" + TypeRef(t);
  }

  // One decoded field as the disassembly shows it.
  std::string FieldText(const TPSDecodedField& f) const {
    if (PSFieldIsOperand(f.Field)) {
      switch (f.Kind) {
        case okVariable: return Address(f.Param);
        case okConstant: return Constant(f.Param, f.Value);
        case okElement: return Address(f.Param) + "[" + std::to_string(f.Index) + "]";
        // Any other operand kind is an element indexed by a variable, shown as X[Y].
        default: return Address(f.Param) + "[" + Address(f.Index) + "]";
      }
    }
    switch (f.Field) {
      case fdCalcOp: return PSCalcOpName(f.Param) ? PSCalcOpName(f.Param) : "op" + std::to_string(f.Param);
      case fdCompareOp: return PSCompareOpName(f.Param) ? PSCompareOpName(f.Param) : "cmp" + std::to_string(f.Param);
      case fdInvert: return f.Param ? "(inverted)" : "";
      case fdTryPart: {
        static const char* const parts[] = {"end of try", "end of finally", "end of except", "end of finally2"};
        static_assert(std::size(parts) == tpFinally2 + 1);
        // Values below tpLeftByJump end a part; tpLeftByJump + part means leaving that part by a
        // jump.
        if (f.Param < tpLeftByJump) return parts[f.Param];
        if (f.Param <= tpLeftByJump + tpFinally2)
          return std::string("jump out of ") + (f.Param == tpLeftByJump + tpBody ? "try" : parts[f.Param - tpLeftByJump] + 7);
        return "part " + std::to_string(f.Param);
      }
      case fdProcNo: return std::to_string(f.Param) + " " + ProcName(f.Param);
      case fdTypeNo: return x_.GetTypeNo(f.Param) ? TypeRef(x_.GetTypeNo(f.Param)) : "type " + std::to_string(f.Param) + "?";
      case fdJump:
      case fdJumpEnd: return "-> " + Position(f.Target);
      case fdHandler: {
        static const char* const names[PSHandlerFieldCount] = {"finally", "except", "finally2", "end"};
        std::string s;
        for (int i = 0; i < PSHandlerFieldCount; ++i) {
          s += std::string(i ? ", " : "") + names[i] + " ";
          // Handler offsets are relative to the field's target; InvalidVal means no such handler
          // and shows "-".
          s += f.Handler[i] == InvalidVal ? std::string("-") : Position(f.Target + f.Handler[i]);
        }
        return s;
      }
      default: return "";
    }
  }

  // The instruction at the reader's position; false when it cannot be decoded (a truncated
  // field, an unknown operand kind or constant type). A byte that is no opcode is shown as such.
  bool Instruction(std::string& text) {
    TPSDecodedInstruction d;
    // Gives the decoder each type number's base type, 0xFF for an unknown number, and for a set
    // the byte count of its constant.
    const TPSDecodeResult res = PSDecodeInstruction(r_, d, [this](uint32_t typeNo, uint32_t& setBytes) -> uint8_t {
      TPSTypeRec* t = x_.GetTypeNo(typeNo);
      if (!t) return 0xFF;
      if (t->FBaseType == btSet) setBytes = t->RealSize();
      return t->FBaseType;
    });
    if (res == drUnknownOpcode) {
      text = "?? opcode " + std::to_string(r_.Data()[d.Start]);
      // Returns true so Code goes on listing after the unknown byte.
      return true;
    }
    if (res != drOk) {
      if (d.Info) text = d.Info->Name;
      return false;
    }
    char head[16];
    std::snprintf(head, sizeof head, "%-10s", d.Info->Name);
    text = head;
    for (const char* c = d.Info->Disasm; *c; ++c) {
      // %1 to %N in the template stand for fields 0 to N−1; every other character is copied. "%1
      // += %2" gives "G0 += 1:S32".
      if (c[0] == '%' && c[1] >= '1' && c[1] <= '0' + static_cast<int>(PSMaxInstructionFields)) {
        text += FieldText(d.Fields[c[1] - '1']);
        ++c;
      } else {
        text += *c;
      }
    }
    return true;
  }

  TPSCustomDebugExec& x_;
  bool debug_;
  TPSByteReader r_;
};

int RunDisasm(const std::vector<std::string>& args) {
  // Only FILE or FILE --debug DBG are accepted; FILE --debug without DBG is a usage error.
  const bool debug = args.size() == 3 && args[1] == "--debug";
  if (args.size() != 1 && !debug) return drift::Fail("usage: drift disasm FILE [--debug DBG]");
  TDisasmExec exec;
  int status;
  // On failure LoadModuleFile sets the exit status, which is returned as it is.
  if (!drift::LoadModuleFile(exec, args[0], status)) return status;
  if (debug) {
    std::ifstream f(args[2], std::ios::binary);
    if (!f) return drift::Fail("cannot read " + args[2]);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    exec.LoadDebugData(data);
  }
  Disassembler d(exec, debug);
  // The whole listing is built in memory and written to standard output in one go.
  std::ostringstream out;
  d.Header(out);
  for (uint32_t i = 0; i < exec.GetProcCount(); ++i) d.Code(out, i);
  std::cout << out.str();
  return 0;
}

}  // namespace

DRIFT_COMMAND(disasm, "disasm FILE [--debug DBG]", "print a compiled module's tables and code", RunDisasm);
