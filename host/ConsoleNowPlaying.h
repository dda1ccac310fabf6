// drift run's "now playing" line: while `play` runs, one line on a terminal that rewrites
// itself: "Title – Artist  0:12 / 3:45" (the file name when it has no title tag), cleared when
// the file ends. Created only when standard error is a terminal, so output that goes to a file
// or a pipe stays as it is.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "MediaPlayer.h"

class TConsoleNowPlaying : public TPlaybackWatcher {
 public:
  // Writes to `out`; `columns` tells the terminal's width (0 or none: unknown), so that the line
  // never wraps (a wrapped line cannot be rewritten in place). Watches `play` while alive.
  explicit TConsoleNowPlaying(std::ostream& out, std::function<int()> columns = nullptr);
  ~TConsoleNowPlaying() override;
  TConsoleNowPlaying(const TConsoleNowPlaying&) = delete;
  TConsoleNowPlaying& operator=(const TConsoleNowPlaying&) = delete;

  void Started(TMediaPlayer& player, const std::u16string& file) override;
  void Playing(TMediaPlayer& player) override;
  void Ended(TMediaPlayer& player) override;

  // The line's text (UTF-8) for a file, its tags, position and length, at most `columns`
  // characters wide when columns > 0 (the title and artist are cut, the times kept).
  static std::string Line(const std::u16string& file, const TTrackTags& tags, int64_t positionMs, int64_t durationMs,
                          int columns);

  // The width of the terminal behind `fd`; 0 when unknown.
  static int TerminalColumns(int fd);

 private:
  void Show(TMediaPlayer& player);

  std::ostream& FOut;
  std::function<int()> FColumns;
  std::u16string FFile;
  bool FShown = false;
};
