// The host UI of the desktop program: the real Qt message boxes, input box, folder picker and
// beep, the file-list window, and the pumping of window events while a script waits or loops.
#pragma once

#include <QString>

#include "HostUI.h"

class QWidget;
class TForm2;

class TQtHostUI : public THostUI {
 public:
  // Dialogs are centred on `owner` (the main window); showFiles shows `fileList`.
  TQtHostUI(QWidget* owner, TForm2* fileList);

  // The dialogs are shown over the owner without blocking it, so "STOP !" stays usable; each
  // call waits until its dialog is answered or a stop request (WakeUp) closes it as cancelled.
  // QMessageBox with the button set, icon and default button of the MB_* flags; MB_SYSTEMMODAL
  // keeps it above every window. Closing it with Escape or the title bar answers IDCANCEL when
  // it has a Cancel button, IDNO for Yes/No, and IDOK for a single OK.
  int32_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override;
  void ShowMessage(const std::u16string& text) override;
  void ShowError(const std::u16string& text) override;
  std::u16string InputBox(const std::u16string& title, const std::u16string& prompt,
                          const std::u16string& defaultText) override;
  // Starts in the folder chosen last.
  std::u16string GetFolderPath() override;
  bool MessageBeep(uint32_t beepType) override;
  void ShowFiles(const std::vector<std::u16string>& files) override;
  void ProcessMessages() override;
  // Runs the window's events for `milliseconds` (so the window stays fully responsive while
  // music plays); returns early once a stop is requested (WakeUp).
  void Sleep(uint32_t milliseconds) override;

  // Ends a Sleep now in progress (a stop, or Next on the "now playing" strip) and closes the
  // script's dialog now open, if any (as if cancelled).
  static void WakeUp();

 private:
  QWidget* FOwner;
  TForm2* FFileList;
  QString FLastFolder;
};
