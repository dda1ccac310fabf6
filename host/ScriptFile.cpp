/*
 * Turns script bytes into lines plus a Format and back, and moves them to and from disk. Decode
 * picks the encoding from a byte-order mark or from UTF-8 validity, splits lines while recording
 * each break, then re-encodes to check that the bytes come back unchanged. Encode joins the lines
 * through JoinLines and encodes them. Read loads a regular file whole and hands it to Decode;
 * Write encodes first, then saves through a temporary file and a rename, falling back to
 * WriteInPlace when the folder refuses.
 */
#include "ScriptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "codepage.h"

namespace scriptfile {

namespace {

constexpr char16_t kLineSeparator = 0x2028;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw Error(std::string(what) + " " + Quoted(path) + ": " + std::strerror(err));
}

[[noreturn]] void Fail(const char* what, const std::string& path, const std::string& why) {
  throw Error(std::string(what) + " " + Quoted(path) + ": " + why);
}

// UTF-16 in the given byte order; throws Error for an odd number of bytes or an unpaired
// surrogate, which the editor could not keep.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  // Without this check the loop below would silently drop the trailing byte.
  if (bytes.size() % 2 != 0) throw Error("not valid UTF-16 (an odd number of bytes)");
  std::u16string out;
  out.reserve(bytes.size() / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // Pairs bytes into code units: 0x41 0x00 gives 0x0041 read little-endian and 0x4100 read
  // big-endian.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(bigEndian ? static_cast<char16_t>(s[i] << 8 | s[i + 1]) : static_cast<char16_t>(s[i + 1] << 8 | s[i]));
  for (size_t i = 0; i < out.size(); ++i) {
    // High surrogates are D800–DBFF and low ones DC00–DFFF; a high one directly followed by a low
    // one is skipped as a pair, and any other surrogate is rejected.
    const bool high = out[i] >= 0xD800 && out[i] < 0xDC00, low = out[i] >= 0xDC00 && out[i] < 0xE000;
    if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000) ++i;
    else if (high || low) throw Error("not valid UTF-16 (an unpaired surrogate)");
  }
  return out;
}

void AppendUtf16(std::string& out, std::u16string_view text, bool bigEndian) {
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
}

std::u16string_view BreakText(LineBreak style) {
  switch (style) {
    case LineBreak::CR: return u"\r";
    case LineBreak::LF: return u"\n";
    case LineBreak::LineSeparator: return u"\u2028";
    case LineBreak::CRLF: break;
  }
  return u"\r\n";
}

std::u16string JoinLines(const std::vector<std::u16string>& lines, const Format& format) {
  // Per-line breaks apply only when there is exactly one per gap between lines; once lines are
  // added or removed, say 3 breaks for 5 lines, every gap uses lineBreak.
  const bool perLine = !format.breaks.empty() && format.breaks.size() + 1 == lines.size();
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += BreakText(perLine ? format.breaks[i - 1] : format.lineBreak);
    text += lines[i];
  }
  return text;
}

// Writes all of `bytes` at `offset`; false with errno set on failure.
bool WriteAll(int fd, const std::string& bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite at an explicit offset ignores the descriptor's position, which ReadAll has moved; a
    // short write continues from where it stopped.
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Reads the rest of the file; false with errno set on failure.
bool ReadAll(int fd, std::string& bytes) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buf, static_cast<size_t>(got));
  }
}

// Overwrites the existing regular file `target` with `bytes`. The old content is kept in
// memory and written back when the new one cannot be written completely.
void WriteInPlace(const std::string& target, const std::string& bytes, const std::string& path) {
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail("Cannot write", path, errno);
  struct stat st {};
  std::string old;
  // The old content is read before anything is written, since it is the only copy kept for
  // restoring.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadAll(fd, old)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    Fail("Cannot write", path, err);
  }
  // ftruncate cuts off the old tail when the new text is shorter; fsync gets the data to disk
  // before success is reported.
  if (WriteAll(fd, bytes, 0) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0) {
    if (::close(fd) == 0) return;
    Fail("Cannot write", path, errno);
  }
  // errno is saved before the restore attempt can overwrite it, so the message names the first
  // failure.
  const int err = errno;
  const bool restored = WriteAll(fd, old, 0) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (restored) Fail("Cannot write", path, err);
  Fail("Cannot write", path, std::string(std::strerror(err)) + "; its previous content could not be written back");
}

}  // namespace

