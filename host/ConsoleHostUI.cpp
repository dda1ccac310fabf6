/*
 * Console host UI: dialogs and messages become lines on the output stream, and answers are read as
 * lines from the input stream. When reading std::cin, ReadStdinLine polls standard input together
 * with a self-pipe that the SIGINT handler writes to, so a blocked read wakes on Ctrl+C; Sleep
 * waits on the same pipe. The handler only sets a flag and writes a byte; ProcessMessages drains
 * the pipe, clears the flag and calls RequestStop. Without InstallInterruptHandler, input and
 * Sleep still work but Ctrl+C keeps its previous behaviour.
 */
#include "ConsoleHostUI.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

#include "codepage.h"

namespace {

// Set only by the handler and cleared by ProcessMessages or the destructor; volatile sig_atomic_t
// so the handler's write is seen.
volatile sig_atomic_t gInterrupted = 0;
// Self-pipe the handler writes to, read end first; -1 while no handler is installed, which Sleep
// and the read loops check.
int gWakePipe[2] = {-1, -1};
struct sigaction gOldAction;

void OnInterrupt(int) {
  gInterrupted = 1;
  if (gWakePipe[1] >= 0) {
    const char c = 1;
    // The write end is non-blocking, so a full pipe makes this write fail rather than hang the
    // handler.
    [[maybe_unused]] ssize_t n = write(gWakePipe[1], &c, 1);
  }
  // The next Ctrl+C ends the program, for a script that never returns to a host function.
  signal(SIGINT, SIG_DFL);
}

std::string U8(const std::u16string& s) { return codepage::Utf16ToUtf8(s); }

}  // namespace

TConsoleHostUI::TConsoleHostUI(std::istream& in, std::ostream& out) : FIn(in), FOut(out) {}

// Restores the previous SIGINT action and resets the globals so another instance can install the
// handler again.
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
  // If the pipe cannot be made, nothing is installed and Ctrl+C keeps its previous behaviour.
  if (pipe(gWakePipe) != 0) return;
  for (int fd : gWakePipe) {
    // Non-blocking so the drain loops end once the pipe is empty.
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
  // Nothing is read: yes/no boxes answer yes, every other kind answers OK.
  return (flags & hostui::MB_TYPEMASK) == hostui::MB_YESNO ? hostui::IDYES : hostui::IDOK;
}

void TConsoleHostUI::ShowMessage(const std::u16string& text) { PrintLine(text); }

void TConsoleHostUI::ShowError(const std::u16string& text) { PrintLine(text); }

void TConsoleHostUI::Prompt(const std::u16string& text) {
  // The prompt goes to stderr, and only for an interactive standard input; FPrompted records that
  // a line break is owed if Ctrl+C ends it.
  if (&FIn == &std::cin && isatty(STDIN_FILENO)) {
    std::cerr << U8(text) << ' ' << std::flush;
    FPrompted = true;
  }
}

bool TConsoleHostUI::ReadStdinLine(std::string& raw) {
  for (;;) {
    const size_t end = FPending.find('\n');
    // Whole buffered lines are handed out before an interruption is noticed.
    if (end != std::string::npos) {
      raw.assign(FPending, 0, end);
      FPending.erase(0, end + 1);
      return true;
    }
    if (FStdinEnded) {
      // A last line without a line break still counts, as with std::getline.
      if (FPending.empty()) return false;
      raw.swap(FPending);
      FPending.clear();
      return true;
    }
    if (gInterrupted) return false;
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    const nfds_t count = gWakePipe[0] >= 0 ? 2 : 1;
    // Waits with no timeout; any failure other than EINTR counts as the end of input.
    if (poll(p, count, -1) < 0) {
      if (errno != EINTR) FStdinEnded = true;
      continue;  // an interruption is seen at the top
    }
    if (count == 2 && (p[1].revents & POLLIN)) {
      // The byte of a Ctrl+C; gInterrupted, checked at the top, says whether it is still unseen.
      char buf[16];
      while (read(gWakePipe[0], buf, sizeof buf) > 0) {
      }
      continue;
    }
    if (p[0].revents & POLLNVAL) {
      FStdinEnded = true;
    } else if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got > 0) FPending.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) FStdinEnded = true;
    }
  }
}

bool TConsoleHostUI::ReadLine(std::u16string& line) {
  std::string raw;
  if (&FIn == &std::cin) {
    if (!ReadStdinLine(raw)) {
      if (gInterrupted) {
        // Ctrl+C at the prompt: it ends the prompt and stops the script.
        if (FPrompted) std::cerr << '\n' << std::flush;
        FPrompted = false;
        ProcessMessages();
      }
      return false;
    }
  } else if (!std::getline(FIn, raw)) {
    return false;
  }
  FPrompted = false;
  // Drops a trailing carriage return, so a CRLF line reads the same as an LF line.
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = codepage::Utf8ToUtf16(raw);
  return true;
}

std::u16string TConsoleHostUI::InputBox(const std::u16string& title, const std::u16string& prompt,
                                        const std::u16string& defaultText) {
  // With a title the prompt reads "title - prompt [default]"; with an empty title only the prompt
  // text is shown.
  Prompt(title.empty() ? prompt : title + u" - " + prompt + u" [" + defaultText + u"]");
  std::u16string line;
  // End of input or Ctrl+C yields the default text.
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

// Empties the wake pipe, then turns a pending Ctrl+C into a stop request on the caller's thread.
void TConsoleHostUI::ProcessMessages() {
  if (gWakePipe[0] >= 0) {
    char buf[16];
    while (read(gWakePipe[0], buf, sizeof buf) > 0) {
    }
  }
  if (gInterrupted) {
    gInterrupted = 0;
    FInterrupted = true;
    RequestStop();
  }
}

void TConsoleHostUI::Sleep(uint32_t milliseconds) {
  if (gWakePipe[0] < 0) {
    THostUI::Sleep(milliseconds);
    return;
  }
  // Returns at once when Ctrl+C is pending; otherwise the poll ends early when the handler writes,
  // leaving the flag for ProcessMessages.
  if (gInterrupted) return;
  pollfd p{gWakePipe[0], POLLIN, 0};
  poll(&p, 1, static_cast<int>(milliseconds));
}
