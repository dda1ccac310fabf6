/*
 * Implements the functions a script can call: random draws, the shared file list `fichiers`,
 * playback of one file at a time, folder listing by mask, string and math helpers, and message
 * boxes. Long operations (`play` and the folder walk) poll the host UI's `ProcessMessages` and
 * check `arret`, so a stop request ends them early. Playback reports to the watchers in
 * `gWatchers`: `Started` after a successful open, `Playing` after each poll, and `Ended` on every
 * exit after that. `ForEachHostFunction` pairs each native with its Pascal header. The compiler
 * receives the headers, the script binds the natives, and `HostFunctionHeaders` caches the list,
 * all in that one order.
 */
#include "HostLibrary.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <langinfo.h>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "HostUI.h"
#include "MediaPlayer.h"
#include "ShellState.h"
#include "codepage.h"
#include "uPSCompiler.h"
#include "uPSComponent.h"

namespace fs = std::filesystem;

namespace {

// Null until `SetMediaPlayer` is called; while it is null, `play` throws "No media player
// available".
TMediaPlayer* gMediaPlayer = nullptr;
// Watchers in the order they were added; `AddPlaybackWatcher` keeps out duplicates and null.
std::vector<TPlaybackWatcher*> gWatchers;

// Tells every watcher (a copy of the list: one may remove itself while it is told).
template <typename Call>
void TellWatchers(Call call) {
  // Iterates over a copy so that a watcher removing itself does not disturb the loop. The `find`
  // skips any watcher that an earlier one removed during the same round.
  const std::vector<TPlaybackWatcher*> watchers = gWatchers;
  for (TPlaybackWatcher* w : watchers)
    if (std::find(gWatchers.begin(), gWatchers.end(), w) != gWatchers.end()) call(*w);
}

// How often playback looks at the player and the stop flag.
constexpr uint32_t kPlayPollMs = 500;
// Longest text the string helpers build (UTF-16 code units); longer results are refused with
// an error instead of exhausting memory.
constexpr size_t kMaxText = size_t{1} << 28;

// --- case mapping by the user's locale -------------------------------------------------

// The locale used for letter case and collation: the user's when it is a UTF-8 one, else
// C.UTF-8 (which still maps every letter), else the C locale (ASCII only).
locale_t UserLocale() {
  // Built once, on first use, and never freed.
  static locale_t loc = [] {
    // The empty name takes the locale from the environment.
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (l) {
      const char* cs = nl_langinfo_l(CODESET, l);
      // Only a UTF-8 codeset is kept; a locale with any other codeset is freed and replaced.
      if (cs && std::string(cs) == "UTF-8") return l;
      freelocale(l);
    }
    l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // If even "C" fails, `loc` is null: `MapCase` then leaves characters unchanged and
    // `CompareIgnoringCase` falls back to plain code-point order.
    if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Decodes UTF-16 into code points (a lone surrogate stays as it is).
std::u32string ToCodePoints(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    // A high unit followed by a low unit makes one code point; e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Inverse of `ToCodePoints`: values below 0x10000, lone surrogates included, go back as single
// units, so a round trip returns the same text.
std::u16string FromCodePoints(std::u32string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string MapCase(std::u16string_view s, bool upper) {
  locale_t loc = UserLocale();
  std::u32string cps = ToCodePoints(s);
  for (char32_t& c : cps) {
    // Lone surrogates are not characters and are left unmapped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const wint_t w = static_cast<wint_t>(c);
    const wint_t m = loc ? (upper ? towupper_l(w, loc) : towlower_l(w, loc)) : w;
    // A mapping that would change the length in UTF-16 is left out.
    if ((m >= 0x10000) == (c >= 0x10000)) c = static_cast<char32_t>(m);
  }
  // A mapping whose result would need a different number of UTF-16 units is skipped, so the result
  // always has the same length in units as `s`.
  return FromCodePoints(cps);
}

std::u16string Lower(std::u16string_view s) { return MapCase(s, false); }

// Ordering of two texts ignoring case, by the user's locale: -1, 0 or 1.
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // Both sides are lowered first, so the collation only ever sees case-folded text.
  const std::u32string la = ToCodePoints(Lower(a)), lb = ToCodePoints(Lower(b));
  const std::wstring wa(la.begin(), la.end()), wb(lb.begin(), lb.end());
  locale_t loc = UserLocale();
  // Without any locale, the order is plain code-point order.
  const int r = loc ? wcscoll_l(wa.c_str(), wb.c_str(), loc) : wa.compare(wb);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Changes only A–Z and a–z, which differ by 32; every other unit is copied as it is.
std::u16string AsciiCase(std::u16string_view s, bool upper) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return out;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Throws `length_error` ("Out of memory") above `kMaxText`, 2^28 units.
void CheckSize(size_t n) {
  if (n > kMaxText) throw std::length_error("Out of memory");
}

// --- file listing ------------------------------------------------------------------------

// File names are bytes; the code page keeps any that are not UTF-8 (see codepage.h).
std::u16string FromPath(const std::string& s) { return codepage::AnsiToUtf16(s); }

// Declared ahead because `Walker::Matches` calls it before its definition.
bool MatchFrom(std::u16string_view name, size_t n, std::u16string_view mask, size_t m);

// State of one listing. `CollectFiles` fills the first fields by aggregate order: `recursive`,
// `includeDirs`, `includeFiles`, `mask`, `applyMask`, `out`, `seen`.
struct Walker {
  bool recursive, includeDirs, includeFiles;
  std::u16string mask;
  // False when both folders and files are wanted; the mask is then not applied at all.
  bool applyMask;
  std::vector<std::u16string> out;
  // Keyed by device and inode, so two paths reaching the same folder count as one.
  std::set<std::pair<dev_t, ino_t>> seen;  // folders entered, so a link loop ends

  // The mask was checked once before the walk.
  bool Matches(std::u16string_view name) const { return matchAll || MatchFrom(name, 0, mask, 0); }
  // Set by `CollectFiles` after construction, not by the aggregate.
  bool matchAll = false;

  // True only the first time a folder is met. `stat` follows links, so a link back to a folder
  // already entered returns false, and so does a folder `stat` cannot read.
  bool Enter(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    return seen.insert({st.st_dev, st.st_ino}).second;
  }

  // A walk through a large tree takes seconds: every 64 entries, when 50 ms have passed since
  // the last time, pending events are handled (the window answers, STOP is seen); a stop
  // request ends the walk.
  uint32_t sinceCheck = 0;
  // Starts at the clock's epoch, so the first 64-entry check always pumps events.
  std::chrono::steady_clock::time_point lastPump{};
  bool Stopping() {
    // `arret` is checked at every entry; only the event pumping is rationed.
    if (++sinceCheck < 64) return arret;
    sinceCheck = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump >= std::chrono::milliseconds(50)) {
      lastPump = now;
      if (THostUI* ui = GetHostUI()) ui->ProcessMessages();
    }
    return arret;
  }

  void Walk(const std::string& dir, const std::u16string& prefix) {
    std::error_code ec;
    // A permission error or any other error leaves `ec` set and the folder contributes nothing.
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;  // a subfolder that cannot be read adds nothing
    // `increment(ec)` reports failure through `ec` instead of throwing; the loop then ends and
    // keeps what was collected.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec || Stopping()) break;
      // The displayed name is converted from the raw bytes; the byte name is still used to build
      // `sub`, so the walk reads the same path the system gave.
      const std::string name = it->path().filename().string();
      const std::u16string uname = FromPath(name);
      const std::u16string full = prefix + uname;
      std::error_code tec;
      // `is_directory` follows links, so a link to a folder is listed and walked like a folder;
      // `Enter` prevents loops.
      const bool isDir = it->is_directory(tec);
      if (isDir) {
        // A folder is listed before its contents.
        if (includeDirs && (!applyMask || Matches(uname))) out.push_back(full);
        if (recursive) {
          const std::string sub = dir + "/" + name;
          if (Enter(sub)) Walk(sub, full + u"/");
        }
      } else if (includeFiles && it->is_regular_file(tec) && (!applyMask || Matches(uname))) {
        // Only regular files: a FIFO, a device or a socket is never a song (opening a FIFO
        // waits for a writer without end).
        out.push_back(full);
      }
    }
  }
};

// Set matching at mask[i] == '['; returns the index after ']' and whether c is in the set.
size_t MatchSet(std::u16string_view mask, size_t i, char16_t c, bool& matched) {
  // Parses one set; e.g. "[!a-c]" with 'B': 'b' lies in a..c, so `in` is true, `negate` is true,
  // and `matched` is false.
  size_t j = i + 1;
  bool negate = false;
  if (j < mask.size() && mask[j] == u'!') {
    negate = true;
    ++j;
  }
  bool in = false;
  bool first = true;
  while (true) {
    // A set with no closing ']' throws `invalid_argument`; `ValidateMask` relies on this.
    if (j >= mask.size()) throw std::invalid_argument("Invalid mask");
    // A ']' right after "[" or "[!" is a member, not the end: "[]a]" matches ']' or 'a'.
    if (mask[j] == u']' && !first) break;
    first = false;
    char16_t lo = AsciiLower(mask[j]);
    char16_t hi = lo;
    // A '-' right before ']' is a literal: "[a-]" matches 'a' or '-'.
    if (j + 2 < mask.size() && mask[j + 1] == u'-' && mask[j + 2] != u']') {
      hi = AsciiLower(mask[j + 2]);
      j += 3;
    } else {
      j += 1;
    }
    // A reversed range such as "[z-a]" works the same as "[a-z]".
    if (lo > hi) std::swap(lo, hi);
    const char16_t lc = AsciiLower(c);
    // Only ASCII letters fold case here, on both the bounds and the character.
    if (lc >= lo && lc <= hi) in = true;
  }
  // The returned index points just past ']'.
  matched = in != negate;
  return j + 1;
}

// Checks that every '[' of the mask is closed.
void ValidateMask(std::u16string_view mask) {
  // Walks the mask only to make `MatchSet` throw on an unclosed set.
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == u'[') {
      bool dummy;
      // The dummy character is irrelevant; `i` lands on ']', and the loop's `++i` continues after
      // it.
      i = MatchSet(mask, i, u'a', dummy) - 1;
    }
  }
}

// Glob matching: '*' matches any run, '?' one UTF-16 unit, "[...]" a set, anything else an
// ASCII-case-insensitive unit. E.g. "ab.mp3" against "*.mp3": '.' fails at 'a' and at 'b', the
// star then covers "ab", and the rest matches.
bool MatchFrom(std::u16string_view name, size_t n, std::u16string_view mask, size_t m) {
  // Iterative matcher with one backtrack point for the last '*'.
  size_t starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size()) {
      const char16_t mc = mask[m];
      if (mc == u'*') {
        starM = m++;
        starN = n;
        continue;
      }
      // '?' takes any one unit, including half of a surrogate pair.
      if (mc == u'?') {
        ++m;
        ++n;
        continue;
      }
      // A set that does not match falls through to the backtrack, like any mismatch.
      if (mc == u'[') {
        bool in;
        const size_t next = MatchSet(mask, m, name[n], in);
        if (in) {
          m = next;
          ++n;
          continue;
        }
      } else if (AsciiLower(mc) == AsciiLower(name[n])) {
        ++m;
        ++n;
        continue;
      }
    }
    // Without an earlier '*', a mismatch is final.
    if (starM == std::u16string_view::npos) return false;
    // Retries the part after the last '*' with that star covering one more name unit.
    m = starM + 1;
    n = ++starN;
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

}  // namespace