Script Decode(const std::string& bytes) {
  Script script;
  std::string_view body = bytes;
  std::u16string text;
  // A UTF-8 mark followed by invalid UTF-8 falls through to the later tests and ends as
  // Windows-1252, with the mark's bytes kept as text.
  if (body.starts_with("\xEF\xBB\xBF") && codepage::IsValidUtf8(body.substr(3))) {
    script.format = {Encoding::Utf8, true};
    text = codepage::AnsiToUtf16(body.substr(3));
  } else if (body.starts_with("\xFF\xFE")) {
    script.format = {Encoding::Utf16LE, true};
    text = DecodeUtf16(body.substr(2), false);
  } else if (body.starts_with("\xFE\xFF")) {
    script.format = {Encoding::Utf16BE, true};
    text = DecodeUtf16(body.substr(2), true);
  } else if (codepage::IsValidUtf8(body)) {
    script.format = {Encoding::Utf8, false};
    text = codepage::AnsiToUtf16(body);
  } else {
    script.format = {Encoding::Windows1252, false};
    text = codepage::Windows1252ToUtf16(body);
  }
  // The editor and the compiler both end the text at a NUL.
  if (text.find(u'\0') != std::u16string::npos)
    throw Error("not a text file (it holds NUL characters; a UTF-16 file needs a byte-order mark)");

  bool hasCR = false, hasLF = false, hasLS = false;
  std::vector<LineBreak> breaks;
  std::u16string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n' || c == kLineSeparator) {
      hasCR |= c == u'\r';
      hasLF |= c == u'\n';
      hasLS |= c == kLineSeparator;
      LineBreak kind = c == u'\r' ? LineBreak::CR : c == u'\n' ? LineBreak::LF : LineBreak::LineSeparator;
      // CR directly followed by LF is one CRLF break; the LF is consumed and sets hasLF, so a pure
      // CRLF file sets both flags.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
        hasLF = true;
        kind = LineBreak::CRLF;
        ++i;
      }
      breaks.push_back(kind);
      script.lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // The text after the last break is always pushed: n breaks give n+1 lines, and a file ending in
  // a break ends with an empty line.
  script.lines.push_back(std::move(line));

  // Any U+2028 wins; CR alone or LF alone picks that style; everything else is CRLF. Breaks CRLF,
  // LF, LF set both flags, so lineBreak is CRLF and the list is kept.
  if (hasLS) script.format.lineBreak = LineBreak::LineSeparator;
  else if (hasCR && !hasLF) script.format.lineBreak = LineBreak::CR;
  else if (hasLF && !hasCR) script.format.lineBreak = LineBreak::LF;
  else script.format.lineBreak = LineBreak::CRLF;
  // A uniform file keeps an empty list, so its Format equals one built from the encoding, the mark
  // and lineBreak alone.
  if (std::any_of(breaks.begin(), breaks.end(), [&](LineBreak b) { return b != script.format.lineBreak; }))
    script.format.breaks = std::move(breaks);

  // Every rule above reads text that is written back unchanged; this holds them to it.
  if (Encode(script.lines, script.format) != bytes) throw Error("its text could not be saved back unchanged");
  return script;
}

// Encodings other than Windows-1252 always answer true; for Windows-1252 the joined text is
// converted and the resulting bytes are thrown away.
bool CanStore(const std::vector<std::u16string>& lines, const Format& format) {
  std::string ignored;
  return format.encoding != Encoding::Windows1252 || codepage::Utf16ToWindows1252(JoinLines(lines, format), ignored);
}

std::string Encode(const std::vector<std::u16string>& lines, const Format& format) {
  const std::u16string text = JoinLines(lines, format);
  std::string out;
  switch (format.encoding) {
    case Encoding::Windows1252:
      if (!codepage::Utf16ToWindows1252(text, out)) throw Error("it holds characters Windows-1252 cannot store");
      return out;
    case Encoding::Utf8:
      if (format.byteOrderMark) out = "\xEF\xBB\xBF";
      return out + codepage::Utf16ToAnsi(text);
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
      const bool big = format.encoding == Encoding::Utf16BE;
      if (format.byteOrderMark) out = big ? "\xFE\xFF" : "\xFF\xFE";
      AppendUtf16(out, text, big);
      return out;
    }
  }
  return out;
}

Script Read(const std::string& path) {
  // Not blocking in open: a FIFO without a writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail("Cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Fail("Cannot open", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) Fail("Cannot open", path, EISDIR);
    Fail("Cannot open", path, "not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  if (!ReadAll(fd, bytes)) {
    const int err = errno;
    ::close(fd);
    Fail("Cannot read", path, err);
  }
  ::close(fd);
  // Decode's message gets the path in front, e.g. Cannot open "a.drift": its text could not be
  // saved back unchanged.
  try {
    return Decode(bytes);
  } catch (const Error& e) {
    Fail("Cannot open", path, e.what());
  }
}

// Encoding comes before any disk access, so text the encoding cannot store fails with nothing
// touched.
void Write(const std::string& path, const std::vector<std::u16string>& lines, const Format& format) {
  std::string bytes;
  try {
    bytes = Encode(lines, format);
  } catch (const Error& e) {
    Fail("Cannot write", path, e.what());
  }

  // Write next to the real file (through a symbolic link, if any) and move the finished
  // copy over it, so a failed save never leaves a half-written script behind.
  std::error_code ec;
  std::filesystem::path target = path;
  // A link is resolved so that the rename replaces its target rather than the link itself; if
  // resolving fails, the given path is used.
  if (std::filesystem::is_symlink(target, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) Fail("Cannot write", path, EISDIR);
  // Replacing the file by renaming needs only the folder's permission; a file the user may
  // not write (read-only) is refused as an in-place write would be.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) Fail("Cannot write", path, errno);
  // A folder that refuses the temporary file (or the rename) still lets the user write the
  // file itself.
  auto refused = [&](int err) { return exists && S_ISREG(old.st_mode) && (err == EACCES || err == EPERM); };

  // mkstemp replaces the six X's in place with a unique suffix and creates the file, so tmp then
  // names it.
  std::string tmp = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    const int err = errno;
    // The folder refused the temporary file, but an existing regular target may still be
    // overwritten directly.
    if (refused(err)) return WriteInPlace(target.string(), bytes, path);
    Fail("Cannot write", path, err);
  }
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    Fail("Cannot write", path, err);
  };
  // An existing file's permission bits carry over; a new one gets 0666 less the umask, e.g. 0644
  // under umask 022, instead of mkstemp's 0600.
  const mode_t mode = exists ? (old.st_mode & 07777) : [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  if (::fchmod(fd, mode) != 0) abandon(errno);
  if (!WriteAll(fd, bytes, 0)) abandon(errno);
  if (::fsync(fd) != 0) abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail("Cannot write", path, err);
  }
  // Within one folder the rename swaps the finished copy in at once; a permission refusal here
  // also falls back to the in-place write.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    if (refused(err)) return WriteInPlace(target.string(), bytes, path);
    Fail("Cannot write", path, err);
  }
}

}  // namespace scriptfile
