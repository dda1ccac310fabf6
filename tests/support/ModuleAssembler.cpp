/*
 * Turns the tables the assembler collects into one module byte string and builds sample modules
 * from it. Each Add call appends to types_, procs_ or vars_ and returns the entry's index, which
 * later calls use as its type, procedure or variable number; attributes hang on entries by that
 * same index. Build writes the header, then the type, procedure and variable tables, then every
 * script procedure's code concatenated in procedure order, and the procedure table counts its
 * offsets in that same order so each one points into the concatenation.
 */
#include "ModuleAssembler.h"

#include <cstring>

namespace bytes {
namespace {
template <typename T>
std::string Le(T v) {
  std::string s;
  PSPutLE(s, v);
  return s;
}
}  // namespace
std::string U8(uint8_t v) { return Le(v); }
std::string U16(uint16_t v) { return Le(v); }
std::string U32(uint32_t v) { return Le(v); }
std::string S32(int32_t v) { return Le(v); }
std::string S64(int64_t v) { return Le(v); }
std::string Single(float v) { return Le(v); }
std::string Double(double v) { return Le(v); }
// Keeps only the first PSEncodedSize(btExtended) bytes of the encoded long double, so the field
// has the module's width even where the host's long double is wider.
std::string Extended(long double v) { return Le(v).substr(0, PSEncodedSize(btExtended)); }
// Example: Str("ab") is the four length bytes 02 00 00 00 followed by 'a' and 'b', six bytes in
// all.
std::string Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }
// The length counts UTF-16 units, not bytes: u"wide" gives length 4 and then 8 bytes, copied in
// the host's byte order.
std::string WStr(const std::u16string& s) {
  return U32(static_cast<uint32_t>(s.size())) + std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}
}  // namespace bytes

// Lays out one type record: the kind byte, with PSTypeExportFlag set only when a name is given,
// then the payload, then the name as a length-prefixed string; an empty exportName leaves the type
// unexported.
uint32_t ModuleAssembler::PushType(uint8_t baseType, const std::string& payload, const std::string& exportName) {
  std::string rec = bytes::U8(static_cast<uint8_t>(baseType | (exportName.empty() ? 0 : PSTypeExportFlag))) + payload;
  if (!exportName.empty()) rec += bytes::Str(exportName);
  return AddRawType(rec);
}

uint32_t ModuleAssembler::AddType(uint8_t baseType, const std::string& exportName) {
  return PushType(baseType, "", exportName);
}

uint32_t ModuleAssembler::AddRecord(const std::vector<uint32_t>& fieldTypes, const std::string& exportName) {
  std::string payload = bytes::U32(static_cast<uint32_t>(fieldTypes.size()));
  for (uint32_t f : fieldTypes) payload += bytes::U32(f);
  return PushType(btRecord, payload, exportName);
}

uint32_t ModuleAssembler::AddArray(uint32_t elementType, const std::string& exportName) {
  return PushType(btArray, bytes::U32(elementType), exportName);
}

uint32_t ModuleAssembler::AddStaticArray(uint32_t elementType, uint32_t count, int32_t low,
                                         const std::string& exportName) {
  return PushType(btStaticArray, bytes::U32(elementType) + bytes::U32(count) + bytes::S32(low), exportName);
}

uint32_t ModuleAssembler::AddSet(uint32_t bits, const std::string& exportName) {
  return PushType(btSet, bytes::U32(bits), exportName);
}

uint32_t ModuleAssembler::AddProcPtr(const std::string& paramInfo, const std::string& exportName) {
  return PushType(btProcPtr, bytes::Str(paramInfo), exportName);
}

uint32_t ModuleAssembler::AddClass(const std::string& className, const std::string& exportName) {
  return PushType(btClass, bytes::Str(className), exportName);
}

uint32_t ModuleAssembler::AddInterface(const std::string& guid16, const std::string& exportName) {
  std::string guid = guid16;
  guid.resize(16, '\0');
  return PushType(btInterface, guid, exportName);
}

uint32_t ModuleAssembler::AddRawType(const std::string& record, bool withAttributes) {
  types_.push_back({record, withAttributes, {}});
  return static_cast<uint32_t>(types_.size() - 1);
}

// Script procedure names are upper-cased here, while host procedure names in AddHostProc are kept
// exactly as given.
uint32_t ModuleAssembler::AddProc(const std::string& name, const std::string& code, const std::string& decl) {
  procs_.push_back({false, FastUpperCase(name), decl, code, {}, {}, {}});
  return static_cast<uint32_t>(procs_.size() - 1);
}