TMediaPlayer* GetMediaPlayer() { return gMediaPlayer; }
// Only the pointer is stored; a null player makes `play` fail.
void SetMediaPlayer(TMediaPlayer* player) { gMediaPlayer = player; }

// Null and already-added watchers are ignored; watchers are told in the order they were added.
void AddPlaybackWatcher(TPlaybackWatcher* watcher) {
  if (watcher && std::find(gWatchers.begin(), gWatchers.end(), watcher) == gWatchers.end())
    gWatchers.push_back(watcher);
}

// Removes every occurrence; an unknown pointer changes nothing.
void RemovePlaybackWatcher(TPlaybackWatcher* watcher) {
  gWatchers.erase(std::remove(gWatchers.begin(), gWatchers.end(), watcher), gWatchers.end());
}

// E.g. 225000 ms → "3:45" and 3725000 ms → "1:02:05"; a negative time (unknown) → "-:--".
std::string FormatPlayTime(int64_t ms) {
  if (ms < 0) return "-:--";
  const int64_t seconds = ms / 1000, minutes = seconds / 60, hours = minutes / 60;
  auto two = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes % 60) + ":" + two(seconds % 60);
  return std::to_string(minutes) + ":" + two(seconds % 60);
}

namespace hostlib {

// Advances the linear congruential state first, then keeps the high 32 bits of state × n, which
// fall in [0, n). E.g. state 0x80000000 with n = 10 gives 5; n = 0 always gives 0.
uint32_t RandomDraw(uint32_t n) {
  RandSeed = RandSeed * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(RandSeed) * n) >> 32);
}

