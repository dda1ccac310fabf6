// The console host UI of drift run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>

#include "ConsoleHostUI.h"
#include "HostLibrary.h"
#include "ShellState.h"

namespace {

TEST(ConsoleHostUI, DialogsPrintAndReadLines) {
  std::istringstream in("first line\r\n/music/é\n");
  std::ostringstream out;
  TConsoleHostUI ui(in, out);
  EXPECT_EQ(ui.InputBox(u"Title", u"Name?", u"def"), u"first line");
  EXPECT_EQ(ui.GetFolderPath(), u"/music/é");
  // End of input: the default text and an empty path.
  EXPECT_EQ(ui.InputBox(u"Title", u"Name?", u"def"), u"def");
  EXPECT_EQ(ui.GetFolderPath(), u"");
  EXPECT_EQ(ui.MessageBox(u"Go on?", u"Question", hostui::MB_YESNO | hostui::MB_ICONQUESTION), hostui::IDYES);
  EXPECT_EQ(ui.MessageBox(u"Done", u"Info", hostui::MB_OKCANCEL), hostui::IDOK);
  EXPECT_EQ(ui.MessageBox(u"Done", u"Info", hostui::MB_OK), hostui::IDOK);
  ui.ShowMessage(u"héllo");
  ui.ShowError(u"Incorrect path or search mask");
  ui.ShowFiles({u"/a.mp3", u"/b c.mp3"});
  ui.ShowFiles({});
  EXPECT_TRUE(ui.MessageBeep(0));
  EXPECT_EQ(out.str(),
            "Question: Go on?\nInfo: Done\nInfo: Done\nhéllo\nIncorrect path or search mask\n/a.mp3\n/b c.mp3\n");
}

TEST(ConsoleHostUI, InterruptIsAStopRequest) {
  std::istringstream in;
  std::ostringstream out;
  arret = false;
  int stops = 0;
  SetStopHandler([&] { ++stops; });
  {
    TConsoleHostUI ui(in, out);
    ui.InstallInterruptHandler();
    ui.ProcessMessages();
    EXPECT_FALSE(arret);
    std::raise(SIGINT);
    // The wait ends at once, and the next pump turns the interrupt into a stop request.
    const auto start = std::chrono::steady_clock::now();
    ui.Sleep(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ui.ProcessMessages();
    EXPECT_TRUE(arret);
    EXPECT_EQ(stops, 1);
    ui.ProcessMessages();
    EXPECT_EQ(stops, 1);
    // The handler is one-shot: SIGINT now has its default effect until the UI goes away.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  SetStopHandler(nullptr);
  arret = false;
}

}  // namespace
