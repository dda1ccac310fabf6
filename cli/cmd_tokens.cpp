// drift tokens FILE: the script's tokens as the compiler sees them, one line each:
//   <row>:<col> <pos> <kind> <text>
// with the text as written (nothing after the kind when it is empty), ending with CSTI_EOF,
// or with "error <kind> at <row>:<col> <pos>" and status 1 at a lexical error. Texts are the
// 8-bit code page's bytes, as the compiler reads them.

#include <charconv>
#include <cstdio>

#include "ScriptFile.h"
#include "codepage.h"
#include "drift.h"
#include "uPSUtils.h"

namespace {

class Output {
 public:
  ~Output() { Flush(); }
  Output& operator<<(std::string_view s) {
    buffer_.append(s);
    return *this;
  }
  Output& operator<<(uint32_t n) {
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    buffer_.append(digits, end);
    return *this;
  }
  void EndLine() {
    buffer_ += '\n';
    if (buffer_.size() >= 1 << 16) Flush();
  }
  void Flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

int Tokens(const std::vector<std::string>& args) {
  if (args.size() != 1) return drift::Fail("usage: drift tokens FILE");
  std::string text;
  try {
    text = codepage::ScriptToAnsi(scriptfile::Read(args[0]).lines);
  } catch (const scriptfile::Error& e) {
    return drift::Fail(e.what());
  }

  TPSPascalParser parser;
  TPSParserErrorKind error = iNoError;
  parser.SetOnParserError([&](TPSPascalParser&, TPSParserErrorKind kind) { error = kind; });
  parser.SetText(text);
  Output out;
  for (;;) {
    if (error != iNoError) {
      out << "error " << ParserErrorKindName(error) << " at " << parser.Row() << ":"
          << parser.GetCol() << " " << parser.CurrTokenPos();
      out.EndLine();
      return 1;
    }
    out << parser.Row() << ":" << parser.GetCol() << " " << parser.CurrTokenPos() << " "
        << TokenName(parser.CurrTokenID());
    if (!parser.OriginalToken().empty()) out << " " << parser.OriginalToken();
    out.EndLine();
    if (parser.CurrTokenID() == CSTI_EOF) return 0;
    parser.Next();
  }
}

}  // namespace

DRIFT_COMMAND(tokens, "tokens FILE", "print the tokens of a script, one per line", Tokens);