int32_t myRandom(int32_t n) {
  // The state moves on for every draw; a range below 1 gives 0.
  const uint32_t r = RandomDraw(n > 0 ? static_cast<uint32_t>(n) : 0);
  return static_cast<int32_t>(r);
}

// Swaps each position with a position drawn over the whole list; an empty list draws nothing.
void shuffle() {
  const size_t n = fichiers.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t a = RandomDraw(static_cast<uint32_t>(n));
    std::u16string ei = fichiers[i], ea = fichiers[a];
    fichiers[i] = std::move(ea);
    fichiers[a] = std::move(ei);
  }
}

// Zero-based; the error text carries the bad index.
std::u16string getFile(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= fichiers.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
  return fichiers[static_cast<size_t>(i)];
}

int32_t getFilesCount() { return static_cast<int32_t>(fichiers.size()); }

// A pending stop makes every later `play` return at once without opening anything.
void play(const std::u16string& son) {
  if (arret) return;
  // The system would take the name only up to the NUL, another file than the one named.
  if (son.find(u'\0') != std::u16string::npos) {
    std::string shown;
    // Builds a readable name with each NUL shown as "#0": u"a\0b" gives "a" then "#0" then "b",
    // and the loop ends once `from` passes the size.
    for (size_t from = 0, nul; from <= son.size(); from = nul + 1) {
      nul = std::min(son.find(u'\0', from), son.size());
      shown += codepage::Utf16ToUtf8(std::u16string_view(son).substr(from, nul - from));
      if (nul < son.size()) shown += "#0";
    }
    throw std::runtime_error("Cannot play '" + shown + "': a file name cannot contain the character #0");
  }
  TMediaPlayer* player = GetMediaPlayer();
  if (!player) throw std::runtime_error("No media player available");
  THostUI* ui = GetHostUI();
  // The window stays responsive and STOP is seen while the file opens.
  player->SetWhileOpening([ui] {
    if (ui) ui->ProcessMessages();
    return !arret;
  });
  // Clears the callback on every exit, exceptions included, so the lambda holding `ui` is not kept
  // by the player.
  struct Unhook {
    TMediaPlayer* p;
    ~Unhook() { p->SetWhileOpening(nullptr); }
  } unhook{player};
  try {
    player->Open(son);
  } catch (const std::exception& e) {
    // A stop requested while the file was opening ends playback, not the script with an error.
    if (arret) return;
    // The media system's message alone does not say which file of a long list failed.
    throw std::runtime_error("Cannot play '" + codepage::Utf16ToUtf8(son) + "': " + e.what());
  }
  // `Started` is told only after `Open` succeeded. `Ended`'s destructor then tells `Ended` on
  // every exit, including an exception from a watcher.
  TellWatchers([&](TPlaybackWatcher& w) { w.Started(*player, son); });
  struct Ended {
    TMediaPlayer* p;
    ~Ended() {
      TellWatchers([this](TPlaybackWatcher& w) { w.Ended(*p); });
    }
  } ended{player};
  // Polls every `kPlayPollMs` until the player reports it has stopped.
  while (!player->Stopped()) {
    if (arret) {
      player->Stop();
      break;
    }
    if (ui) ui->ProcessMessages();
    // Returns to the loop test, where the `arret` branch stops the player.
    if (arret) continue;  // a stop seen while pumping ends the wait at once
    if (ui)
      ui->Sleep(kPlayPollMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kPlayPollMs));
    // Watchers are told after each sleep, so a now-playing line updates about twice a second.
    TellWatchers([&](TPlaybackWatcher& w) { w.Playing(*player); });
  }
}