uint32_t ModuleAssembler::AddHostProc(const std::string& name, const std::string& decl) {
  procs_.push_back({true, name, decl, "", {}, {}, {}});
  return static_cast<uint32_t>(procs_.size() - 1);
}

void ModuleAssembler::SetCodeRange(uint32_t proc, uint32_t offset, uint32_t length) {
  procs_.at(proc).offset = offset;
  procs_.at(proc).length = length;
}

uint32_t ModuleAssembler::AddVar(uint32_t type, const std::string& exportName) {
  vars_.push_back({type, exportName});
  return static_cast<uint32_t>(vars_.size() - 1);
}

void ModuleAssembler::AttachToType(uint32_t type, Attr a) { types_.at(type).attrs.push_back(std::move(a)); }

void ModuleAssembler::AttachToProc(uint32_t proc, Attr a) { procs_.at(proc).attrs.push_back(std::move(a)); }

// Writes the attribute count, then for each attribute its name, its value count and each value as
// type number plus raw data. Example: one attribute HOSTATTR with a single U8 value gives U32(1),
// Str("HOSTATTR"), U32(1), the value's type number and one data byte.
std::string ModuleAssembler::AttributeBlock(const std::vector<Attr>& attrs) {
  std::string s = bytes::U32(static_cast<uint32_t>(attrs.size()));
  for (const Attr& a : attrs) {
    s += bytes::Str(a.name) + bytes::U32(static_cast<uint32_t>(a.values.size()));
    for (const AttrValue& v : a.values) s += bytes::U32(v.type) + v.data;
  }
  return s;
}

// One entry per procedure in procs_ order. Host entries carry only the flags, a one-byte name
// length, the name and the declaration; script entries carry an offset and length into the code
// section, which default to the running offset and the code's real size.
std::string ModuleAssembler::ProcTable(uint32_t codeBase) const {
  std::string s;
  uint32_t offset = codeBase;
  for (const Proc& p : procs_) {
    const uint8_t attrFlag = p.attrs.empty() ? 0 : pfAttributes;
    if (p.host) {
      s += bytes::U8(static_cast<uint8_t>(pfExternal | pfExportInfo | attrFlag)) + bytes::U8(static_cast<uint8_t>(p.name.size())) + p.name +
           bytes::Str(p.decl);
    } else {
      const uint32_t length = static_cast<uint32_t>(p.code.size());
      s += bytes::U8(static_cast<uint8_t>(pfExportInfo | attrFlag)) + bytes::U32(p.offset.value_or(offset)) +
           bytes::U32(p.length.value_or(length)) + bytes::Str(p.name) + bytes::Str(p.decl);
      // The running offset always advances by the real code size, even when an override was set,
      // so later procedures still point at their own code. Example: codeBase 100 and code sizes 1
      // and 2 give offsets 100 and 101.
      offset += length;
    }
    if (attrFlag) s += AttributeBlock(p.attrs);
  }
  return s;
}

std::string ModuleAssembler::Build() const {
  std::string typeTable;
  for (const Type& t : types_) {
    typeTable += t.record;
    // A type's attribute block is written only when the build is at least PSAttributesBuild and
    // the type was not added with withAttributes false.
    if (build >= PSAttributesBuild && t.attributesBlock) typeTable += AttributeBlock(t.attrs);
  }
  std::string varTable;
  for (const Var& v : vars_) {
    varTable += bytes::U32(v.type) + bytes::U8(v.exportName.empty() ? 0 : vfExported);
    if (!v.exportName.empty()) varTable += bytes::Str(v.exportName);
  }
  std::string code;
  for (const Proc& p : procs_) code += p.code;
  // ProcTable(0) is used only for its size: offsets are fixed four-byte fields, so the table is as
  // long for base 0 as for the real base, which lets the code base be known before the table that
  // depends on it is written.
  const uint32_t codeBase = static_cast<uint32_t>(PSHeaderSize + typeTable.size() + ProcTable(0).size() + varTable.size());

  // The header holds the validity mark, the build, the three counts (which tests may override so
  // they disagree with the tables), the main procedure (InvalidVal until SetMain) and a final zero
  // word.
  std::string m = bytes::U32(PSValidHeader) + bytes::U32(build) + bytes::U32(typeCount.value_or(static_cast<uint32_t>(types_.size()))) +
                  bytes::U32(procCount.value_or(static_cast<uint32_t>(procs_.size()))) +
                  bytes::U32(varCount.value_or(static_cast<uint32_t>(vars_.size()))) + bytes::U32(mainProc) +
                  bytes::U32(0);
  return m + typeTable + ProcTable(codeBase) + varTable + code;
}

