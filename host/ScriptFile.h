// Reading and writing .drift script files.
//
// Reading: a byte-order mark selects UTF-8 or UTF-16; without one a file that is valid UTF-8
// (plain ASCII included) is UTF-8 and any other is Windows-1252 (files written on the
// original platform). Lines are split at CR LF, CR, LF and U+2028. Whatever is read is written
// back byte for byte by the next save unless the text was changed: a file whose text cannot
// be shown and saved back unchanged (NUL characters, broken UTF-16) is refused with a message.
// Reading refuses anything but a regular file, so a FIFO or a device never blocks it.
//
// Writing: atomic through a temporary file beside the target, so a failed save leaves the
// previous file as it was; where the folder refuses the temporary file but the file itself
// may be written, in place, with the old content written back on failure. A file its user may
// not write is never replaced.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scriptfile {

enum class Encoding { Windows1252, Utf8, Utf16LE, Utf16BE };
enum class LineBreak { CRLF, CR, LF, LineSeparator };

// How a script is stored. The default is that of a new script: UTF-8, CR LF.
struct Format {
  Format() = default;
  Format(Encoding encoding, bool byteOrderMark = false, LineBreak lineBreak = LineBreak::CRLF,
         std::vector<LineBreak> breaks = {})
      : encoding(encoding), byteOrderMark(byteOrderMark), lineBreak(lineBreak), breaks(std::move(breaks)) {}

  Encoding encoding = Encoding::Utf8;
  bool byteOrderMark = false;
  // The style of every line break: the file's, or its most telling one when it mixes them.
  LineBreak lineBreak = LineBreak::CRLF;
  // For a file that mixes line breaks: the break after each line but the last, written back
  // while the script has as many lines (otherwise every break is `lineBreak`).
  std::vector<LineBreak> breaks;
  bool operator==(const Format&) const = default;
};

struct Script {
  std::vector<std::u16string> lines;
  Format format;
};

// A file that cannot be read or written; what() is a one-line message (naming the file, from
// Read and Write).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Error for bytes that cannot be read faithfully.
Script Decode(const std::string& bytes);
// Throws Error when the encoding cannot store a character of the lines (see CanStore).
std::string Encode(const std::vector<std::u16string>& lines, const Format& format);
// Whether the format's encoding stores every character of the lines (only Windows-1252 lacks
// some).
bool CanStore(const std::vector<std::u16string>& lines, const Format& format);

// Throw Error and change nothing on failure.
Script Read(const std::string& path);
void Write(const std::string& path, const std::vector<std::u16string>& lines, const Format& format);

}  // namespace scriptfile
