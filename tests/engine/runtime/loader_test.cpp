/*
 * Drives TPSExec::LoadData with modules built by ModuleAssembler or spliced together by hand, and
 * checks what the loader decides. Malformed modules must fail with a specific error code and
 * parameter and leave the executor empty. Edge-case modules must still load, and a sample module
 * must yield the expected type, procedure and variable tables. Further tests cover the bound on
 * global storage, how host registrations and special imports bind, how attribute-type callbacks
 * can veto a load, and how Cleanup and Stop reset an executor. Each test builds its own executor,
 * so no loader state passes between tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ModuleAssembler.h"
#include "uPSRuntime.h"

// Error codes print as their text in failure messages.
void PrintTo(TPSError e, std::ostream* os) { *os << int(e) << " (" << PSErrorToString(e, "") << ")"; }

namespace {

// Host procedure that does nothing and reports success; its address is compared later to show that
// an import was bound to it.
bool HostStub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }

// An executor that knows the sample host procedures.
struct Exec : TPSExec {
  // Registers every sample host name against HostStub so that modules importing those names can
  // resolve; without this the imports fail with erCannotImport.
  Exec() {
    for (size_t i = 0; i < kSampleHostProcCount; ++i) RegisterFunctionName(kSampleHostProcs[i], HostStub, nullptr, nullptr);
  }
  // The state a failed load must leave behind: status not loaded and no types, procedures or
  // variables.
  void ExpectEmpty() const {
    EXPECT_EQ(FStatus, isNotLoaded);
    EXPECT_EQ(GetTypeCount(), 0u);
    EXPECT_EQ(GetProcCount(), 0u);
    EXPECT_EQ(GetVarCount(), 0u);
  }
};

// Emits only the fixed header: 4 magic bytes, then six 32-bit fields (build, type count, procedure
// count, variable count, main procedure and a zero). That is 28 bytes, so the 27-byte case is one
// short and code offset 28 is the first byte after the header. With nothing after the header, any
// nonzero count runs out of data.
std::string Header(uint32_t build, uint32_t types, uint32_t procs, uint32_t vars, uint32_t main) {
  return "IFPS" + bytes::U32(build) + bytes::U32(types) + bytes::U32(procs) + bytes::U32(vars) + bytes::U32(main) +
         bytes::U32(0);
}

// One refused module: a trace label, a builder run afresh for each case, and the error code and
// parameter the loader must report. The parameter defaults to empty for errors that name nothing.
struct BadModule {
  const char* what;
  std::function<std::string()> module;
  TPSError error;
  const char* param = "";
};

// Each case must be refused with its own error, with no current procedure, and must leave the
// executor empty.
TEST(Loader, RefusesBadModules) {
  using M = ModuleAssembler;
  // Adds a procedure whose code is a single op::R and makes it the main procedure.
  auto withMain = [](M& m) { m.SetMain(m.AddProc("!MAIN", Code().Op(op::R))); };
  // 256 characters, one more than the 255 that AcceptsEdgeModules shows still loads for a
  // procedure-type description or a class name.
  const std::string longText(256, 'x');
  const BadModule cases[] = {
      {"27 bytes", [] { return Header(23, 0, 0, 0, InvalidVal).substr(0, 27); }, erInvalidHeader},
      {"wrong magic", [] { return "IFPX" + Header(23, 0, 0, 0, InvalidVal).substr(4); }, erInvalidHeader},
      {"build 11", [] { return Header(11, 0, 0, 0, InvalidVal); }, erInvalidHeader},
      {"build 24", [] { return Header(24, 0, 0, 0, InvalidVal); }, erInvalidHeader},
      {"type count beyond the data", [] { return Header(23, 0xFFFFFFFF, 0, 0, InvalidVal); }, erUnexpectedEof},
      {"proc count beyond the data", [] { return Header(23, 0, 0xFFFFFFFF, 0, InvalidVal); }, erUnexpectedEof},
      {"var count beyond the data", [] { return Header(23, 0, 0, 0xFFFFFFFF, InvalidVal); }, erUnexpectedEof},
      {"return-address type", [] { M m; m.AddType(btReturnAddress); return m.Build(); }, erInvalidType},
      {"resource-pointer type", [] { M m; m.AddType(btResourcePointer); return m.Build(); }, erInvalidType},
      {"notification-variant type", [] { M m; m.AddType(btNotificationVariant); return m.Build(); }, erInvalidType},
      {"type code 29", [] { M m; m.AddType(29); return m.Build(); }, erInvalidType},
      {"type code 127 with a name", [] { M m; m.AddType(127, "X"); return m.Build(); }, erInvalidType},
      {"record without fields", [] { M m; m.AddRecord({}); return m.Build(); }, erUnexpectedEof},
      {"record field not yet defined",
       [] { M m; m.AddType(btU8); m.AddRecord({0, 1}); return m.Build(); }, ErOutOfRange},
      {"record field count beyond the data",
       [] {
         M m;
         m.AddType(btU8);
         // The record header claims 2^32-1 fields with no field data behind it, so the loader must
         // reach end of data rather than trust the count.
         m.AddRawType(bytes::U8(btRecord) + bytes::U32(0xFFFFFFFF) + bytes::U32(0));
         return m.Build();
       },
       erUnexpectedEof},
      {"array of an undefined type", [] { M m; m.AddArray(0); return m.Build(); }, ErTypeMismatch},
      {"static array of an undefined type", [] { M m; m.AddStaticArray(0, 1); return m.Build(); }, ErTypeMismatch},
      {"static array count 0x20000000",
       [] { M m; m.AddStaticArray(m.AddType(btU8), 0x20000000); return m.Build(); }, erUnexpectedEof},
      {"static array beyond the value size limit",
       [] { M m; m.AddStaticArray(m.AddType(btExtended), 0x1FFFFFFF); return m.Build(); }, erInvalidType},
      {"record beyond the value size limit",
       [] {
         M m;
         // 0x1FFFFFFF one-byte elements load as a type on their own (see AcceptsEdgeModules). Five
         // such fields total 2684354555 bytes, over the value size limit, so the record is
         // refused.
         const uint32_t big = m.AddStaticArray(m.AddType(btU8), 0x1FFFFFFF);
         m.AddRecord({big, big, big, big, big});
         return m.Build();
       },
       erInvalidType},
      {"set of 257 bits", [] { M m; m.AddSet(257); return m.Build(); }, ErTypeMismatch},
      {"procedure type description of 256 bytes",
       [longText] { M m; m.AddProcPtr(longText); return m.Build(); }, erUnexpectedEof},
      {"class name of 256 bytes", [longText] { M m; m.AddClass(longText); return m.Build(); }, erUnexpectedEof},
      {"interface without its GUID",
       [] { M m; m.AddRawType(bytes::U8(btInterface) + "short", false); return m.Build(); }, erUnexpectedEof},
      {"truncated export name",
       [] { M m; m.AddRawType(bytes::U8(btString | PSTypeExportFlag) + bytes::U32(10) + "NAME", false); return m.Build(); }, erUnexpectedEof},
      {"export name of 2^32-1 bytes",
       [] { M m; m.AddRawType(bytes::U8(btString | PSTypeExportFlag) + bytes::U32(0xFFFFFFFF), false); return m.Build(); }, erInvalidType},
      {"export name just over the limit",
       [] { M m; m.AddRawType(bytes::U8(btString | PSTypeExportFlag) + bytes::U32(PSMaxLongString + 1), false); return m.Build(); }, erInvalidType},
      {"missing attribute block",
       [] { M m; m.AddRawType(bytes::U8(btU8), false); return m.Build(); }, ErOutOfRange},
      {"attribute count beyond the data",
       [] { M m; m.AddRawType(bytes::U8(btU8) + bytes::U32(0xFFFFFFFF), false); return m.Build(); }, ErOutOfRange},
      {"attribute name beyond the data",
       [] { M m; m.AddRawType(bytes::U8(btU8) + bytes::U32(1) + bytes::U32(0xFFFFFFFF), false); return m.Build(); },
       ErOutOfRange},
      {"attribute value of an undefined type",
       [] { M m; m.AttachToType(m.AddType(btU8), {"A", {{1, bytes::U8(0)}}}); return m.Build(); }, ErOutOfRange},
      {"attribute value of a record type",
       [] {
         M m;
         const uint32_t r = m.AddRecord({m.AddType(btU8)});
         // The attribute names the record itself as its value type, and attribute values of record
         // type are refused.
         m.AttachToType(r, {"A", {{r, bytes::U8(0)}}});
         return m.Build();
       },
       erInvalidType},
      {"truncated attribute value",
       [] { M m; m.AttachToType(m.AddType(btU32), {"A", {{0, bytes::U16(1)}}}); return m.Build(); }, ErOutOfRange},
      {"attribute string beyond the data",
       [] { M m; m.AttachToType(m.AddType(btString), {"A", {{0, bytes::U32(0xFFFFFFFF)}}}); return m.Build(); },
       ErOutOfRange},
      {"attribute wide string beyond the data",
       [] { M m; m.AttachToType(m.AddType(btWideString), {"A", {{0, bytes::U32(0x7FFFFFFF) + "ab"}}}); return m.Build(); },
       ErOutOfRange},
      {"code length 0",
       [] { M m; m.SetCodeRange(m.AddProc("P", Code().Op(op::R)), 28, 0); return m.Build(); }, erUnexpectedEof},
      {"code one byte past the end",
       [] {
         M m;
         const uint32_t p = m.AddProc("P", Code().Op(op::R));
         // The first build gives the module size. The code is then pointed at the last byte with
         // length 2, which runs one byte past the end.
         const std::string ok = m.Build();
         m.SetCodeRange(p, static_cast<uint32_t>(ok.size() - 1), 2);
         return m.Build();
       },
       erUnexpectedEof},
      {"negative code offset",
       [] { M m; m.SetCodeRange(m.AddProc("P", Code().Op(op::R)), 0x80000000, 1); return m.Build(); },
       erUnexpectedEof},
      {"code offset wrapping around",
       [] { M m; m.SetCodeRange(m.AddProc("P", Code().Op(op::R)), 28, 0xFFFFFFFF); return m.Build(); },
       erUnexpectedEof},
      {"unknown host procedure", [] { M m; m.AddHostProc("NOSUCHPROC"); return m.Build(); }, erCannotImport,
       "NOSUCHPROC"},
      {"host procedure matched by exact upper-case name only",
       [] { M m; m.AddHostProc("writeln"); return m.Build(); }, erCannotImport, "writeln"},
      {"nameless host procedure without special import",
       [] { M m; m.AddHostProc("", "class:TOBJECT"); return m.Build(); }, erCannotImport, "class:TOBJECT"},
      {"host declaration beyond the data",
       [] { M m; m.AddHostProc("WRITELN"); std::string s = m.Build(); s.resize(s.size() - 4); return s + bytes::U32(1); },
       erUnexpectedEof},
      {"variable of an undefined type",
       [] { M m; m.AddType(btU8); m.AddVar(1); return m.Build(); }, erInvalidType},
      {"variable type behind an overstated type count",
       [] { M m; m.AddType(btU8); m.AddVar(0); m.typeCount = 2; return m.Build(); }, erInvalidType},
      {"truncated exported variable name",
       [] { M m; m.AddVar(m.AddType(btU8), "NAME"); std::string s = m.Build(); return s.substr(0, s.size() - 1); },
       erUnexpectedEof},
      {"main procedure out of range", [withMain] { M m; withMain(m); m.mainProc = 1; return m.Build(); },
       erNoMainProc},
  };
  for (const BadModule& c : cases) {
    SCOPED_TRACE(c.what);
    Exec x;
    // The builder runs inside the trace, so every case starts from a fresh assembler and a fresh
    // executor.
    EXPECT_FALSE(x.LoadData(c.module()));
    // Streams the reported error text, so a wrong code shows what the loader actually said.
    EXPECT_EQ(x.ExEx, c.error) << PSErrorToString(x.ExEx, x.ExParam);
    EXPECT_EQ(x.ExParam, c.param);
    // A load failure must not name a current procedure.
    EXPECT_EQ(x.ExProc, InvalidVal);
    x.ExpectEmpty();
  }
}

// Modules at the limits that must still load: empty modules at builds 23 and 12 (while 11 and 24
// are refused), a 256-bit set, a zero-bit set with empty attribute values, a huge static array
// type, 255-byte names, a host procedure as main, build 20 without attribute blocks, and code
// placed on the final byte.
TEST(Loader, AcceptsEdgeModules) {
  using M = ModuleAssembler;
  const std::function<std::string()> cases[] = {
      [] { return Header(23, 0, 0, 0, InvalidVal); },
      [] { return Header(12, 0, 0, 0, InvalidVal); },
      [] { M m; m.AddSet(256); return m.Build(); },
      [] { M m; m.AttachToType(m.AddSet(0), {"EMPTY", {{0, ""}, {0, ""}}}); return m.Build(); },
      [] { M m; m.AddStaticArray(m.AddType(btU8), 0x1FFFFFFF); return m.Build(); },  // a type alone allocates nothing
      [] { M m; m.AddProcPtr(std::string(255, 'x')); m.AddClass(std::string(255, 'y')); return m.Build(); },
      [] { M m; m.SetMain(m.AddHostProc("PLAY")); return m.Build(); },  // fails only when run
      [] { M m; m.build = 20; m.AddType(btU8); return m.Build(); },     // no attribute blocks before 21
      [] {
        M m;  // code at the very end of the module, and bytes nobody addresses
        const uint32_t p = m.AddProc("P", Code().Op(op::R));
        // The offset is the last byte of the module plus the suffix, with length 1. Setting the
        // range keeps the size unchanged, so appending the same suffix again puts the code on the
        // module's final byte and leaves the procedure's own emitted code unaddressed.
        const std::string s = m.Build() + "trailing";
        m.SetCodeRange(p, static_cast<uint32_t>(s.size() - 1), 1);
        return m.Build() + "trailing";
      },
  };
  // The index identifies a failing case, since these cases carry no labels.
  for (size_t i = 0; i < std::size(cases); ++i) {
    Exec x;
    EXPECT_TRUE(x.LoadData(cases[i]())) << i << ": " << PSErrorToString(x.ExEx, x.ExParam);
    EXPECT_EQ(x.FStatus, isLoaded);
  }
}

// Checks the tables built from the first sample module: counts, name lookups, index bounds, type
// layouts, attribute values, procedure data and host bindings.
TEST(Loader, BuildsTablesFromSampleModule) {
  Exec x;
  ASSERT_TRUE(x.LoadData(SampleModules()[0])) << PSErrorToString(x.ExEx, x.ExParam);
  EXPECT_EQ(x.GetTypeCount(), 26u);
  EXPECT_EQ(x.GetProcCount(), 4u);
  EXPECT_EQ(x.GetVarCount(), 5u);
  EXPECT_EQ(x.MainProcNo(), 2u);

  // Name lookups return an index, or InvalidVal for an unknown or empty name; GetVar2 returns the
  // variable's item pointer or null.
  EXPECT_EQ(x.GetProc("helper"), 3u);
  EXPECT_EQ(x.GetProc("WriteLn"), 0u);
  EXPECT_EQ(x.GetProc("nothing"), InvalidVal);
  EXPECT_EQ(x.GetType("trec"), 19u);
  EXPECT_EQ(x.GetType(""), InvalidVal);
  EXPECT_EQ(x.GetVar("Self"), 0u);
  EXPECT_EQ(x.GetVar2("SELF"), x.GetVarNo(0));
  EXPECT_EQ(x.GetVar2("OTHER"), nullptr);
  // Index lookups one past the end return null, given 4 procedures, 26 types and 5 variables.
  EXPECT_EQ(x.GetProcNo(4), nullptr);
  EXPECT_EQ(x.GetTypeNo(26), nullptr);
  EXPECT_EQ(x.GetVarNo(5), nullptr);
  // FindType reports the match's index through this out-parameter and sets it to InvalidVal when
  // nothing matches.
  uint32_t index = 0;
  EXPECT_EQ(x.FindType2(btString), x.GetTypeNo(2));
  // FindType searches from the given start index: starting at 4 finds the btExtended type at 4,
  // and starting at 5 finds none.
  EXPECT_EQ(x.FindType(4, btExtended, index), x.GetTypeNo(4));
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(x.FindType(5, btExtended, index), nullptr);
  // The loader refuses this type code in any module, so no loaded type can match it.
  EXPECT_EQ(x.FindType(0, btResourcePointer, index), nullptr);
  EXPECT_EQ(index, InvalidVal);

  auto* rec = static_cast<TPSTypeRec_Record*>(x.GetTypeNo(19));
  // The fields are packed without padding, as in the Values tests: each field starts where the
  // previous one ends.
  EXPECT_EQ(rec->FRealFieldOffsets, (std::vector<uint32_t>{0, 1, 5}));
  EXPECT_EQ(rec->RealSize(), 13u);
  auto* sarr = static_cast<TPSTypeRec_StaticArray*>(x.GetTypeNo(21));
  EXPECT_EQ(sarr->RealSize(), 39u);
  EXPECT_EQ(sarr->FStartOffset, 1);
  EXPECT_EQ(static_cast<TPSTypeRec_ProcPtr*>(x.GetTypeNo(23))->FParamInfo, std::string("\x00\x01\x00", 3));
  EXPECT_EQ(static_cast<TPSTypeRec_Class*>(x.GetTypeNo(24))->FCN, "TOBJECT");
  // FGuid holds the 16 raw GUID bytes taken from the module.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(static_cast<TPSTypeRec_Interface*>(x.GetTypeNo(25))->FGuid), 16),
            "0123456789ABCDEF");

  // The interface type carries a "version" attribute with six values of mixed types. Each value is
  // read through the accessor for its stored type; value 4 is not checked.
  TPSRuntimeAttribute* a = x.GetTypeNo(25)->Attributes().FindAttribute("version");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->ValueCount(), 6u);
  EXPECT_EQ(PSGetInt(a->Value(0), a->ValueType(0)), -3);
  EXPECT_EQ(PSGetAnsiString(a->Value(1), a->ValueType(1)), "text");
  EXPECT_EQ(PSGetUnicodeString(a->Value(2), a->ValueType(2)), u"wide");
  // Value 3 is read as two raw bytes rather than through a typed accessor.
  EXPECT_EQ(PSRead<uint16_t>(a->Value(3)), 0x0101);
  EXPECT_EQ(PSGetReal(a->Value(5), a->ValueType(5)), 2.5L);
  EXPECT_EQ(x.GetProcNo(0)->Attributes().FindAttribute("HostAttr")->ValueCount(), 1u);

  auto* helper = static_cast<TPSInternalProcRec*>(x.GetProcNo(3));
  // FData holds the procedure's code bytes as loaded, and FExportDecl holds its exported
  // declaration text.
  EXPECT_EQ(std::string(helper->FData.begin(), helper->FData.end()), std::string("\xFF\x09"));
  EXPECT_EQ(helper->FExportDecl, "0 @");
  auto* host = static_cast<TPSExternalProcRec*>(x.GetProcNo(1));
  // The import resolved to the function registered under its name, here HostStub from the Exec
  // constructor; FDecl keeps the declaration bytes from the module.
  EXPECT_EQ(host->FProcPtr, &HostStub);
  EXPECT_EQ(host->FDecl, std::string("\x01\x00", 2));

  // Loading again replaces everything; a later failed load leaves nothing behind.
  ASSERT_TRUE(x.LoadData(SampleModules()[1]));
  EXPECT_EQ(x.GetTypeCount(), 1u);
  // "IFPS" alone is shorter than the header, so this load fails and must also discard the previous
  // module's tables.
  EXPECT_FALSE(x.LoadData("IFPS"));
  x.ExpectEmpty();
}

// Two globals of 3000 bytes each need at least 6000 bytes. That is more than the 4096-byte bound
// set on the global variable stack, so the load fails with erOutOfMemory and leaves nothing
// loaded.
TEST(Loader, GlobalsBeyondTheStackBoundAreRefused) {
  ModuleAssembler m;
  const uint32_t big = m.AddStaticArray(m.AddType(btU8), 3000);
  m.AddVar(big);
  m.AddVar(big);
  Exec x;
  x.FGlobalVars.SetMaxLength(4096);
  EXPECT_FALSE(x.LoadData(m.Build()));
  EXPECT_EQ(x.ExEx, erOutOfMemory);
  x.ExpectEmpty();
}

// A later registration under the same upper-cased name wins the binding. Names are stored
// upper-cased and cut to 255 characters, and special imports are tried newest first until one
// accepts.
TEST(Loader, NewestRegistrationBindsAndSpecialImports) {
  // Static so that the capture-free callbacks in Hooks can record which special import ran last.
  static int lastTag = 0;
  struct Hooks {
    static bool Old(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
    static bool New(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
    // Records its tag, stores it in FExt1 of the procedure being imported, and accepts unless the
    // tag is 1.
    static bool Special(TPSExec*, TPSExternalProcRec* p, void* tag) {
      lastTag = *static_cast<int*>(tag);
      p->FExt1 = tag;
      return lastTag != 1;  // the entry tagged 1 refuses
    }
  };
  int one = 1, two = 2, three = 3;
  TPSExec x;
  x.RegisterFunctionName("copy", Hooks::Old, &one, nullptr);
  x.RegisterFunctionName("Copy", Hooks::New, &two, &three);
  // The newest registration comes last, and its name is stored upper-cased.
  EXPECT_EQ(x.RegisteredProc(x.RegisteredProcCount() - 1)->Name, "COPY");
  // A 300-character name is truncated to 255.
  EXPECT_EQ(x.RegisterFunctionName(std::string(300, 'a'), Hooks::Old, nullptr, nullptr)->Name.size(), 255u);
  x.AddSpecialProcImport("class", Hooks::Special, &two);
  x.AddSpecialProcImport("", Hooks::Special, &one);
  x.AddSpecialProcImport("intf", Hooks::Special, &three);
  // With several entries for the same callback, the lookup returns the tag of the newest one.
  EXPECT_EQ(x.FindSpecialProcImport(Hooks::Special), &three);

  ModuleAssembler m;
  // Bound by its upper-case name to the newest COPY registration, together with both of that
  // registration's extra pointers.
  m.AddHostProc("COPY", std::string("\x01\x00\x00\x00", 4));
  m.AddHostProc("", "class:TOBJECT|CREATE");
  ASSERT_TRUE(x.LoadData(m.Build())) << PSErrorToString(x.ExEx, x.ExParam);
  auto* copy = static_cast<TPSExternalProcRec*>(x.GetProcNo(0));
  EXPECT_EQ(copy->FProcPtr, &Hooks::New);
  EXPECT_EQ(copy->FExt1, &two);
  EXPECT_EQ(copy->FExt2, &three);
  // Newest first: "intf" does not apply, the nameless entry refuses, "class" binds.
  EXPECT_EQ(static_cast<TPSExternalProcRec*>(x.GetProcNo(1))->FExt1, &two);
  // lastTag 2 confirms that the class entry ran last, after the entry tagged 1 refused.
  EXPECT_EQ(lastTag, 2);

  x.ClearspecialProcImports();
  EXPECT_EQ(x.FindSpecialProcImport(Hooks::Special), nullptr);
  x.ClearFunctionList();
  EXPECT_EQ(x.RegisteredProcCount(), TPSExec().RegisteredProcCount());  // the built-ins only
  // The bindings already made stay with the loaded module.
  EXPECT_EQ(copy->FProcPtr, &Hooks::New);
  // With the registrations and special imports gone, the same module can no longer resolve its
  // imports.
  EXPECT_FALSE(x.LoadData(m.Build()));
  EXPECT_EQ(x.ExEx, erCannotImport);
}

// Callbacks registered for an attribute name run during load for each attribute with that name,
// and a false return aborts the load.
TEST(Loader, AttributeTypesSeeAttributesAndMayRefuse) {
  static std::vector<std::string> seen;
  static bool accept = true;
  struct Use {
    static bool Proc(TPSExec*, const tbtString& name, TPSRuntimeAttribute* a) {
      // Records the name and value count so the test can see which attributes were offered.
      seen.push_back(name + "/" + std::to_string(a->ValueCount()));
      return accept;
    }
  };
  ModuleAssembler m;
  const uint32_t u8 = m.AddType(btU8);
  m.AttachToType(u8, {"TAG", {{u8, bytes::U8(1)}, {u8, bytes::U8(2)}}});
  m.AttachToType(u8, {"OTHER", {}});
  TPSExec x;
  x.RegisterAttributeType(Use::Proc, "TAG");
  // Registering the same name twice makes both entries run, so TAG is seen twice; OTHER has no
  // callback and is never offered.
  x.RegisterAttributeType(Use::Proc, "TAG");
  ASSERT_TRUE(x.LoadData(m.Build()));
  EXPECT_EQ(seen, (std::vector<std::string>{"TAG/2", "TAG/2"}));

  accept = false;
  // Reset first, so the check below shows that the refusal itself set no error code.
  x.ExEx = ErNoError;
  EXPECT_FALSE(x.LoadData(m.Build()));
  EXPECT_EQ(x.ExEx, ErNoError);  // a refusal records no error of its own
  // A refused load also discards the tables it had built so far.
  EXPECT_EQ(x.GetTypeCount(), 0u);

  x.ClearFunctionList();  // also drops the attribute types
  // With no attribute types registered, nothing refuses any more.
  EXPECT_TRUE(x.LoadData(m.Build()));
}

// Every sample module loads, and in a module of 100 procedures the last one resolves by name to
// index 99.
TEST(Loader, SampleModulesLoad) {
  for (const std::string& s : SampleModules()) {
    Exec x;
    EXPECT_TRUE(x.LoadData(s)) << PSErrorToString(x.ExEx, x.ExParam);
  }
  Exec x;
  ASSERT_TRUE(x.LoadData(ManyProcsModule(100)));
  EXPECT_EQ(x.GetProc("proc99"), 99u);
}

// Before any load, a fresh executor already has its built-in type records, no module, no main
// procedure and no stack base.
TEST(Executor, OwnTypeRecords) {
  TPSExec x;
  EXPECT_EQ(x.ReturnAddressType()->RealSize(), sizeof(TBTReturnAddress));
  // 16 bytes, the same size btVariant has in the Values tests.
  EXPECT_EQ(x.VariantType()->RealSize(), 16u);
  EXPECT_EQ(x.VariantArrayType()->ArrayType(), x.VariantType());
  EXPECT_EQ(x.FStatus, isNotLoaded);
  EXPECT_EQ(x.MainProcNo(), InvalidVal);
  EXPECT_EQ(x.FCurrStackBase, InvalidVal);
}

// Cleanup empties the stack and resets every global to its initial value (empty string, zero)
// while the module stays loaded. Stop on a paused executor returns it to loaded and clears the
// stack.
TEST(Executor, CleanupReinitialisesGlobalsAndStopClearsPausedStacks) {
  ModuleAssembler m;
  const uint32_t str = m.AddType(btString);
  m.AddVar(str);
  m.AddVar(m.AddType(btS32));
  TPSExec x;
  ASSERT_TRUE(x.LoadData(m.Build()));
  bool ok;
  PSSetAnsiString(TPSStack::ItemValue(x.GetVarNo(0)), x.GetTypeNo(str), ok, "value");
  PSSetInt(TPSStack::ItemValue(x.GetVarNo(1)), x.GetTypeNo(1), ok, 9);
  // A string item left on the stack, which Cleanup must finalise and remove.
  x.FStack.PushType(x.GetTypeNo(str));
  x.Cleanup();
  EXPECT_EQ(x.FStack.Count(), 0u);
  EXPECT_EQ(PSGetAnsiString(TPSStack::ItemValue(x.GetVarNo(0)), x.GetTypeNo(str)), "");
  EXPECT_EQ(PSGetInt(TPSStack::ItemValue(x.GetVarNo(1)), x.GetTypeNo(1)), 0);

  x.FStack.PushType(x.GetTypeNo(str));
  // The paused status is forced directly, without running code, so that Stop is tested alone.
  x.FStatus = isPaused;
  x.Stop();
  EXPECT_EQ(x.FStatus, isLoaded);
  EXPECT_EQ(x.FStack.Count(), 0u);
}

}  // namespace
