// The host library's native functions, called directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "FakeHostUI.h"
#include "HostLibrary.h"
#include "ShellState.h"
#include "run_drift.h"

using namespace hostlib;
namespace fs = std::filesystem;

namespace {

// Converts back to UTF-8 so that expectations compare as byte strings and a failing case prints
// readable text.
std::string U8(const std::u16string& s) { return codepage::Utf16ToUtf8(s); }
std::u16string U16(const std::string& s) { return codepage::Utf8ToUtf16(s); }

// The native functions share globals (the file list, the current folder, the stop flag), so each
// test starts from a known state; without this, one test's leftovers would change the next test's
// results.
class HostLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fichiers.clear();
    pwd.clear();
    arret = false;
  }
  // Clears the list again so that later suites in the same process don't inherit files collected
  // here.
  void TearDown() override { fichiers.clear(); }
};

// The sequence for seed 0 is pinned, so any change to the generator's step, or to how a draw is
// brought into range, shows up here at once.
TEST_F(HostLibTest, GeneratorGivesTheSameSequenceForTheSameSeed) {
  RandSeed = 0;
  std::vector<int32_t> got;
  for (int i = 0; i < 10; ++i) got.push_back(myRandom(100));
  EXPECT_EQ(got, (std::vector<int32_t>{0, 3, 86, 20, 27, 67, 31, 16, 37, 42}));
  // Ranges 0 and 1 always give 0 and still move the state on; a negative range gives 0.
  RandSeed = 7;
  for (int n : {0, 1, -5}) EXPECT_EQ(myRandom(n), 0) << n;
  EXPECT_NE(RandSeed, 7u);
  // The largest seed must still yield a value strictly below the range.
  RandSeed = 0xFFFFFFFF;
  EXPECT_LT(myRandom(0x7FFFFFFF), 0x7FFFFFFF);
}

// The expected order for seed 42 fixes both how many draws are made and the order in which
// elements are exchanged.
TEST_F(HostLibTest, ShuffleExchangesInDrawOrder) {
  RandSeed = 42;
  shuffle();  // empty: nothing happens, nothing drawn
  // An empty list must not draw, which the unchanged seed shows.
  EXPECT_EQ(RandSeed, 42u);
  fichiers = {u"only"};
  shuffle();
  EXPECT_EQ(fichiers, std::vector<std::u16string>{u"only"});
  fichiers = {u"a", u"b", u"c", u"d", u"e", u"f"};
  RandSeed = 42;
  shuffle();
  EXPECT_EQ(fichiers, (std::vector<std::u16string>{u"e", u"c", u"f", u"b", u"d", u"a"}));
}