// ---------------------------------------------------------------------------------------

const char* const kSampleHostProcs[] = {"WRITELN", "INTTOSTR", "PLAY"};
const size_t kSampleHostProcCount = sizeof kSampleHostProcs / sizeof *kSampleHostProcs;

std::vector<std::string> SampleModules() {
  std::vector<std::string> out;

  // Every base type the format carries, with payloads, names and attribute values.
  {
    ModuleAssembler m;
    const uint32_t u8 = m.AddType(btU8, "BOOLEAN");
    const uint32_t s32 = m.AddType(btS32, "INTEGER");
    const uint32_t str = m.AddType(btString, "ANSISTRING");
    const uint32_t ustr = m.AddType(btUnicodeString, "STRING");
    const uint32_t ext = m.AddType(btExtended);
    for (uint8_t bt : {btS8, btU16, btS16, btU32, btSingle, btDouble, btPointer, btPChar, btVariant, btS64, btChar,
                       btWideString, btWideChar, btCurrency})
      m.AddType(bt);
    const uint32_t rec = m.AddRecord({u8, s32, str}, "TREC");
    const uint32_t arr = m.AddArray(ustr, "TSTRINGS");
    const uint32_t sarr = m.AddStaticArray(rec, 3, 1);
    const uint32_t set = m.AddSet(9);
    const uint32_t pp = m.AddProcPtr(std::string("\x00\x01\x00", 3), "TPROC");
    m.AddClass("TOBJECT", "TOBJECT");
    const uint32_t intf = m.AddInterface("0123456789ABCDEF", "IUNKNOWN");
    m.AttachToType(intf, {"VERSION",
                         {{s32, bytes::S32(-3)},
                          {str, bytes::Str("text")},
                          {ustr, bytes::WStr(u"wide")},
                          {set, bytes::U16(0x0101)},
                          {pp, bytes::U32(0)},
                          {ext, bytes::Extended(2.5L)}}});
    m.AddVar(s32, "SELF");
    m.AddVar(rec);
    m.AddVar(arr);
    m.AddVar(sarr);
    m.AddVar(pp);
    // WRITELN is procedure 0 and INTTOSTR procedure 1, so the main procedure is number 2 and
    // HELPER number 3.
    const uint32_t host = m.AddHostProc("WRITELN", std::string("\x00\x00", 2));
    m.AttachToProc(host, {"HOSTATTR", {{u8, bytes::U8(1)}}});
    m.AddHostProc("INTTOSTR", std::string("\x01\x00", 2));
    m.SetMain(m.AddProc("!MAIN", Code().Op(op::R), "0"));
    m.AddProc("HELPER", Code().Op(op::nop).Op(op::R), "0 @");
    out.push_back(m.Build());
  }
  // An old build without type attribute blocks.
  {
    ModuleAssembler m;
    m.build = 12;
    const uint32_t s32 = m.AddType(btS32);
    m.AddVar(s32);
    m.SetMain(m.AddProc("!MAIN", Code().Op(op::R)));
    out.push_back(m.Build());
  }
  // The smallest module.
  out.push_back(ModuleAssembler().Build());
  // A main procedure with real instructions.
  {
    ModuleAssembler m;
    const uint32_t s32 = m.AddType(btS32);
    const uint32_t g = m.AddVar(s32);
    // PLAY takes procedure number 0, so the main procedure added next is number 1 and the call
    // instruction below names PLAY by 0.
    const uint32_t play = m.AddHostProc("PLAY", std::string("\x00\x00", 2));
    m.SetMain(m.AddProc("!MAIN", Code()
                                     .Op(op::A).Var(Code::Global(g)).Const(s32, bytes::S32(5))
                                     .Op(op::P).Var(Code::Global(g))
                                     .Op(op::C).U32(play)
                                     .Op(op::PO)
                                     .Op(op::R)));
    out.push_back(m.Build());
  }
  return out;
}

std::string ManyProcsModule(uint32_t n) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32, "INTEGER");
  const uint32_t str = m.AddType(btUnicodeString, "STRING");
  m.AddVar(s32);
  m.AddVar(str);
  for (uint32_t i = 0; i < n; ++i) m.AddProc("PROC" + std::to_string(i), Code().Op(op::R), "0 !V");
  m.SetMain(0);
  return m.Build();
}
