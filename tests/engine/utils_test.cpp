/*
 * Checks the list and text helpers: TPSList's growth and compaction as seen through Capacity and
 * its handling of bad indexes, TPSStringList's copying, and the hash, case, word-splitting and
 * number conversion helpers, mostly against exact values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "uPSUtils.h"

namespace {

// Turns a small integer into a distinct pointer for list contents; the pointers are never
// dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(TPSList, GrowsBy32AndCompactsOnClear) {
  TPSList l;
  EXPECT_EQ(l.Capacity(), 16);
  for (uintptr_t i = 0; i < 16; ++i) l.Add(P(i + 1));
  EXPECT_EQ(l.Capacity(), 16);
  // Add returns the new item's index. The 17th Add finds all 16 slots used and grows capacity by
  // 32 to 48.
  EXPECT_EQ(l.Add(P(17)), 16u);
  EXPECT_EQ(l.Capacity(), 48);
  l.Clear();
  EXPECT_EQ(l.Count(), 0u);
  EXPECT_EQ(l.Capacity(), 64);
}

TEST(TPSList, CompactsAfter512Modifications) {
  TPSList l;
  for (uintptr_t i = 0; i < 500; ++i) l.Add(P(i + 1));
  for (int i = 0; i < 12; ++i) l.DeleteLast();  // 512 modifications: not yet
  // 500 adds grow 16 by 32 sixteen times, reaching 528, and the deletes alone leave that capacity
  // in place.
  EXPECT_EQ(l.Capacity(), 528);
  l.DeleteLast();  // the 513th compacts: 487 rounded up to 32
  EXPECT_EQ(l.Count(), 487u);
  EXPECT_EQ(l.Capacity(), 512);
  // Compaction keeps order: the last remaining item is still the 487th added.
  EXPECT_EQ(l.GetItem(486), P(487));
}

TEST(TPSList, AddBlockGrowsByRoundedCount) {
  TPSList l;
  std::vector<void*> items(40, P(7));
  // AddBlock grows once by the count rounded up to 32: 40 becomes 64 on top of the initial 16.
  l.AddBlock(items.data(), 40);
  EXPECT_EQ(l.Capacity(), 16 + 64);
  EXPECT_EQ(l.Count(), 40u);
  EXPECT_EQ(l.GetItem(39), P(7));
}

// Bad indexes on Delete, DeleteLast, SetItem and GetItem change nothing, and GetItem gives
// nullptr. The all-ones index checks that -1 wrapped to unsigned is rejected too.
TEST(TPSList, BadIndexesAreHarmless) {
  TPSList l;
  l.Delete(0);
  l.DeleteLast();
  l.SetItem(0, P(1));
  EXPECT_EQ(l.Count(), 0u);
  l.Add(P(1));
  l.Add(P(2));
  l.Add(P(1));
  EXPECT_EQ(l.GetItem(3), nullptr);
  EXPECT_EQ(l.GetItem(static_cast<uint32_t>(-1)), nullptr);
  l.SetItem(3, P(9));
  l.Delete(3);
  EXPECT_EQ(l.Count(), 3u);
  // With P(1) at 0 and 2, IndexOf answers 2, the last match, while Remove below takes the first.
  EXPECT_EQ(l.IndexOf(P(1)), 2);
  EXPECT_EQ(l.IndexOf(P(5)), -1);
  l.Remove(P(1));  // the first one
  ASSERT_EQ(l.Count(), 2u);
  EXPECT_EQ(l.GetItem(0), P(2));
  EXPECT_EQ(l.GetItem(1), P(1));
}

TEST(TPSStringList, OwnsCopiesAndIgnoresBadIndexes) {
  TPSStringList s;
  std::string a = "one";
  s.Add(a);
  // Add stored a copy, so changing a leaves item 0 as "one".
  a = "changed";
  s.Add("two");
  EXPECT_EQ(s.GetItem(0), "one");
  EXPECT_EQ(s.GetItem(2), "");
  s.SetItem(2, "x");
  s.SetItem(1, "deux");
  EXPECT_EQ(s.GetItem(1), "deux");
  s.Delete(5);
  s.Delete(0);
  ASSERT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.GetItem(0), "deux");
  s.Clear();
  EXPECT_EQ(s.Count(), 0u);
}

TEST(Helpers, HashAndCase) {
  // Exact values pin the hash so any change to it is caught.
  EXPECT_EQ(MakeHash("abc"), 1601891u);
  EXPECT_EQ(MakeHash(""), 0u);
  // Only ASCII letters change case; bytes of 128 and more pass through unchanged.
  EXPECT_EQ(FastUpperCase("aZ_9\xe9z"), "AZ_9\xe9Z");
  EXPECT_EQ(FastLowerCase("AbC\xc9"), "abc\xc9");
}

TEST(Helpers, WordSplitting) {
  std::string s = "one two three";
  // GRFW cuts the first word and its blank from s; GRLW cuts the last. A single word leaves s
  // empty.
  EXPECT_EQ(GRFW(s), "one");
  EXPECT_EQ(s, "two three");
  EXPECT_EQ(GRLW(s), "three");
  EXPECT_EQ(s, "two");
  EXPECT_EQ(GRFW(s), "two");
  EXPECT_EQ(s, "");
  std::string t = "last";
  EXPECT_EQ(GRLW(t), "last");
  EXPECT_EQ(t, "");
}

TEST(Helpers, IntegerText) {
  struct Case { const char* text; int32_t def; int32_t want; };
  // The default is returned for any text that is not entirely a number: trailing letters or
  // blanks, a bare sign or $, or a value beyond 32 bits. Leading blanks, a sign, and the $, x and
  // 0X hex prefixes are accepted.
  const Case cases[] = {
      {"abc", -1, -1}, {" 42", 7, 42}, {"42x", 7, 7}, {"-17", 0, -17}, {"+5", 0, 5},
      {"$ff", 0, 255}, {"x10", 0, 16}, {"0X1f", 0, 31}, {"-$10", 0, -16},
      {"2147483647", 0, 2147483647}, {"-2147483648", 0, INT32_MIN}, {"2147483648", 3, 3},
      {"", 9, 9}, {"-", 9, 9}, {"$", 9, 9}, {"4 ", 9, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, c.def), c.want) << c.text;
  EXPECT_EQ(StrToInt("abc"), -1);
  EXPECT_EQ(IntToStr(-12), "-12");
}

TEST(Helpers, RealText) {
  // Reals are written with twelve decimals.
  EXPECT_EQ(FloatToStr(1.5L), "1.500000000000");
  EXPECT_EQ(FloatToStr(-0.25L), "-0.250000000000");
  EXPECT_EQ(StrToFloat("3.25"), 3.25L);
  EXPECT_EQ(StrToFloat("1."), 1.0L);
  EXPECT_EQ(StrToFloat("-2e3"), -2000.0L);
  // Bad text throws EPSConvertError rather than giving a default; a trailing point as in "1." is
  // accepted.
  for (const char* bad : {"", "abc", "1e", "1.5x", ".", "--1"})
    EXPECT_THROW(StrToFloat(bad), EPSConvertError) << bad;
}

}  // namespace