TEST_F(HostLibTest, FileListAccess) {
  fichiers = {u"x", u"y"};
  EXPECT_EQ(getFilesCount(), 2);
  EXPECT_EQ(getFile(1), u"y");
  // Index 2 equals the count, so the bound is checked against count, not count plus one; the
  // message carries the offending index.
  for (int32_t bad : {-1, 2, 1000}) {
    try {
      getFile(bad);
      ADD_FAILURE() << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  // The folder is stored as given, non-ASCII characters included.
  setPwd(u"/tmp/é");
  EXPECT_EQ(getPwd(), u"/tmp/é");
}

TEST_F(HostLibTest, DialogsGoThroughTheHostUI) {
  {
    // Having this object in scope is what routes the dialogs to it, and its queues answer in
    // order. Once a queue is used up, the dialog acts as cancelled, so the second input box
    // returns the default and the second folder request returns an empty string.
    FakeHostUI ui;
    ui.inputs = {u"typed"};
    ui.folders = {u"/music"};
    ui.boxAnswers = {hostui::IDNO};
    EXPECT_EQ(myInputBox(u"T", u"P", u"def"), u"typed");
    EXPECT_EQ(myInputBox(u"T", u"P", u"def"), u"def");  // cancelled
    EXPECT_EQ(getFolderPath(), u"/music");
    EXPECT_EQ(getFolderPath(), u"");
    // The log records the flags that were passed, as a single number.
    EXPECT_EQ(MessageBoxPS(u"Sure?", u"Q", hostui::MB_YESNO | hostui::MB_ICONQUESTION), hostui::IDNO);
    EXPECT_TRUE(MessageBeepPS(hostui::MB_ICONERROR));
    MyShowMessage(u"hello");
    fichiers = {u"a", u"b"};
    showFiles();
    EXPECT_EQ(ui.log, (std::vector<std::string>{"InputBox T: P [def]", "InputBox T: P [def]", "GetFolderPath",
                                                "GetFolderPath", "MessageBox Q: Sure? (36)", "MessageBeep 16",
                                                "ShowMessage hello", "ShowFiles a b"}));
  }
  // With no UI installed, every dialog behaves as if cancelled.
  EXPECT_EQ(myInputBox(u"T", u"P", u"def"), u"def");
  // The fake UI went out of scope at the closing brace above, so these calls reach no UI at all.
  EXPECT_EQ(getFolderPath(), u"");
  EXPECT_EQ(MessageBoxPS(u"x", u"y", hostui::MB_OKCANCEL), hostui::IDCANCEL);
  EXPECT_FALSE(MessageBeepPS(0));
}

// A NaN second argument to min or max returns the first argument, while a NaN first argument comes
// back as NaN, so the two argument orders are not symmetric. Zero to the power zero gives 1, and
// zero to a negative power gives infinity.
TEST_F(HostLibTest, MathFunctions) {
  const double nan = std::nan("");
  struct Case {
    double got, want;
  } cases[] = {
      {minPS(1, 1), 1},      {maxPS(1, 1), 1},       {minPS(3, 2), 2},         {maxPS(3, 2), 3},
      {minPS(-1, 5), -1},    {maxPS(-1, 5), 5},      {minPS(4, nan), 4},       {maxPS(4, nan), 4},
      {powerPS(2, 10), 1024}, {powerPS(9, 0.5), 3},  {powerPS(0, 0), 1},       {sqrPS(-3), 9},
      {arcsinPS(1), M_PI / 2}, {arccosPS(1), 0},     {arctanPS(1), M_PI / 4},  {arctan2PS(1, 0), M_PI / 2},
      {arctan2PS(0, -1), M_PI}, {arctan2PS(-1, -1), -3 * M_PI / 4},
  };
  // The streamed index names the failing entry in the table.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_DOUBLE_EQ(cases[i].got, cases[i].want) << i;
  EXPECT_TRUE(std::isnan(minPS(nan, 4)));
  EXPECT_TRUE(std::isnan(maxPS(nan, 4)));
  EXPECT_TRUE(std::isnan(arcsinPS(2)));
  EXPECT_TRUE(std::isnan(arccosPS(-2)));
  EXPECT_TRUE(std::isinf(powerPS(0, -1)));
}

// CopyPS counts from 1. A start below 1 is treated as 1 (start -9, count 2 gives "ab"); a count
// past the end is cut short; a start past the end or a count of zero or less gives "". Start and
// count both at the 32-bit maximum must not wrap around into a non-empty result. The trim
// functions remove spaces and control characters such as \x01, but keep a no-break space. Reversal
// keeps a surrogate pair in its order. Replacement is case-sensitive and works left to right
// without overlap ("aaa" with "aa" gives "ba"), and an empty pattern changes nothing.
TEST_F(HostLibTest, SubstringFunctions) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {CopyPS(u"abcdef", 2, 3), u"bcd"},  {CopyPS(u"abcdef", 0, 2), u"ab"},   {CopyPS(u"abcdef", -9, 2), u"ab"},
      {CopyPS(u"abcdef", 5, 99), u"ef"},  {CopyPS(u"abcdef", 7, 1), u""},     {CopyPS(u"abcdef", 2, 0), u""},
      {CopyPS(u"abcdef", 2, -1), u""},    {CopyPS(u"abc", 0x7FFFFFFF, 0x7FFFFFFF), u""},
      {CopyPS(u"abc", 1, 0x7FFFFFFF), u"abc"},
      {MidStrPS(u"abcdef", 2, 3), u"bcd"}, {LeftStrPS(u"abc", 2), u"ab"},     {LeftStrPS(u"abc", 9), u"abc"},
      {LeftStrPS(u"abc", 0), u""},        {LeftStrPS(u"abc", -1), u""},       {RightStrPS(u"abc", 2), u"bc"},
      {RightStrPS(u"abc", 9), u"abc"},    {RightStrPS(u"abc", -2), u""},
      {TrimPS(u" \t\r\n x y \x01"), u"x y"}, {TrimLeftPS(u"  x "), u"x "},   {TrimRightPS(u"  x "), u"  x"},
      {TrimPS(u"   "), u""},              {TrimPS(u"\u00A0x\u00A0"), u"\u00A0x\u00A0"},
      {ReverseStringPS(u"abc"), u"cba"},  {ReverseStringPS(u"a\U0001F600b"), u"b\U0001F600a"},
      {DupeStringPS(u"ab", 3), u"ababab"}, {DupeStringPS(u"ab", 0), u""},     {DupeStringPS(u"ab", -4), u""},
      {IfThenStrPS(true, u"y", u"n"), u"y"}, {IfThenStrPS(false, u"y", u"n"), u"n"},
      {AnsiReplaceStrPS(u"aaa", u"aa", u"b"), u"ba"}, {AnsiReplaceStrPS(u"a.b.c", u".", u"::"), u"a::b::c"},
      {AnsiReplaceStrPS(u"Abc", u"a", u"x"), u"Abc"}, {AnsiReplaceStrPS(u"abc", u"", u"x"), u"abc"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(U8(cases[i].got), U8(cases[i].want)) << i;
  // A repeat count whose result cannot be allocated raises length_error rather than returning a
  // short string.
  EXPECT_THROW(DupeStringPS(u"abcdefgh", 0x7FFFFFFF), std::length_error);
}

// PosPS returns a 1-based position, or 0 when the text is absent, when the needle is empty, or
// when only the case differs. The contains test answers 0 for an empty needle, while the starts
// test answers 1 for an empty prefix. CompareStrPS compares code units, so "a" sorts after "B",
// and a prefix sorts before the longer string. AnsiCompareText ignores case, accented letters
// included.
TEST_F(HostLibTest, SearchAndCompareFunctions) {
  struct Case {
    int64_t got, want;
  } cases[] = {
      {PosPS(u"cd", u"abcdcd"), 3},  {PosPS(u"x", u"abc"), 0},     {PosPS(u"", u"abc"), 0},
      {PosPS(u"a", u""), 0},         {PosPS(u"A", u"abc"), 0},
      {AnsiContainsTextPS(u"Hello World", u"WORLD"), 1}, {AnsiContainsTextPS(u"Ärger", u"äR"), 1},
      {AnsiContainsTextPS(u"abc", u"d"), 0},  {AnsiContainsTextPS(u"abc", u""), 0},
      {StartsTextPS(u"HE", u"hello"), 1},     {StartsTextPS(u"", u"hello"), 1},  {StartsTextPS(u"hello!", u"hello"), 0},
      {AnsiStartsTextPS(u"éc", u"École"), 1}, {EndsTextPS(u"LO", u"hello"), 1},  {AnsiEndsTextPS(u"x", u"hello"), 0},
      {AnsiStartsStrPS(u"He", u"Hello"), 1},  {AnsiStartsStrPS(u"he", u"Hello"), 0},
      {AnsiEndsStrPS(u"lo", u"Hello"), 1},    {AnsiEndsStrPS(u"LO", u"Hello"), 0}, {AnsiEndsStrPS(u"xHello", u"Hello"), 0},
      {AnsiCompareTextPS(u"abc", u"ABC"), 0}, {AnsiCompareTextPS(u"abc", u"abd") < 0, 1},
      {AnsiCompareTextPS(u"B", u"a") > 0, 1}, {AnsiCompareTextPS(u"é", u"É"), 0},
      {CompareStrPS(u"abc", u"abc"), 0},      {CompareStrPS(u"a", u"b") < 0, 1},  {CompareStrPS(u"a", u"B") > 0, 1},
      {CompareStrPS(u"ab", u"a") > 0, 1},     {CompareStrPS(u"", u"a") < 0, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

// The plain variants change only ASCII letters (À and é stay as they are). The Ansi variants also
// map accented and Greek letters, and leave characters with no case untouched.
TEST_F(HostLibTest, CaseFunctions) {
  EXPECT_EQ(U8(LowerCasePS(u"ÀBC déF")), "Àbc déf");
  EXPECT_EQ(U8(UpperCasePS(u"àbc déF")), "àBC DéF");
  EXPECT_EQ(U8(AnsiLowerCasePS(u"ÀBC ÉΣ")), "àbc éσ");
  EXPECT_EQ(U8(AnsiUpperCasePS(u"àbc éσ\U0001F600")), "ÀBC ÉΣ\xF0\x9F\x98\x80");
}

// A mask must match the whole name ("song.mp3x" fails) and ignores case, brackets included. "*"
// matches an empty name, and "*.*" also matches a name with no dot. "!" negates a set, a "]"
// placed first or a "-" placed last is literal, and "?" takes one UTF-16 unit, which é is.
TEST_F(HostLibTest, MaskMatcher) {
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool want;
  } cases[] = {
      {u"song.mp3", u"*.mp3", true},  {u"SONG.MP3", u"*.mp3", true},   {u"song.mp3x", u"*.mp3", false},
      {u"a.mp3.wav", u"*.mp3", false}, {u"abc", u"a?c", true},          {u"ac", u"a?c", false},
      {u"abc", u"*", true},            {u"", u"*", true},               {u"noext", u"*.*", true},
      {u"b1", u"[abc]1", true},        {u"d1", u"[abc]1", false},       {u"B1", u"[abc]1", true},
      {u"q", u"[a-z]", true},          {u"Q", u"[a-z]", true},          {u"5", u"[a-z]", false},
      {u"5", u"[!a-z]", true},         {u"x", u"[!a-z]", false},        {u"track07.mp3", u"track[0-9][0-9].*", true},
      {u"aXbXc", u"*X*X*", true},      {u"aXb", u"*X*X*", false},       {u"été.mp3", u"?té.mp3", true},
      {u"]", u"[]]", true},            {u"-", u"[a-]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.want) << U8(c.name) << " " << U8(c.mask);
  // An unclosed set is rejected with invalid_argument instead of being read as literal text.
  for (const char16_t* bad : {u"[abc", u"*.[mp3", u"[!"}) EXPECT_THROW(MatchesMask(u"a", bad), std::invalid_argument);
}

// A tree with a known layout; entry order inside a folder is the file system's, so the tests
// compare orders only where they are fixed (a folder before its contents, depth first).
class ListFilesTest : public HostLibTest {
 protected:
  // A folder named sub.mp3 lets the mask apply to folders as well as files. c.MP3 checks case, and
  // e.wav sits in a folder that no "*.mp3" mask matches.
  void SetUp() override {
    HostLibTest::SetUp();
    root = dir.path();
    Touch("a.mp3");
    Touch("b.txt");
    fs::create_directories(root + "/sub.mp3/deep");
    Touch("sub.mp3/c.MP3");
    Touch("sub.mp3/deep/d.mp3");
    fs::create_directories(root + "/other");
    Touch("other/e.wav");
  }
  // The temporary stream is closed at the end of the statement, so the one-byte file exists before
  // any listing runs.
  void Touch(const std::string& rel) { std::ofstream(root + "/" + rel) << "x"; }
  std::vector<std::string> List(bool rec, bool dirs, bool files, const std::string& mask) {
    std::vector<std::string> out;
    // The root prefix is cut off and the results sorted, because the order inside a folder is
    // whatever the file system gives.
    for (const auto& f : CollectFiles(rec, dirs, files, U16(root), U16(mask))) out.push_back(U8(f).substr(root.size()));
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
  std::string root;
};

// The flags are recursive, folders, files, then the mask. Recursion descends into "other" even
// though its name fails "*.mp3". With folders and files both included, the mask filters nothing,
// and even "[bad" returns every entry. With recursion alone and no kind included, nothing comes
// back.
TEST_F(ListFilesTest, EveryFlagCombination) {
  using V = std::vector<std::string>;
  EXPECT_EQ(List(false, false, true, "*.mp3"), V({"/a.mp3"}));
  EXPECT_EQ(List(true, false, true, "*.mp3"), V({"/a.mp3", "/sub.mp3/c.MP3", "/sub.mp3/deep/d.mp3"}));
  EXPECT_EQ(List(false, true, false, "*.mp3"), V({"/sub.mp3"}));
  EXPECT_EQ(List(true, true, false, "*"), V({"/other", "/sub.mp3", "/sub.mp3/deep"}));
  EXPECT_EQ(List(false, true, true, "nothing"), V({"/a.mp3", "/b.txt", "/other", "/sub.mp3"}));
  EXPECT_EQ(List(true, true, true, "[bad"),
            V({"/a.mp3", "/b.txt", "/other", "/other/e.wav", "/sub.mp3", "/sub.mp3/c.MP3", "/sub.mp3/deep",
               "/sub.mp3/deep/d.mp3"}));
  EXPECT_EQ(List(true, false, false, "*"), V());
}

TEST_F(ListFilesTest, DepthFirstWithFoldersBeforeTheirContents) {
  // The root is given with a trailing separator on purpose.
  const auto got = CollectFiles(true, true, true, U16(root + "/"), u"*");
  std::vector<std::string> rel;
  for (const auto& f : got) rel.push_back(U8(f).substr(root.size()));
  // A missing entry gives its position as the count, which makes the order checks fail.
  auto at = [&](const std::string& s) { return std::find(rel.begin(), rel.end(), s) - rel.begin(); };
  ASSERT_EQ(rel.size(), 8u);
  // "path/" is joined without a doubled separator.
  for (const auto& r : rel) EXPECT_EQ(r.find("//"), std::string::npos) << r;
  EXPECT_LT(at("/sub.mp3"), at("/sub.mp3/c.MP3"));
  // "deep" holds only d.mp3, so depth-first order puts that file directly after it.
  EXPECT_EQ(at("/sub.mp3/deep") + 1, at("/sub.mp3/deep/d.mp3"));
  // A folder's whole subtree follows it directly.
  const auto sub = at("/sub.mp3");
  // The sub.mp3 subtree has exactly three entries, so any top-level entry slipped inside it would
  // push one of them more than 3 places away.
  for (const char* inside : {"/sub.mp3/c.MP3", "/sub.mp3/deep", "/sub.mp3/deep/d.mp3"}) EXPECT_LE(at(inside) - sub, 3);
}

TEST_F(ListFilesTest, AddsReplacesAndReportsBadInput) {
  FakeHostUI ui;
  // The final false replaces the list; true appends to it.
  listFiles(false, false, true, U16(root), u"*.mp3", false);
  EXPECT_EQ(fichiers, std::vector<std::u16string>{U16(root + "/a.mp3")});
  listFiles(false, false, true, U16(root), u"*.txt", true);
  EXPECT_EQ(fichiers, (std::vector<std::u16string>{U16(root + "/a.mp3"), U16(root + "/b.txt")}));
  // Errors leave the list as it was and show one box each.
  const auto before = fichiers;
  // The five bad inputs are an empty path, a missing folder, a file used as the root, an unclosed
  // mask (which matters here because only files are included), and a path with an embedded NUL.
  listFiles(true, false, true, u"", u"*.mp3", false);
  listFiles(true, false, true, U16(root + "/missing"), u"*.mp3", false);
  listFiles(true, false, true, U16(root + "/a.mp3"), u"*.mp3", false);
  listFiles(true, false, true, U16(root), u"[mp3", false);
  listFiles(true, false, true, U16(root) + u'\0' + u"/other", u"*", false);  // not just the text before the NUL
  EXPECT_EQ(fichiers, before);
  EXPECT_EQ(ui.log, std::vector<std::string>(5, "ShowError Incorrect path or search mask"));
  // Both include flags false: nothing collected, the list emptied unless adding.
  listFiles(false, false, false, U16(root), u"*", true);
  EXPECT_EQ(fichiers, before);
  listFiles(false, false, false, U16(root), u"*", false);
  EXPECT_TRUE(fichiers.empty());
}

// A long walk handles pending events as it goes (the window answers), and a stop request seen
// there ends it: the list stays as it was, with no error box.
TEST_F(ListFilesTest, ALongWalkPumpsEventsAndEndsOnStop) {
  // 300 extra files make the walk long enough to pump events at least once; 301 counts them plus
  // a.mp3.
  for (int i = 0; i < 300; ++i) Touch("song" + std::to_string(i) + ".mp3");
  FakeHostUI ui;
  listFiles(false, false, true, U16(root), u"*.mp3", false);
  EXPECT_EQ(fichiers.size(), 301u);
  EXPECT_GE(ui.pumps, 1);
  // The stop is requested from inside the second walk's pump, so that walk ends early and never
  // replaces the list.
  ui.onPump = [](int) { RequestStop(); };
  listFiles(true, false, true, U16(root), u"*.txt", false);
  EXPECT_TRUE(arret);
  EXPECT_EQ(fichiers.size(), 301u);
  EXPECT_TRUE(ui.log.empty());
}

// Odd names are listed; a FIFO named like a song is not a file to play (opening it waits for a
// writer); a link loop ends.
TEST_F(ListFilesTest, OddNamesFifosAndLinkLoops) {
  // Apostrophes, quotes and brackets in a name must be listed as plain characters; the brackets
  // are never read as mask syntax.
  const std::string odd = "l'été \"x\" [1].mp3";
  Touch(odd);
  // The FIFO matches "*.mp3" but must be left out.
  ASSERT_EQ(mkfifo((root + "/sub.mp3/pipe.mp3").c_str(), 0600), 0);
  // The link points back at the root; nothing reached through it may appear, and the walk must
  // end.
  fs::create_directory_symlink(root, root + "/sub.mp3/loop");
  const auto got = CollectFiles(true, false, true, U16(root), u"*.mp3");
  std::vector<std::string> rel;
  for (const auto& f : got) rel.push_back(U8(f).substr(root.size()));
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"/a.mp3", "/l'été \"x\" [1].mp3", "/sub.mp3/c.MP3", "/sub.mp3/deep/d.mp3"}));
}

}  // namespace
