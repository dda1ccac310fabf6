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

std::string ByteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Loads a module without binding its host procedures: their names are all disasm needs.
class TDisasmExec : public TPSCustomDebugExec {
 public:
  bool ImportProc(const tbtString&, TPSExternalProcRec*) override { return true; }
};

const char* BaseTypeName(uint8_t bt) {
  static const char* const names[] = {"ReturnAddress", "U8",       "S8",          "U16",       "S16",
                                      "U32",           "S32",      "Single",      "Double",    "Extended",
                                      "String",        "Record",   "Array",       "Pointer",   "PChar",
                                      "ResourcePointer", "Variant", "S64",        "Char",      "WideString",
                                      "WideChar",      "ProcPtr",  "StaticArray", "Set",       "Currency",
                                      "Class",         "Interface", "NotificationVariant", "UnicodeString"};
  return bt < sizeof(names) / sizeof(names[0]) ? names[bt] : "?";
}

// Text as a Pascal literal: printable ASCII quoted, other characters as #code.
template <typename C>
std::string Quote(std::basic_string_view<C> s) {
  std::string out;
  bool open = false;
  for (C c : s) {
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
  if (open || out.empty()) out += out.empty() ? "''" : "'";
  return out;
}

// The mode string of a procedure type or host procedure: "(@, !): result".
std::string ModeString(const std::string& decl) {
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
      if (debug_ && i < x_.GlobalVarNames().Count()) out << "  \"" << x_.GlobalVarNames().GetItem(i) << "\"";
      if (i < x_.FExportedVars.size()) out << "  exported \"" << x_.FExportedVars[i].FName << "\"";
      out << "\n";
    }
  }

  // Lists one script procedure's code; stops at the first instruction it cannot decode.
  void Code(std::ostream& out, uint32_t n) {
    auto* p = dynamic_cast<TPSInternalProcRec*>(x_.GetProcNo(n));
    if (!p) return;
    out << "\nprocedure " << n << " " << p->FExportName;
    if (debug_) out << DebugNames(n);
    out << "\n";
    d_ = p->Data();
    len_ = p->Length();
    pos_ = 0;
    while (pos_ < len_) {
      const uint32_t at = pos_;
      std::string text;
      const bool ok = Instruction(text);
      text.erase(text.find_last_not_of(' ') + 1);  // an instruction without operands
      char buf[16];
      std::snprintf(buf, sizeof buf, "  %04u  ", at);
      out << buf << text;
      if (debug_ && ok) {
        uint32_t pos = 0, row = 0, col = 0;
        tbtString fn;
        if (x_.TranslatePositionEx(n, at, pos, row, col, fn) && row)
          out << std::string(text.size() < 40 ? 40 - text.size() : 1, ' ') << "; " << row << ":" << col;
      }
      if (!ok) {
        out << "  <cannot decode the rest: " << ByteCount(len_ - at) << " from here>\n";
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
  static std::string Num(uint32_t v) { return v == InvalidVal ? "none" : std::to_string(v); }
  static std::string Pad(uint32_t i) {
    std::string s = std::to_string(i);
    return "  " + std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s + "  ";
  }
  std::string TypeRef(const TPSTypeRec* t) const {
    for (uint32_t i = 0; i < x_.GetTypeCount(); ++i)
      if (x_.GetTypeNo(i) == t) {
        std::string s = std::string(BaseTypeName(t->FBaseType)) + "#" + std::to_string(i);
        return t->FExportName.empty() ? s : t->FExportName + "#" + std::to_string(i);
      }
    return BaseTypeName(t ? t->FBaseType : 255);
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
  bool Bytes(uint64_t n, const uint8_t*& p) {
    if (len_ - pos_ < n) return false;
    p = d_ + pos_;
    pos_ += static_cast<uint32_t>(n);
    return true;
  }

  static std::string Address(uint32_t a) {
    if (a < PSAddrNegativeStackStart) return "G" + std::to_string(a);
    if (a > PSAddrStackStart) return "L" + std::to_string(a - PSAddrStackStart - 1);
    if (a == PSAddrStackStart) return "Frame";
    return "P" + std::to_string(PSAddrStackStart - 1 - a);
  }

  bool Constant(uint32_t typeNo, std::string& s) {
    TPSTypeRec* t = x_.GetTypeNo(typeNo);
    if (!t) return false;
    const uint8_t* p;
    const std::string suffix = ":" + TypeRef(t);
    char buf[64];
    switch (t->FBaseType) {
      case btU8: if (!Bytes(1, p)) return false; s = std::to_string(p[0]); break;
      case btS8: if (!Bytes(1, p)) return false; s = std::to_string(static_cast<int8_t>(p[0])); break;
      case btChar: if (!Bytes(1, p)) return false; s = Quote(std::string_view(reinterpret_cast<const char*>(p), 1)); break;
      case btU16: if (!Bytes(2, p)) return false; s = std::to_string(PSRead<uint16_t>(p)); break;
      case btS16: if (!Bytes(2, p)) return false; s = std::to_string(PSRead<int16_t>(p)); break;
      case btWideChar: if (!Bytes(2, p)) return false; s = Quote(std::u16string_view(std::u16string(1, PSRead<char16_t>(p)))); break;
      case btU32: if (!Bytes(4, p)) return false; s = std::to_string(PSRead<uint32_t>(p)); break;
      case btS32: if (!Bytes(4, p)) return false; s = std::to_string(PSRead<int32_t>(p)); break;
      case btProcPtr: if (!Bytes(4, p)) return false; s = "@" + ProcName(PSRead<uint32_t>(p)); break;
      case btS64: if (!Bytes(8, p)) return false; s = std::to_string(PSRead<int64_t>(p)); break;
      case btCurrency:
        if (!Bytes(8, p)) return false;
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(PSRead<int64_t>(p)) / 10000.0);
        s = buf;
        break;
      case btSingle: if (!Bytes(4, p)) return false; std::snprintf(buf, sizeof buf, "%.9g", PSRead<float>(p)); s = buf; break;
      case btDouble: if (!Bytes(8, p)) return false; std::snprintf(buf, sizeof buf, "%.17g", PSRead<double>(p)); s = buf; break;
      case btExtended:
        if (!Bytes(PSExtendedSize, p)) return false;
        std::snprintf(buf, sizeof buf, "%.21Lg", PSReadExtended(p));
        s = buf;
        break;
      case btSet: {
        if (!Bytes(t->RealSize(), p)) return false;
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
      case btPChar:
      case btWideString:
      case btUnicodeString: {
        uint32_t n;
        if (!U32(n)) return false;
        const bool wide = t->FBaseType == btWideString || t->FBaseType == btUnicodeString;
        if (!Bytes(uint64_t{n} * (wide ? 2 : 1), p)) return false;
        if (!wide) {
          s = Quote(std::string_view(reinterpret_cast<const char*>(p), n));
        } else {
          std::u16string w(n, u'\0');
          std::memcpy(w.data(), p, size_t{n} * 2);
          s = Quote(std::u16string_view(w));
        }
        break;
      }
      default: return false;
    }
    s += suffix;
    return true;
  }

  bool Operand(std::string& s) {
    uint8_t kind;
    uint32_t param, index;
    if (!U8(kind) || !U32(param)) return false;
    switch (kind) {
      case 0: s = Address(param); return true;
      case 1: return Constant(param, s);
      case 2: if (!U32(index)) return false; s = Address(param) + "[" + std::to_string(index) + "]"; return true;
      case 3: if (!U32(index)) return false; s = Address(param) + "[" + Address(index) + "]"; return true;
      default: return false;
    }
  }

  bool Jump(std::string& s) {
    uint32_t rel;
    if (!U32(rel)) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "-> %04u", pos_ + rel);
    s = buf;
    return true;
  }

  bool Instruction(std::string& text) {
    uint8_t op = 0;
    U8(op);
    const char* name = PSOpcodeName(op);
    if (!name) {
      text = "?? opcode " + std::to_string(op);
      return true;
    }
    char head[16];
    std::snprintf(head, sizeof head, "%-10s", name);
    text = head;
    std::string a, b, c;
    uint8_t sub;
    uint32_t n;
    switch (op) {
      case CM_A:
        if (!Operand(a) || !Operand(b)) return false;
        text += a + " := " + b;
        return true;
      case CM_CA:
        if (!U8(sub) || !Operand(a) || !Operand(b)) return false;
        text += a + " " + (PSCalcOpName(sub) ? PSCalcOpName(sub) : "op" + std::to_string(sub)) + "= " + b;
        return true;
      case CM_CO:
        if (!U8(sub) || !Operand(c) || !Operand(a) || !Operand(b)) return false;
        text += c + " := " + a + " " + (PSCompareOpName(sub) ? PSCompareOpName(sub) : "cmp" + std::to_string(sub)) +
                " " + b;
        return true;
      case CM_P: case CM_PV: case Cm_cv: case cm_bn: case cm_vm: case cm_in: case cm_inc: case cm_dec:
        if (!Operand(a)) return false;
        text += a;
        return true;
      case cm_sp: case cm_spc:
        if (!Operand(a) || !Operand(b)) return false;
        text += a + " -> " + b;
        return true;
      case Cm_C:
        if (!U32(n)) return false;
        text += std::to_string(n) + " " + ProcName(n);
        return true;
      case Cm_Pt:
        if (!U32(n)) return false;
        text += x_.GetTypeNo(n) ? TypeRef(x_.GetTypeNo(n)) : "type " + std::to_string(n) + "?";
        return true;
      case Cm_G: case cm_fg: case Cm_PG: case Cm_P2G:
        if (!Jump(a)) return false;
        text += a;
        return true;
      case Cm_CG: case Cm_CNG: {
        // The offset counts from the end of the whole instruction, after the condition.
        uint32_t rel;
        if (!U32(rel) || !Operand(b)) return false;
        char buf[16];
        std::snprintf(buf, sizeof buf, "-> %04u", pos_ + rel);
        text += buf + std::string(op == Cm_CG ? " if " : " unless ") + b;
        return true;
      }
      case cm_sf:
        if (!Operand(a) || !U8(sub)) return false;
        text += a + (sub ? " (inverted)" : "");
        return true;
      case cm_puexh: {
        static const char* const parts[] = {"finally", "except", "finally2", "end"};
        uint32_t v[4];
        for (auto& x : v)
          if (!U32(x)) return false;
        for (int i = 0; i < 4; ++i) {
          char buf[32];
          if (v[i] == InvalidVal) std::snprintf(buf, sizeof buf, "%s -", parts[i]);
          else std::snprintf(buf, sizeof buf, "%s %04u", parts[i], pos_ + v[i]);
          text += std::string(i ? ", " : "") + buf;
        }
        return true;
      }
      case cm_poexh: {
        static const char* const parts[] = {"end of try", "end of finally", "end of except", "end of finally2"};
        if (!U8(sub)) return false;
        if (sub < 4) text += parts[sub];
        else if (sub < 8) text += std::string("jump out of ") + (sub == 4 ? "try" : parts[sub - 4] + 7);
        else text += "part " + std::to_string(sub);
        return true;
      }
      default: return true;  // no operands
    }
  }

  TPSCustomDebugExec& x_;
  bool debug_;
  const uint8_t* d_ = nullptr;
  uint32_t len_ = 0, pos_ = 0;
};

int RunDisasm(const std::vector<std::string>& args) {
  const bool debug = args.size() == 3 && args[1] == "--debug";
  if (args.size() != 1 && !debug) return drift::Fail("usage: drift disasm FILE [--debug DBG]");
  TDisasmExec exec;
  int status;
  if (!drift::LoadModuleFile(exec, args[0], status)) return status;
  if (debug) {
    std::ifstream f(args[2], std::ios::binary);
    if (!f) return drift::Fail("cannot read " + args[2]);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    exec.LoadDebugData(data);
  }
  Disassembler d(exec, debug);
  std::ostringstream out;
  d.Header(out);
  for (uint32_t i = 0; i < exec.GetProcCount(); ++i) d.Code(out, i);
  std::cout << out.str();
  return 0;
}

}  // namespace

DRIFT_COMMAND(disasm, "disasm FILE [--debug DBG]", "print a compiled module's tables and code", RunDisasm);