// Without a host UI, nothing is shown.
void showFiles() {
  if (THostUI* ui = GetHostUI()) ui->ShowFiles(fichiers);
}

void MyShowMessage(const std::u16string& s) {
  if (THostUI* ui = GetHostUI()) ui->ShowMessage(s);
}

void setPwd(const std::u16string& s) { pwd = s; }

std::u16string getPwd() { return pwd; }

// Without a host UI, the answer is empty.
std::u16string getFolderPath() {
  THostUI* ui = GetHostUI();
  return ui ? ui->GetFolderPath() : std::u16string();
}

std::u16string myInputBox(const std::u16string& windowTitle, const std::u16string& prompt,
                          const std::u16string& defaultMsg) {
  THostUI* ui = GetHostUI();
  // Without a host UI, the default text is returned as if the user had accepted it.
  return ui ? ui->InputBox(windowTitle, prompt, defaultMsg) : defaultMsg;
}

// The mask is validated first, so an unclosed '[' throws even when the mask would otherwise match
// everything. "*.*" and an empty mask match names without a dot too.
bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  ValidateMask(mask);
  if (mask == u"*.*" || mask.empty()) return true;
  return MatchFrom(name, 0, mask, 0);
}

std::vector<std::u16string> CollectFiles(bool recursive, bool includeDirs, bool includeFiles,
                                         const std::u16string& path, const std::u16string& fileMask) {
  // Nothing requested: returns empty without looking at the path.
  if (!includeDirs && !includeFiles) return {};
  // `applyMask` is false when both folders and files are wanted; such a mask is then neither
  // checked nor applied.
  Walker w{recursive, includeDirs, includeFiles, fileMask, !(includeDirs && includeFiles), {}, {}};
  if (w.applyMask) ValidateMask(fileMask);
  // "*" is listed here as well, so the common masks skip `MatchFrom` for every entry.
  w.matchAll = fileMask.empty() || fileMask == u"*.*" || fileMask == u"*";
  if (path.empty()) throw std::runtime_error("empty path");
  // The system would read the path only up to the NUL: another folder than the one named.
  if (path.find(u'\0') != std::u16string::npos) throw std::runtime_error("NUL in path");
  // Back to bytes through the same code page `FromPath` uses, so names that are not UTF-8 map back
  // to their original bytes.
  const std::string dir = codepage::Utf16ToAnsi(path);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("not a folder");
  // Opening the folder once turns a permission error into an exception with the system's message;
  // `Walk` alone would just return an empty list.
  fs::directory_iterator probe(dir, ec);
  if (ec) throw std::runtime_error(ec.message());
  // Records the root, so a link back to it is not walked again.
  w.Enter(dir);
  // `path` is known to be non-empty here. "/music" and "/music/" both give entries such as
  // "/music/a.mp3".
  const bool endsWithSep = path.back() == u'/';
  w.Walk(dir, endsWithSep ? path : path + u"/");
  return std::move(w.out);
}

