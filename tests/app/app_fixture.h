// What the main-window tests share: a window whose dialogs and script component the test
// controls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "QtHostUI.h"
#include "ShellState.h"
#include "Unit1.h"
#include "codepage.h"
#include "uPSComponent.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The dialog now shown, modal or not; null when none is.
inline QDialog* OpenDialog() {
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return modal;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Once a dialog is open, hands it to `answer` (which must close it).
inline void WhenDialogOpens(std::function<void(QWidget*)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (QWidget* dialog = OpenDialog()) {
      poll->stop();
      poll->deleteLater();
      answer(dialog);
    }
  });
  poll->start(10);
}

// Answers the window's dialogs from queues (an empty answer is a cancel) and records errors.
class FakeDialogs : public TDialogs {
 public:
  std::deque<QString> scripts, saves, files, folders;
  // Answers to "Enregistrer les modifications ?"; none left answers Annuler.
  std::deque<SaveChoice> saveChoices;
  QStringList errors;
  int asked = 0;
  // The titles "Enregistrer les modifications ?" was asked under.
  QStringList saveQuestions;

  QString OpenScript(QWidget*) override { return Next(scripts); }
  QString SaveScript(QWidget*) override { return Next(saves); }
  QString OpenAnyFile(QWidget*) override { return Next(files); }
  QString PickFolder(QWidget*) override { return Next(folders); }
  void ShowError(QWidget*, const QString& text) override { errors.append(text); }
  SaveChoice AskSaveChanges(QWidget*, const QString& title) override {
    saveQuestions.append(title);
    if (saveChoices.empty()) return SaveChoice::Cancel;
    const SaveChoice choice = saveChoices.front();
    saveChoices.pop_front();
    return choice;
  }

  // "Save as UTF-8?": the file names asked about, answered from the queue (empty: no).
  QStringList utf8Questions;
  std::deque<bool> utf8Answers;
  bool AskSaveAsUtf8(QWidget*, const QString& fileName) override {
    utf8Questions.append(fileName);
    if (utf8Answers.empty()) return false;
    const bool answer = utf8Answers.front();
    utf8Answers.pop_front();
    return answer;
  }

 private:
  QString Next(std::deque<QString>& answers) {
    ++asked;
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The window's host UI with the scripts' dialogs answered from queues and recorded as lines;
// event processing and the waits between playback polls are the real Qt ones.
class ScriptedHostUI : public TQtHostUI {
 public:
  ScriptedHostUI() : TQtHostUI(nullptr, nullptr) {}

  static std::string U8(const std::u16string& s) { return codepage::Utf16ToUtf8(s); }

  int32_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override {
    log.push_back("MessageBox " + U8(caption) + ": " + U8(text) + " (" + std::to_string(flags) + ")");
    return Next(boxAnswers, 1);
  }
  void ShowMessage(const std::u16string& text) override { log.push_back("ShowMessage " + U8(text)); }
  void ShowError(const std::u16string& text) override { log.push_back("ShowError " + U8(text)); }
  std::u16string InputBox(const std::u16string& title, const std::u16string& prompt,
                          const std::u16string& defaultText) override {
    log.push_back("InputBox " + U8(title) + ": " + U8(prompt) + " [" + U8(defaultText) + "]");
    return Next(inputs, defaultText);
  }
  std::u16string GetFolderPath() override {
    log.push_back("GetFolderPath");
    return Next(folders, std::u16string());
  }
  bool MessageBeep(uint32_t type) override {
    log.push_back("MessageBeep " + std::to_string(type));
    return true;
  }
  void ShowFiles(const std::vector<std::u16string>& files) override {
    log.push_back("ShowFiles " + std::to_string(files.size()));
  }

  std::vector<std::string> log;
  std::deque<int32_t> boxAnswers;
  std::deque<std::u16string> inputs, folders;

 private:
  template <typename T>
  static T Next(std::deque<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T answer = answers.front();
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
    UseScriptedUI();
  }
  void UseScriptedUI() {
    auto owned = std::make_unique<ScriptedHostUI>();
    ui = owned.get();
    form->ReplaceHostUI(std::move(owned));
  }
  // A window with a scripted component.
  FakeScript& UseFakeScript() {
    auto owned = std::make_unique<FakeDialogs>();
    dialogs = owned.get();
    auto script = std::make_unique<FakeScript>();
    FakeScript& fake = *script;
    form = std::make_unique<TForm1>(std::move(owned), std::move(script));
    UseScriptedUI();
    return fake;
  }
  QStringList ResultLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }

  // Runs the script `lines` from the editor, as "Exécuter" does.
  QStringList RunScript(const std::vector<std::u16string>& lines) {
    form->SetEditorLines(lines);
    form->Button1Click();
    return ResultLines();
  }

  std::unique_ptr<TForm1> form;
  FakeDialogs* dialogs = nullptr;
  ScriptedHostUI* ui = nullptr;
};
