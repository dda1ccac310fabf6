// What the main-window tests share: a window whose dialogs and script component the test
// controls.
#pragma once

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "ShellState.h"
#include "Unit1.h"
#include "uPSComponent.h"

// Answers the window's dialogs from queues (an empty answer is a cancel) and records errors.
class FakeDialogs : public TDialogs {
 public:
  std::deque<QString> scripts, saves, files, folders;
  QStringList errors;
  int asked = 0;

  QString OpenScript(QWidget*) override { return Next(scripts); }
  QString SaveScript(QWidget*) override { return Next(saves); }
  QString OpenAnyFile(QWidget*) override { return Next(files); }
  QString PickFolder(QWidget*) override { return Next(folders); }
  void ShowError(QWidget*, const QString& text) override { errors.append(text); }

 private:
  QString Next(std::deque<QString>& answers) {
    ++asked;
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A script component whose compile and run the test scripts.
class FakeScript : public TPSScript {
 public:
  struct Message {
    std::string text;
    bool error;
    uint32_t position;
  };
  std::vector<Message> messages;
  bool compiles = true;
  // The run; true for success. Runs with Running() true.
  std::function<bool()> run = [] { return true; };
  std::string errorText;
  uint32_t errorProc = 0, errorOffset = 0, errorPosition = 0;
  int compileCount = 0, stopCount = 0;

  bool Compile() override {
    ++compileCount;
    return compiles;
  }
  bool Execute() override {
    running = true;
    const bool ok = run();
    running = false;
    return ok;
  }
  void Stop() override { ++stopCount; }
  bool GetRunning() const override { return running; }
  uint32_t GetCompMsgCount() const override { return static_cast<uint32_t>(messages.size()); }
  tbtString CompilerErrorToStr(uint32_t i) const override { return messages.at(i).text; }
  bool CompMsgIsError(uint32_t i) const override { return messages.at(i).error; }
  uint32_t CompMsgPos(uint32_t i) const override { return messages.at(i).position; }
  tbtString GetExecErrorString() const override { return errorText; }
  uint32_t GetExecErrorProcNo() const override { return errorProc; }
  uint32_t GetExecErrorByteCodePosition() const override { return errorOffset; }
  uint32_t GetExecErrorPosition() const override { return errorPosition; }

 private:
  bool running = false;
};

class MainWindowTest : public ::testing::Test {
 protected:
  // A window with the real script component.
  void SetUp() override {
    fichier.clear();
    auto owned = std::make_unique<FakeDialogs>();
    dialogs = owned.get();
    form = std::make_unique<TForm1>(std::move(owned));
  }
  // A window with a scripted component.
  FakeScript& UseFakeScript() {
    auto owned = std::make_unique<FakeDialogs>();
    dialogs = owned.get();
    auto script = std::make_unique<FakeScript>();
    FakeScript& fake = *script;
    form = std::make_unique<TForm1>(std::move(owned), std::move(script));
    return fake;
  }
  QStringList ResultLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }

  std::unique_ptr<TForm1> form;
  FakeDialogs* dialogs = nullptr;
};
