#include "ConsoleHostUI.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "codepage.h"

namespace {

volatile sig_atomic_t gInterrupted = 0;
int gWakePipe[2] = {-1, -1};
struct sigaction gOldAction;

void OnInterrupt(int) {
  gInterrupted = 1;
  if (gWakePipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(gWakePipe[1], &c, 1);
  }
  // The next Ctrl+C ends the program, for a script that never returns to a host function.
  signal(SIGINT, SIG_DFL);
}

std::string U8(const std::u16string& s) { return codepage::Utf16ToUtf8(s); }

}  // namespace

TConsoleHostUI::TConsoleHostUI(std::istream& in, std::ostream& out) : FIn(in), FOut(out) {}

TConsoleHostUI::~TConsoleHostUI() {
  if (FInterruptInstalled) {
    sigaction(SIGINT, &gOldAction, nullptr);
    close(gWakePipe[0]);
    close(gWakePipe[1]);
    gWakePipe[0] = gWakePipe[1] = -1;
    gInterrupted = 0;
  }
}

void TConsoleHostUI::InstallInterruptHandler() {
  if (FInterruptInstalled) return;
  if (pipe(gWakePipe) != 0) return;
  for (int fd : gWakePipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &gOldAction);
  FInterruptInstalled = true;
}

void TConsoleHostUI::PrintLine(const std::u16string& text) { FOut << U8(text) << '\n' << std::flush; }

int32_t TConsoleHostUI::MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  PrintLine(caption + u": " + text);
  return (flags & hostui::MB_TYPEMASK) == hostui::MB_YESNO ? hostui::IDYES : hostui::IDOK;
}

void TConsoleHostUI::ShowMessage(const std::u16string& text) { PrintLine(text); }

void TConsoleHostUI::ShowError(const std::u16string& text) { PrintLine(text); }

void TConsoleHostUI::Prompt(const std::u16string& text) {
  if (&FIn == &std::cin && isatty(STDIN_FILENO)) std::cerr << U8(text) << ' ' << std::flush;
}

bool TConsoleHostUI::ReadLine(std::u16string& line) {
  std::string raw;
  if (!std::getline(FIn, raw)) return false;
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = codepage::Utf8ToUtf16(raw);
  return true;
}

std::u16string TConsoleHostUI::InputBox(const std::u16string& title, const std::u16string& prompt,
                                        const std::u16string& defaultText) {
  Prompt(title.empty() ? prompt : title + u" - " + prompt + u" [" + defaultText + u"]");
  std::u16string line;
  return ReadLine(line) ? line : defaultText;
}

std::u16string TConsoleHostUI::GetFolderPath() {
  Prompt(u"Folder:");
  std::u16string line;
  return ReadLine(line) ? line : std::u16string();
}

bool TConsoleHostUI::MessageBeep(uint32_t) {
  if (isatty(STDERR_FILENO)) std::cerr << '\a' << std::flush;
  return true;
}

void TConsoleHostUI::ShowFiles(const std::vector<std::u16string>& files) {
  for (const auto& f : files) PrintLine(f);
}

void TConsoleHostUI::ProcessMessages() {
  if (gWakePipe[0] >= 0) {
    char buf[16];
    while (read(gWakePipe[0], buf, sizeof buf) > 0) {
    }
  }
  if (gInterrupted) {
    gInterrupted = 0;
    RequestStop();
  }
}

void TConsoleHostUI::Sleep(uint32_t milliseconds) {
  if (gWakePipe[0] < 0) {
    THostUI::Sleep(milliseconds);
    return;
  }
  if (gInterrupted) return;
  pollfd p{gWakePipe[0], POLLIN, 0};
  poll(&p, 1, static_cast<int>(milliseconds));
}
