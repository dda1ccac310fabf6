/*
 * Checks how script files go from bytes to lines plus a remembered format, and back. Decode picks
 * the encoding, notes whether a byte-order mark was present, and records the line-break style;
 * Encode rebuilds the bytes from the lines and that format; Read and Write wrap both around the
 * file system. One table of decode cases feeds both the decoding test and the round-trip test, so
 * each case fixes the lines and also the format that must reproduce the original bytes exactly.
 * The Write tests cover permissions, failure without loss, an in-place save when the folder
 * refuses new files, and restoring content after a cut-short write, run in a child process as an
 * ordinary user.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "ScriptFile.h"
#include "run_drift.h"

using namespace scriptfile;

namespace {

// The format holds the encoding, the mark flag and the main line break. When the styles differ, it
// adds a fourth member listing each break in file order.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> lines;
  Format format;
};

// Pure ASCII is reported as UTF-8. A trailing break yields a trailing empty line, which is how
// Encode knows to write the last break back. A mark followed by invalid UTF-8 drops the whole file
// to Windows-1252, with the mark's bytes kept as characters and the mark flag false. Empty input
// is one empty line in the default format.
const DecodeCase kDecodeCases[] = {
    {"1252 crlf", "a\r\nb\xe9\x80", {u"a", u"b\u00e9\u20ac"}, {Encoding::Windows1252, false, LineBreak::CRLF}},
    {"ascii is utf8", "a\r\nb", {u"a", u"b"}, {Encoding::Utf8, false, LineBreak::CRLF}},
    {"utf8 no mark", "x\nl'\xc3\xa9t\xc3\xa9\n", {u"x", u"l'\u00e9t\u00e9", u""}, {Encoding::Utf8, false, LineBreak::LF}},
    {"utf8 mark", "\xEF\xBB\xBFok\rgo", {u"ok", u"go"}, {Encoding::Utf8, true, LineBreak::CR}},
    {"utf16le", std::string("\xFF\xFE" "a\0\r\0\n\0\xe9\0", 10), {u"a", u"\u00e9"}, {Encoding::Utf16LE, true, LineBreak::CRLF}},
    {"utf16be", std::string("\xFE\xFF\0a\x20\x28\0b", 8), {u"a", u"b"}, {Encoding::Utf16BE, true, LineBreak::LineSeparator}},
    {"line separator wins", "a\xe2\x80\xa8" "b\r\nc", {u"a", u"b", u"c"},
     {Encoding::Utf8, false, LineBreak::LineSeparator, {LineBreak::LineSeparator, LineBreak::CRLF}}},
    {"mixed cr and lf", "a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"},
     {Encoding::Utf8, false, LineBreak::CRLF, {LineBreak::CR, LineBreak::LF, LineBreak::CRLF}}},
    {"invalid utf8 first", "\xe9t\xc3\xa9", {u"\u00e9t\u00c3\u00a9"}, {Encoding::Windows1252, false, LineBreak::CRLF}},
    // One stray byte makes the whole file Windows-1252, so every byte comes back.
    {"stray byte in utf8", "'\xc3\xa9t\xc3\xa9' \x97", {u"'\u00c3\u00a9t\u00c3\u00a9' \u2014"},
     {Encoding::Windows1252, false, LineBreak::CRLF}},
    {"truncated sequence", "ab\xc3", {u"ab\u00c3"}, {Encoding::Windows1252, false, LineBreak::CRLF}},
    {"utf8 mark, invalid body", "\xEF\xBB\xBF" "a\xe9", {u"\u00ef\u00bb\u00bfa\u00e9"}, {Encoding::Windows1252, false, LineBreak::CRLF}},
    {"undefined 1252 bytes", "\x81\x8d\x8f\x90\x9d", {u"\u0081\u008d\u008f\u0090\u009d"}, {Encoding::Windows1252}},
    {"empty", "", {u""}, {}},
};

TEST(ScriptFile, DecodesEncodingsAndLineBreaks) {
  for (const auto& c : kDecodeCases) {
    const Script s = Decode(c.bytes);
    EXPECT_EQ(s.lines, c.lines) << c.name;
    EXPECT_EQ(s.format, c.format) << c.name;
  }
}

// Every table case must come back byte for byte from its own decoded format.
TEST(ScriptFile, EncodingRoundTripsEveryDecodedFileByteForByte) {
  for (const auto& c : kDecodeCases) {
    const Script s = Decode(c.bytes);
    EXPECT_EQ(Encode(s.lines, s.format), c.bytes) << c.name;
  }
  std::string all;  // every byte but NUL, read as Windows-1252
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const Script s = Decode(all);
  EXPECT_EQ(s.format.encoding, Encoding::Windows1252);
  EXPECT_EQ(Encode(s.lines, s.format), all);
}

// Three lines carry two breaks, each reproduced in its own place.
TEST(ScriptFile, MixedLineBreaksAreKeptWhileTheLineCountIs) {
  const Script s = Decode("a\rb\nc");
  EXPECT_EQ(Encode({u"x", u"y", u"z"}, s.format), "x\ry\nz");
  EXPECT_EQ(Encode({u"x", u"y"}, s.format), "x\r\ny");  // lines added or removed: one style
}

// Without a mark, any NUL is refused. With a mark, a NUL character, an odd byte count or an
// unpaired surrogate is refused.
TEST(ScriptFile, RefusesTextItCannotShowFaithfully) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nul byte", std::string("begin\0end.", 10)},
      {"utf16 without mark", std::string("b\0e\0g\0", 6)},
      {"utf16 with nul", std::string("\xFF\xFE" "a\0\0\0", 6)},
      {"utf16 odd length", std::string("\xFF\xFE" "a\0b", 5)},
      {"utf16 unpaired surrogate", std::string("\xFE\xFF\xD8\x00\x00a", 6)},
  };
  for (const auto& c : cases) EXPECT_THROW(Decode(c.bytes), Error) << c.name;
  // The message names the cause and also says how a UTF-16 file would be accepted.
  try {
    Decode(std::string("b\0e\0", 4));
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "not a text file (it holds NUL characters; a UTF-16 file needs a byte-order mark)");
  }
}

// A late valid sequence after 16384 ASCII bytes still means UTF-8, and a late invalid byte still
// forces Windows-1252, so detection cannot stop early.
TEST(ScriptFile, Utf8DetectionLooksAtTheWholeFile) {
  const std::string late = std::string(16384, 'a') + "\xc3\xa9";
  EXPECT_EQ(Decode(late).format.encoding, Encoding::Utf8);
  const std::string lateInvalid = "\xc3\xa9" + std::string(16384, 'a') + "\xe9";
  EXPECT_EQ(Decode(lateInvalid).format.encoding, Encoding::Windows1252);
}

// The default format is UTF-8 without a mark, with CRLF between lines and no break after the last
// line.
TEST(ScriptFile, NewScriptsAreSavedAsUtf8) {
  EXPECT_EQ(Encode({u"x := '\u20ac \u65e5 \U0001F3B5';", u"end."}, Format{}),
            "x := '\xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x8e\xb5';\r\nend.");
}

// CanStore checks every line (one line it cannot hold fails the whole set). A Write that cannot
// encode throws before touching the existing file.
TEST(ScriptFile, Windows1252NeverDropsACharacter) {
  const Format w1252{Encoding::Windows1252};
  EXPECT_TRUE(CanStore({u"caf\u00e9 \u20ac"}, w1252));
  EXPECT_FALSE(CanStore({u"caf\u00e9", u"\u65e5"}, w1252));
  EXPECT_TRUE(CanStore({u"\u65e5"}, Format{}));
  EXPECT_THROW(Encode({u"\u2192"}, w1252), Error);
  TempDir dir;
  const std::string path = dir.Write("old.drift", "caf\xe9");
  EXPECT_THROW(Write(path, {u"caf\u00e9 \u2192"}, w1252), Error);
  EXPECT_EQ(ReadFileBytes(path), "caf\xe9");
}

// Replacing the file keeps its 0640 mode.
TEST(ScriptFile, WriteReplacesAtomicallyAndKeepsTheOldFileOnFailure) {
  TempDir dir;
  const std::string path = dir.Write("song.drift", "old");
  chmod(path.c_str(), 0640);
  Write(path, {u"begin", u"end."}, Format{Encoding::Utf8, true, LineBreak::LF});
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF" "begin\nend.");
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_THROW(Write(dir.path() + "/missing/x.drift", {u"a"}, Format{}), Error);
  if (geteuid() != 0) {  // root writes through any permission
    chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(Write(path, {u"new"}, Format{}), Error);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF" "begin\nend.");
  }
  // A path naming a folder is refused.
  EXPECT_THROW(Write(dir.path(), {u"a"}, Format{}), Error);  // a folder is never replaced
}

// Runs `body` in a child process as an ordinary user (root writes through any permission) and
// returns its exit status, or -1 when the child could not become one.
int RunAsUser(const std::function<int()>& body) {
  // The child exits through _exit so that it never runs the parent's test machinery or exit
  // handlers.
  const pid_t pid = fork();
  if (pid == 0) {
    // Status 100 marks a failed drop to user and group 65534. The group is set first, because
    // after setuid the process could no longer change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash, a signal or the reserved 100 all become -1; otherwise the body's own status is
  // returned.
  return WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
}

TEST(ScriptFile, WritesInPlaceWhenTheFolderRefusesATemporaryFile) {
  TempDir dir;
  // The other user must be able to pass through the temporary folder to reach "locked".
  chmod(dir.path().c_str(), 0755);
  const std::string folder = dir.path() + "/locked";
  mkdir(folder.c_str(), 0755);
  const std::string path = dir.Write("locked/song.drift", "old content");
  chmod(path.c_str(), 0666);
  // The file is writable by anyone but the folder is read-only, so no temporary file can be
  // created beside it and only an in-place write can succeed.
  chmod(folder.c_str(), 0555);
  auto save = [&](const std::string& text) {
    // The path is captured by reference and the text by value, and 0 or 1 becomes the child's exit
    // status.
    return [&path, text] {
      try {
        Write(path, Decode(text).lines, Format{Encoding::Utf8, false, LineBreak::LF});
        return 0;
      } catch (const Error&) {
        return 1;
      }
    };
  };
  const int saved = RunAsUser(save("begin\nend."));
  if (saved < 0) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(ReadFileBytes(path), "begin\nend.");

  // A write cut short (here by a file-size limit) puts the old content back.
  const std::string big(100000, 'x');
  EXPECT_EQ(RunAsUser([&] {
              // Ignoring SIGXFSZ turns the limit into a failed write instead of killing the child.
              // The 50000-byte limit sits below the 100000-byte content.
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{50000, 50000};
              setrlimit(RLIMIT_FSIZE, &limit);
              return save(big)();
            }),
            1);
  EXPECT_EQ(ReadFileBytes(path), "begin\nend.");
  // Restores write access so the temporary folder can be removed.
  chmod(folder.c_str(), 0755);
}

TEST(ScriptFile, ReadErrorsNameTheFile) {
  TempDir dir;
  try {
    Read(dir.path() + "/nope.drift");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message quotes the path and adds the system's reason.
    EXPECT_EQ(std::string(e.what()), "Cannot open \"" + dir.path() + "/nope.drift\": No such file or directory");
  }
  EXPECT_THROW(Read(dir.path()), Error);
  const std::string path = dir.Write("a.drift", "begin\r\nend.");
  EXPECT_EQ(Read(path).lines, (std::vector<std::u16string>{u"begin", u"end."}));
  const std::string nul = dir.Write("nul.drift", std::string("a\0b", 3));
  try {
    Read(nul);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open \"" + nul + "\": not a text file (it holds NUL characters; a UTF-16 file needs a byte-order mark)");
  }
}

TEST(ScriptFile, ReadRefusesFifosAndDevicesWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.drift";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO would wait for a writer, and /dev/zero never ends, so both must be refused before any
  // reading starts.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    try {
      Read(path);
      ADD_FAILURE() << path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open \"" + path + "\": not a regular file");
    }
  }
}

}  // namespace
