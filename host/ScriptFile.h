// Reading and writing .drift script files: encoding detection (byte-order mark, UTF-8 over the
// first 16384 bytes, else the 8-bit code page), line splitting at CR LF, CR, LF and U+2028, and
// the encoding, mark and line-break style kept for the next save. Writes are atomic: a failed
// save leaves the previous file as it was. A file its user may not write is never replaced.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace scriptfile {

enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };
enum class LineBreak { CRLF, CR, LF, LineSeparator };

// How a script is stored. The default is that of a script never loaded from a file.
struct Format {
  Encoding encoding = Encoding::Ansi;
  bool byteOrderMark = false;
  LineBreak lineBreak = LineBreak::CRLF;
  bool operator==(const Format&) const = default;
};

struct Script {
  std::vector<std::u16string> lines;
  Format format;
};

// A file that cannot be read or written; what() is a one-line message naming the file.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Script Decode(const std::string& bytes);
std::string Encode(const std::vector<std::u16string>& lines, const Format& format);

// Throw Error and change nothing on failure.
Script Read(const std::string& path);
void Write(const std::string& path, const std::vector<std::u16string>& lines, const Format& format);

}  // namespace scriptfile
