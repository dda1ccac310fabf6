// The host UI of `drift run`: dialogs become lines on standard output and answers read from
// standard input; Ctrl+C is the stop button.
//   showMessage(s)     prints s
//   MessageBox         prints "caption: text" and answers IDOK (IDYES for MB_YESNO)
//   listFiles errors   print the error text
//   inputBox           reads one line (end of input: the default text)
//   getFolderPath      reads one line (end of input: empty)
//   showFiles          prints every entry of the list, one per line
//   MessageBeep        rings the terminal bell on standard error when it is a terminal
// When standard input is a terminal, inputBox and getFolderPath show their prompt on
// standard error first. Reading standard input (std::cin) waits for Ctrl+C too: a Ctrl+C at a
// prompt ends it as a cancel would and is a stop request at once.
#pragma once

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "HostUI.h"

class TConsoleHostUI : public THostUI {
 public:
  TConsoleHostUI(std::istream& in, std::ostream& out);
  ~TConsoleHostUI() override;

  int32_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override;
  void ShowMessage(const std::u16string& text) override;
  void ShowError(const std::u16string& text) override;
  std::u16string InputBox(const std::u16string& title, const std::u16string& prompt,
                          const std::u16string& defaultText) override;
  std::u16string GetFolderPath() override;
  bool MessageBeep(uint32_t beepType) override;
  void ShowFiles(const std::vector<std::u16string>& files) override;
  // Turns a Ctrl+C received since the last call into RequestStop().
  void ProcessMessages() override;
  // Sleeps, waking at once on Ctrl+C.
  void Sleep(uint32_t milliseconds) override;

  // Catches SIGINT: the first one is a stop request (seen at the next ProcessMessages); after
  // it, SIGINT has its default effect again, so a second Ctrl+C ends the program. Undone by
  // the destructor.
  void InstallInterruptHandler();
  // Whether a Ctrl+C has stopped the script (rather than another stop request).
  bool Interrupted() const { return FInterrupted; }

  // One line of standard input read from its descriptor, so that the wait also ends on
  // Ctrl+C; false at the end of input or on Ctrl+C (gInterrupted is then set, and the next
  // ProcessMessages makes it a stop request). What was read beyond the line waits in FPending
  // for the next one, so the script's prompts and other readers of standard input (the
  // debugger's commands) must all read through here.
  bool ReadStdinLine(std::string& raw);

 private:
  bool ReadLine(std::u16string& line);
  void Prompt(const std::u16string& text);
  void PrintLine(const std::u16string& text);

  std::istream& FIn;
  std::ostream& FOut;
  bool FInterruptInstalled = false;
  std::string FPending;
  bool FStdinEnded = false;
  bool FPrompted = false;  // a prompt is on the terminal, waiting for its line
  bool FInterrupted = false;
};
