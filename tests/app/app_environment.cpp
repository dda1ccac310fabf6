// One QApplication for the whole test program, on the offscreen platform unless the
// environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "ShellState.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Playback in real time without a sound card.
    if (qEnvironmentVariableIsEmpty("MELODRIFT_AUDIO_SINK")) qputenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true");
    ShellInitialize();
    // The window's settings (zoom, recent files) go to a folder of the test run, never to
    // the user's own.
    settings_ = std::make_unique<QTemporaryDir>();
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, settings_->path());
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QStringLiteral("Melodrift"));
    // What the window keeps between runs (the volume) goes to a folder of the test's own.
    settings_ = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    // Closing a test's window must not end the event loops of the tests after it.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    settings_.reset();
    app_.reset();
    settings_.reset();
    ShellFinalize();
  }

 private:
  int argc_ = 1;
  char name_[10] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QTemporaryDir> settings_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
