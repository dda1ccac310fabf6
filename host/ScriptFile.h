// Reading and writing .drift script files.
//
// Reading: a byte-order mark selects UTF-8 or UTF-16; without one a file that is valid UTF-8
// (plain ASCII included) is UTF-8 and any other is Windows-1252 (files written on the
// original platform). Lines are split at CR LF, CR, LF and U+2028; the encoding, mark and
// line-break style are kept for the next save.
//
// Writing: atomic through a temporary file beside the target, so a failed save leaves the
// previous file as it was. A file its user may not write is never replaced.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace scriptfile {

enum class Encoding { Windows1252, Utf8, Utf16LE, Utf16BE };
enum class LineBreak { CRLF, CR, LF, LineSeparator };

// How a script is stored. The default is that of a new script: UTF-8, CR LF.
struct Format {
  Format() = default;
  Format(Encoding encoding, bool byteOrderMark = false, LineBreak lineBreak = LineBreak::CRLF)
      : encoding(encoding), byteOrderMark(byteOrderMark), lineBreak(lineBreak) {}

  Encoding encoding = Encoding::Utf8;
  bool byteOrderMark = false;
  LineBreak lineBreak = LineBreak::CRLF;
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
