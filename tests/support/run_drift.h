// Runs the drift program built alongside the tests and captures what it prints.
#pragma once

#include <string>
#include <vector>

struct DriftResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// args are passed as they are (no shell); input is fed to standard input. With
// interruptAfterMs > 0, drift gets SIGINT (Ctrl+C) that many milliseconds after its first
// output on standard output. With keepInputOpen, standard input stays open after the input,
// as a terminal's does, so a read waits; it is closed 10 s after the SIGINT at the latest, so
// that a drift which ignores the SIGINT ends (at the end of its input) instead of hanging.
// With watchdogMs > 0 as well, drift is killed (status -1) when it has not ended that many
// milliseconds after the interrupt. With errorsOnTerminal, standard error is a pseudo-terminal
// (which writes a line break as CR LF) instead of a pipe.
DriftResult RunDrift(const std::vector<std::string>& args, const std::string& input = "", int interruptAfterMs = 0,
                     bool keepInputOpen = false, int watchdogMs = 0, bool errorsOnTerminal = false);

// A fresh empty folder under the system's temporary folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes bytes to name inside the folder and returns the full path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