void listFiles(bool recursive, bool includeDirs, bool includeFiles, const std::u16string& path,
               const std::u16string& fileMask, bool addFiles) {
  std::vector<std::u16string> found;
  try {
    found = CollectFiles(recursive, includeDirs, includeFiles, path, fileMask);
  } catch (const std::exception&) {
    // Every failure gives the same message: a bad mask, an empty path, a NUL, not a folder, or an
    // unreadable folder. The list stays unchanged.
    if (THostUI* ui = GetHostUI()) ui->ShowError(u"Incorrect path or search mask");
    return;
  }
  if (arret) return;  // a walk that a stop ended is incomplete: the list stays as it was
  // Without `addFiles` the list is replaced; with it, entries are appended and duplicates are
  // kept.
  if (!addFiles) fichiers.clear();
  fichiers.insert(fichiers.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// The trigonometric helpers compute in `long double` and round the result to `double`.
double arcsinPS(double d) { return static_cast<double>(std::asin(static_cast<long double>(d))); }
double arccosPS(double d) { return static_cast<double>(std::acos(static_cast<long double>(d))); }
double arctanPS(double d) { return static_cast<double>(std::atan(static_cast<long double>(d))); }
double arctan2PS(double d, double d2) {
  return static_cast<double>(std::atan2(static_cast<long double>(d), static_cast<long double>(d2)));
}
double minPS(double d, double d2) {
  // A NaN on either side returns the first argument: `minPS(NaN, 1)` is NaN, `minPS(1, NaN)` is 1.
  if (std::isnan(d) || std::isnan(d2)) return d;
  return d2 <= d ? d2 : d;
}
double maxPS(double d, double d2) {
  if (std::isnan(d) || std::isnan(d2)) return d;
  return d2 >= d ? d2 : d;
}
double powerPS(double d, double d2) {
  return static_cast<double>(std::pow(static_cast<long double>(d), static_cast<long double>(d2)));
}
double sqrPS(double d) { return d * d; }

// Pascal-style and one-based; an `Index` below 1 counts as 1 and `Count` is cut at the end. E.g.
// ("hello", 2, 3) → "ell", ("hello", 0, 2) → "he", and ("hello", 9, 1) → "".
std::u16string CopyPS(std::u16string_view S, int32_t Index, int32_t Count) {
  const int64_t len = static_cast<int64_t>(S.size());
  int64_t from = Index < 1 ? 1 : Index;
  if (Count <= 0 || from > len) return {};
  const int64_t n = std::min<int64_t>(Count, len - from + 1);
  return std::u16string(S.substr(static_cast<size_t>(from - 1), static_cast<size_t>(n)));
}

// One-based position of the first match; e.g. ("lo", "hello") → 4. Returns 0 when either text is
// empty or there is no match.
int32_t PosPS(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty() || S.empty()) return 0;
  const size_t at = S.find(SubStr);
  return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

// Replaces non-overlapping matches from left to right; e.g. "aaa" with "aa" → "b" gives "ba". An
// empty pattern returns `S` unchanged.
std::u16string AnsiReplaceStrPS(std::u16string_view S, std::u16string_view OldPattern,
                                std::u16string_view NewPattern) {
  if (OldPattern.empty()) return std::u16string(S);
  std::u16string out;
  size_t from = 0;
  while (true) {
    const size_t at = S.find(OldPattern, from);
    if (at == std::u16string_view::npos) break;
    out.append(S, from, at - from);
    out += NewPattern;
    // Checked after each replacement, so a runaway result stops before it grows past `kMaxText`.
    CheckSize(out.size());
    from = at + OldPattern.size();
  }
  out.append(S, from, std::u16string_view::npos);
  return out;
}

std::u16string AnsiLowerCasePS(std::u16string_view S) { return MapCase(S, false); }
std::u16string AnsiUpperCasePS(std::u16string_view S) { return MapCase(S, true); }

// Every unit up to 32 (space and control characters) is trimmed, not only spaces.
std::u16string TrimPS(std::u16string_view S) { return TrimRightPS(TrimLeftPS(S)); }
std::u16string TrimLeftPS(std::u16string_view S) {
  size_t i = 0;
  while (i < S.size() && S[i] <= 32) ++i;
  return std::u16string(S.substr(i));
}
std::u16string TrimRightPS(std::u16string_view S) {
  size_t n = S.size();
  while (n > 0 && S[n - 1] <= 32) --n;
  return std::u16string(S.substr(0, n));
}

// A `Count` of 0 or less gives empty; a `Count` past the length gives all of `S`.
std::u16string LeftStrPS(std::u16string_view S, int32_t Count) {
  if (Count <= 0) return {};
  return std::u16string(S.substr(0, std::min<size_t>(static_cast<size_t>(Count), S.size())));
}
std::u16string RightStrPS(std::u16string_view S, int32_t Count) {
  if (Count <= 0) return {};
  const size_t n = std::min<size_t>(static_cast<size_t>(Count), S.size());
  return std::u16string(S.substr(S.size() - n));
}

// Case is ignored by the locale's lowering; an empty `ASubText` gives false.
bool AnsiContainsTextPS(std::u16string_view AText, std::u16string_view ASubText) {
  if (ASubText.empty()) return false;
  return Lower(AText).find(Lower(ASubText)) != std::u16string::npos;
}

std::u16string MidStrPS(std::u16string_view S, int32_t Start, int32_t Count) { return CopyPS(S, Start, Count); }

std::u16string ReverseStringPS(std::u16string_view S) {
  // Reversed by characters: a surrogate pair stays in order.
  std::u32string cps = ToCodePoints(S);
  std::reverse(cps.begin(), cps.end());
  return FromCodePoints(cps);
}

// The size is checked by division before multiplying, so S.size() × Count cannot overflow and
// stays within `kMaxText`.
std::u16string DupeStringPS(std::u16string_view S, int32_t Count) {
  if (Count <= 0 || S.empty()) return {};
  if (S.size() > kMaxText / static_cast<size_t>(Count)) throw std::length_error("Out of memory");
  std::u16string out;
  out.reserve(S.size() * static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) out += S;
  return out;
}

// Compares the leading `ASubText.size()` units with the case-ignoring collation; e.g. ("AB",
// "abc") → true.
bool StartsTextPS(std::u16string_view ASubText, std::u16string_view AText) {
  if (ASubText.size() > AText.size()) return false;
  return CompareIgnoringCase(ASubText, AText.substr(0, ASubText.size())) == 0;
}
bool EndsTextPS(std::u16string_view ASubText, std::u16string_view AText) {
  if (ASubText.size() > AText.size()) return false;
  return CompareIgnoringCase(ASubText, AText.substr(AText.size() - ASubText.size())) == 0;
}

std::u16string IfThenStrPS(bool ACondition, std::u16string_view ATrue, std::u16string_view AFalse) {
  return std::u16string(ACondition ? ATrue : AFalse);
}

// Without a host UI, OK/Cancel answers Cancel, Yes/No answers No, and any other type answers OK.
int32_t MessageBoxPS(const std::u16string& Text, const std::u16string& Caption, uint32_t Flags) {
  if (THostUI* ui = GetHostUI()) return ui->MessageBox(Text, Caption, Flags);
  switch (Flags & hostui::MB_TYPEMASK) {
    case hostui::MB_OKCANCEL: return hostui::IDCANCEL;
    case hostui::MB_YESNO: return hostui::IDNO;
    default: return hostui::IDOK;
  }
}

// False when there is no host UI.
bool MessageBeepPS(uint32_t BeepType) {
  THostUI* ui = GetHostUI();
  return ui && ui->MessageBeep(BeepType);
}

// Case-sensitive, unit by unit; an empty `ASubText` always matches.
bool AnsiEndsStrPS(std::u16string_view ASubText, std::u16string_view AText) {
  return ASubText.size() <= AText.size() && AText.compare(AText.size() - ASubText.size(), ASubText.size(), ASubText) == 0;
}
bool AnsiEndsTextPS(std::u16string_view ASubText, std::u16string_view AText) { return EndsTextPS(ASubText, AText); }
bool AnsiStartsStrPS(std::u16string_view ASubText, std::u16string_view AText) {
  return ASubText.size() <= AText.size() && AText.compare(0, ASubText.size(), ASubText) == 0;
}
bool AnsiStartsTextPS(std::u16string_view ASubText, std::u16string_view AText) {
  return StartsTextPS(ASubText, AText);
}

int32_t AnsiCompareTextPS(std::u16string_view S1, std::u16string_view S2) { return CompareIgnoringCase(S1, S2); }

// Returns the difference of the first differing units, e.g. "a" against "c" gives -2; when one
// text is a prefix of the other, the result is -1, 0 or 1 by length.
int32_t CompareStrPS(std::u16string_view S1, std::u16string_view S2) {
  const size_t n = std::min(S1.size(), S2.size());
  for (size_t i = 0; i < n; ++i)
    if (S1[i] != S2[i]) return static_cast<int32_t>(S1[i]) - static_cast<int32_t>(S2[i]);
  const int64_t d = static_cast<int64_t>(S1.size()) - static_cast<int64_t>(S2.size());
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// ASCII letters only, unlike the `Ansi*` versions, which map case by the locale.
std::u16string LowerCasePS(std::u16string_view S) { return AsciiCase(S, false); }
std::u16string UpperCasePS(std::u16string_view S) { return AsciiCase(S, true); }

}  // namespace hostlib

// --- registration ----------------------------------------------------------------------

namespace {

struct HostConstant {
  const char* name;
  int32_t value;
};

// Registered on the compiler as Integer constants under these names.
constexpr HostConstant kConstants[] = {
    {"MB_OK", 0},          {"MB_ICONINFORMATION", 64}, {"MB_ICONWARNING", 48}, {"MB_ICONERROR", 16},
    {"MB_ICONQUESTION", 32}, {"MB_YESNO", 4},          {"MB_OKCANCEL", 1},     {"MB_DEFBUTTON1", 0},
    {"MB_DEFBUTTON2", 256}, {"MB_DEFBUTTON3", 512},    {"MB_SYSTEMMODAL", 4096}, {"IDOK", 1},
    {"IDCANCEL", 2},        {"IDYES", 6},              {"IDNO", 7},            {"MB_ICONASTERISK", 64},
    {"MB_ICONEXCLAMATION", 48}, {"MB_ICONHAND", 16},
};

// Calls add(native, header) for every function in registration order.
template <typename Add>
bool ForEachHostFunction(Add&& add) {
  using namespace hostlib;
  // Using `&=` means every `add` runs even after one fails; the result is false if any failed.
  bool ok = true;
  ok &= add(&myRandom, "function random(n:integer):integer;");
  ok &= add(&shuffle, "procedure shuffle;");
  ok &= add(&getFile, "function getFile(i:integer):string;");
  ok &= add(&getFilesCount, "function getFilesCount:integer;");
  ok &= add(&play, "procedure play(son:string);");
  ok &= add(&showFiles, "procedure showFiles;");
  ok &= add(&MyShowMessage, "procedure showMessage(s: string);");
  ok &= add(&setPwd, "procedure setPwd(s: string);");
  ok &= add(&getPwd, "function getPwd:string;");
  ok &= add(&getFolderPath, "function getFolderPath:string;");
  ok &= add(&myInputBox, "function inputBox(windowTitle,prompt,defaultMsg:string):string;");
  ok &= add(&listFiles,
            "procedure listFiles(recursive:boolean;includeDirs :boolean;includeFiles:boolean;path:string;"
            "fileMask:string;addFiles:boolean)");
  ok &= add(&arcsinPS, "function arcsin(d:double):double;");
  ok &= add(&arccosPS, "function arccos(d:double):double;");
  ok &= add(&arctanPS, "function arctan(d:double):double;");
  ok &= add(&arctan2PS, "function arctan2(d,d2:double):double;");
  ok &= add(&minPS, "function min(d,d2:double):double;");
  ok &= add(&maxPS, "function max(d,d2:double):double;");
  ok &= add(&powerPS, "function power(d,d2:double):double;");
  ok &= add(&sqrPS, "function sqr(d:double):double;");
  ok &= add(&CopyPS, "function Copy(S: string; Index, Count: Integer): string;");
  ok &= add(&PosPS, "function Pos(SubStr, S: string): Integer;");
  ok &= add(&AnsiReplaceStrPS, "function AnsiReplaceStr(const S, OldPattern, NewPattern: string): string;");
  ok &= add(&AnsiLowerCasePS, "function AnsiLowerCase(const S: string): string;");
  ok &= add(&AnsiUpperCasePS, "function AnsiUpperCase(const S: string): string;");
  ok &= add(&TrimPS, "function Trim(const S: string): string;");
  ok &= add(&TrimLeftPS, "function TrimLeft(const S: string): string;");
  ok &= add(&TrimRightPS, "function TrimRight(const S: string): string;");
  ok &= add(&LeftStrPS, "function LeftStr(const S: string; Count: Integer): string;");
  ok &= add(&RightStrPS, "function RightStr(const S: string; Count: Integer): string;");
  ok &= add(&AnsiContainsTextPS, "function AnsiContainsText(const AText, ASubText: string): Boolean;");
  ok &= add(&MidStrPS, "function MidStr(const S: string; Start, Count: Integer): string;");
  ok &= add(&ReverseStringPS, "function ReverseString(const S: string): string;");
  ok &= add(&DupeStringPS, "function DupeString(const S: string; Count: Integer): string;");
  ok &= add(&StartsTextPS, "function StartsText(const ASubText, AText: string): Boolean;");
  ok &= add(&EndsTextPS, "function EndsText(const ASubText, AText: string): Boolean;");
  ok &= add(&IfThenStrPS, "function IfThen(ACondition: Boolean; ATrue, AFalse: string): string;");
  ok &= add(&MessageBoxPS, "function MessageBox(Text, Caption: string; Flags: Cardinal): Integer;");
  ok &= add(&MessageBeepPS, "function MessageBeep(BeepType: Cardinal): Boolean;");
  ok &= add(&AnsiEndsStrPS, "function AnsiEndsStr(const ASubText, AText: string): Boolean;");
  ok &= add(&AnsiEndsTextPS, "function AnsiEndsText(const ASubText, AText: string): Boolean;");
  ok &= add(&AnsiStartsStrPS, "function AnsiStartsStr(const ASubText, AText: string): Boolean;");
  ok &= add(&AnsiStartsTextPS, "function AnsiStartsText(const ASubText, AText: string): Boolean;");
  ok &= add(&AnsiCompareTextPS, "function AnsiCompareText(const S1, S2: string): Integer;");
  ok &= add(&CompareStrPS, "function CompareStr(const S1, S2: string): Integer;");
  ok &= add(&LowerCasePS, "function LowerCase(const S: string): string;");
  ok &= add(&UpperCasePS, "function UpperCase(const S: string): string;");
  return ok;
}

}  // namespace

// A constant the compiler refuses (null result) is skipped without error.
void RegisterHostConstants(TPSPascalCompiler& compiler) {
  for (const auto& c : kConstants) {
    if (TPSConstant* k = compiler.AddConstantN(c.name, "Integer")) k->SetInt(c.value);
  }
}

// Binds each native to its header on the script; true only if every binding succeeded.
bool RegisterHostFunctions(TPSScript& script) {
  return ForEachHostFunction([&](auto fn, const char* header) { return script.AddFunction(fn, header); });
}

// Gives the compiler only the constants and headers, not the natives; the success result is not
// checked here.
void RegisterHostLibrary(TPSPascalCompiler& compiler) {
  RegisterHostConstants(compiler);
  ForEachHostFunction([&](auto, const char* header) { return compiler.AddFunction(header) != nullptr; });
}

// Built once, in registration order, with no natives attached.
const std::vector<std::string>& HostFunctionHeaders() {
  static const std::vector<std::string> headers = [] {
    std::vector<std::string> h;
    ForEachHostFunction([&](auto, const char* header) {
      h.emplace_back(header);
      return true;
    });
    return h;
  }();
  return headers;
}
