// A scripted stand-in for the host UI: records every call as a line and answers from queues.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "HostUI.h"
#include "codepage.h"

class FakeHostUI : public THostUI {
 public:
  // Construction makes this object the host UI, and destruction clears that setting, so host calls
  // reach the fake only while it lives.
  FakeHostUI() { SetHostUI(this); }
  ~FakeHostUI() override { SetHostUI(nullptr); }

  static std::string U8(const std::u16string& s) { return codepage::Utf16ToUtf8(s); }

  int32_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override {
    log.push_back("MessageBox " + U8(caption) + ": " + U8(text) + " (" + std::to_string(flags) + ")");
    // Answers come from the front of boxAnswers; once it is empty, every box answers IDOK.
    return Pop(boxAnswers, hostui::IDOK);
  }
  void ShowMessage(const std::u16string& text) override { log.push_back("ShowMessage " + U8(text)); }
  void ShowError(const std::u16string& text) override { log.push_back("ShowError " + U8(text)); }
  std::u16string InputBox(const std::u16string& title, const std::u16string& prompt,
                          const std::u16string& defaultText) override {
    log.push_back("InputBox " + U8(title) + ": " + U8(prompt) + " [" + U8(defaultText) + "]");
    // Without a queued input, the box returns its own default text, as a user accepting it would.
    return Pop(inputs, defaultText);
  }
  std::u16string GetFolderPath() override {
    log.push_back("GetFolderPath");
    // With no queued folder, the answer is an empty path.
    return Pop(folders, std::u16string());
  }
  bool MessageBeep(uint32_t beepType) override {
    log.push_back("MessageBeep " + std::to_string(beepType));
    return true;
  }
  void ShowFiles(const std::vector<std::u16string>& files) override {
    std::string line = "ShowFiles";
    for (const auto& f : files) line += " " + U8(f);
    log.push_back(line);
  }
  void ProcessMessages() override {
    ++pumps;
    // onPump gets the running pump count, so a test can act at a chosen pump, e.g. request a stop
    // on the third.
    if (onPump) onPump(pumps);
  }
  void Sleep(uint32_t milliseconds) override {
    slept += milliseconds;
    // The total is recorded, and the base class still does the real wait.
    THostUI::Sleep(milliseconds);
  }

  // One line per call, in call order, with UTF-16 text converted to UTF-8.
  std::vector<std::string> log;
  std::deque<int32_t> boxAnswers;
  std::deque<std::u16string> inputs;
  std::deque<std::u16string> folders;
  std::function<void(int pumps)> onPump;
  int pumps = 0;
  uint32_t slept = 0;

 private:
  // Returns the front item and removes it, or gives fallback and leaves the empty queue as it is.
  template <typename T>
  static T Pop(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = q.front();
    q.pop_front();
    return v;
  }
};
