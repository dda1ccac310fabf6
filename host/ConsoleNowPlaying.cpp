#include "ConsoleNowPlaying.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "codepage.h"

namespace {

// Back to the line's start and erase it.
constexpr const char* kClearLine = "\r\x1b[K";

std::u16string FileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TConsoleNowPlaying::TConsoleNowPlaying(std::ostream& out, std::function<int()> columns)
    : FOut(out), FColumns(std::move(columns)) {
  AddPlaybackWatcher(this);
}

TConsoleNowPlaying::~TConsoleNowPlaying() {
  RemovePlaybackWatcher(this);
  if (FShown) FOut << kClearLine << std::flush;
}

int TConsoleNowPlaying::TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string TConsoleNowPlaying::Line(const std::u16string& file, const TTrackTags& tags, int64_t positionMs,
                                     int64_t durationMs, int columns) {
  std::u16string what = tags.title.empty() ? FileName(file) : tags.title;
  if (!tags.artist.empty()) what += u" – " + tags.artist;
  // Control characters in a tag or a name would move the cursor: shown as spaces.
  for (char16_t& c : what)
    if (c < 0x20 || c == 0x7F) c = u' ';
  const std::u16string times =
      codepage::Utf8ToUtf16("  " + FormatPlayTime(positionMs) + " / " + FormatPlayTime(durationMs));
  if (columns > 0) {
    // One column short of the width: a terminal that wraps at the last column would move on.
    const size_t room = static_cast<size_t>(columns - 1);
    const size_t keep = room > times.size() ? room - times.size() : 0;
    if (what.size() > keep) {
      what.resize(keep);
      // Never half of a surrogate pair.
      if (!what.empty() && what.back() >= 0xD800 && what.back() <= 0xDBFF) what.pop_back();
    }
  }
  std::u16string line = what + times;
  if (columns > 0 && line.size() > static_cast<size_t>(columns - 1)) line.resize(static_cast<size_t>(columns - 1));
  return codepage::Utf16ToUtf8(line);
}

void TConsoleNowPlaying::Show(TMediaPlayer& player) {
  const int columns = FColumns ? FColumns() : 0;
  FOut << kClearLine << Line(FFile, player.Tags(), player.PositionMs(), player.DurationMs(), columns) << std::flush;
  FShown = true;
}

void TConsoleNowPlaying::Started(TMediaPlayer& player, const std::u16string& file) {
  FFile = file;
  Show(player);
}

void TConsoleNowPlaying::Playing(TMediaPlayer& player) { Show(player); }

void TConsoleNowPlaying::Ended(TMediaPlayer&) {
  if (FShown) FOut << kClearLine << std::flush;
  FShown = false;
}
