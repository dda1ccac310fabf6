// drift run's "now playing" line: its text for tags, names, times and terminal widths.
#include <gtest/gtest.h>

#include "ConsoleNowPlaying.h"

namespace {

TEST(ConsoleNowPlaying, LineShowsTitleArtistAndTimesWithinTheWidth) {
  struct Case {
    std::u16string file;
    TTrackTags tags;
    int64_t position, duration;
    int columns;
    std::string line;
  } cases[] = {
      {u"/m/a.mp3", {u"Titre", u"Artiste"}, 12345, 225000, 0, "Titre – Artiste  0:12 / 3:45"},
      {u"/m/a.mp3", {u"", u""}, 0, -1, 0, "a.mp3  0:00 / -:--"},
      {u"/m/a.mp3", {u"", u"Artiste"}, 3725000, 7200000, 0, "a.mp3 – Artiste  1:02:05 / 2:00:00"},
      // Control characters would move the cursor.
      {u"/m/a.mp3", {u"A\rB\x1b[2J", u""}, 0, 1000, 0, "A B [2J  0:00 / 0:01"},
      // One column short of the width; the names give way to the times.
      {u"/m/a.mp3", {u"Un titre bien long", u"X"}, 0, 1000, 20, "Un tit  0:00 / 0:01"},
      {u"/m/a.mp3", {u"Titre", u""}, 0, 1000, 10, "  0:00 / "},
      // A character outside the BMP is never cut in half.
      {u"/m/a.mp3", {u"ab\U0001F3B5", u""}, 0, 1000, 17, "ab  0:00 / 0:01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TConsoleNowPlaying::Line(c.file, c.tags, c.position, c.duration, c.columns), c.line) << c.line;
}

}  // namespace
