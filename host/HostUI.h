// The user interface the host library reaches: message boxes, the input box, the folder
// picker, the beep, the file-list window and the pumping of pending events while a host
// function waits. The desktop program implements it with Qt, `drift run` with the console
// (ConsoleHostUI.h), tests with a scripted fake. The host library itself stays free of any UI
// toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Message-box flags and results, with the values scripts see as constants of the same names.
namespace hostui {
inline constexpr uint32_t MB_OK = 0;
inline constexpr uint32_t MB_OKCANCEL = 1;
inline constexpr uint32_t MB_YESNO = 4;
inline constexpr uint32_t MB_ICONERROR = 16;  // also MB_ICONHAND
inline constexpr uint32_t MB_ICONQUESTION = 32;
inline constexpr uint32_t MB_ICONWARNING = 48;      // also MB_ICONEXCLAMATION
inline constexpr uint32_t MB_ICONINFORMATION = 64;  // also MB_ICONASTERISK
inline constexpr uint32_t MB_DEFBUTTON1 = 0;
inline constexpr uint32_t MB_DEFBUTTON2 = 256;
inline constexpr uint32_t MB_DEFBUTTON3 = 512;
inline constexpr uint32_t MB_SYSTEMMODAL = 4096;
// Masks selecting the button set (low nibble), the icon and the default button of the flags.
inline constexpr uint32_t MB_TYPEMASK = 0x0F;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
inline constexpr uint32_t MB_DEFMASK = 0xF00;

inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;
}  // namespace hostui

class THostUI {
 public:
  virtual ~THostUI() = default;

  // A modal message box with the given text, caption and MB_* flags (button set in the low
  // nibble: MB_OK, MB_OKCANCEL, MB_YESNO; icon; default button). Returns the ID* value of the
  // button pressed; closing the box without a button answers IDCANCEL for MB_OKCANCEL, IDNO
  // for MB_YESNO and IDOK for MB_OK.
  virtual int32_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) = 0;

  // showMessage: a modal box with `text`, the application title as caption and an OK button.
  virtual void ShowMessage(const std::u16string& text) = 0;

  // A modal error box with an OK button (listFiles' "Incorrect path or search mask").
  virtual void ShowError(const std::u16string& text) = 0;

  // A modal input dialog: caption `title`, label `prompt`, an edit field pre-filled with
  // `defaultText`. Returns the field's text when confirmed, `defaultText` when cancelled.
  virtual std::u16string InputBox(const std::u16string& title, const std::u16string& prompt,
                                  const std::u16string& defaultText) = 0;

  // The folder picker: the chosen folder's full path, empty when cancelled.
  virtual std::u16string GetFolderPath() = 0;

  // The system sound for a message-box icon flag (or 0); true when it could be played.
  virtual bool MessageBeep(uint32_t beepType) = 0;

  // The file-list window, shown modally with `files` in order; returns when it is closed.
  virtual void ShowFiles(const std::vector<std::u16string>& files) = 0;

  // Handles every pending event (window messages; the console's Ctrl+C) and returns. A stop
  // request seen here sets `arret` (ShellState.h) and stops the running script, so the next
  // poll of a waiting host function ends the wait.
  virtual void ProcessMessages() = 0;

  // Waits `milliseconds` without using the processor between two ProcessMessages calls of a
  // waiting host function (playback). An implementation may return early when an event
  // arrives (the console does so on Ctrl+C). The default sleeps.
  virtual void Sleep(uint32_t milliseconds);
};

// The interface the host library uses; null until a host installs one (the host functions
// then answer as if every dialog were cancelled and print nothing).
THostUI* GetHostUI();
void SetHostUI(THostUI* ui);

// The stop request ("STOP !", closing the main window, Ctrl+C): sets `arret` and then calls the
// handler installed by the host that runs the script (which stops the script component when it
// is running). Safe to call when nothing runs.
void RequestStop();
void SetStopHandler(std::function<void()> handler);
