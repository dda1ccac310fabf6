/*
 * Runs the drift executable with standard input and output on pipes and standard error on a pipe
 * or a pseudo-terminal, then drives it from one poll loop: it feeds input without blocking,
 * collects both outputs until each closes, and can send SIGINT a set time after the first output,
 * SIGKILL after a watchdog delay, and close held-open input ten seconds after the interrupt.
 * TempDir and ReadFileBytes prepare and read the files such runs use.
 */
#include "run_drift.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef DRIFT_EXE
#define DRIFT_EXE "drift"
#endif

DriftResult RunDrift(const std::vector<std::string>& args, const std::string& input, int interruptAfterMs,
                     bool keepInputOpen, int watchdogMs, bool errorsOnTerminal) {
  std::chrono::steady_clock::time_point interruptAt{}, killAt{}, closeInputAt{};
  // A non-positive delay disables the interrupt by treating it as already sent.
  bool interrupted = interruptAfterMs <= 0;
  std::signal(SIGPIPE, SIG_IGN);  // drift may exit before reading all its input
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out)) throw std::runtime_error("pipe failed");
  // err[0] is read, err[1] is the child's standard error, as with a pipe.
  if (errorsOnTerminal ? openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0 : pipe(err) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1], or closing the parent's end would never give it end
    // of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    std::string exe = DRIFT_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  DriftResult r;
  size_t written = 0;
  int inFd = in[1];
  // With nothing to send, input closes at once so the child reads end of input immediately;
  // otherwise writes are non-blocking, so a child that stops reading cannot stall the loop that
  // drains its output.
  if (input.empty() && !keepInputOpen) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  std::string* sinks[2] = {&r.out, &r.err};
  int fds[2] = {out[0], err[0]};
  while (fds[0] >= 0 || fds[1] >= 0) {
    int timeout = -1;
    // The interrupt clock starts at the first byte of standard output, not at launch; a default
    // time_point means a deadline is unset.
    if (!interrupted && interruptAt == std::chrono::steady_clock::time_point{} && !r.out.empty())
      interruptAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(interruptAfterMs);
    if (!interrupted && interruptAt != std::chrono::steady_clock::time_point{}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(interruptAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGINT);
        interrupted = true;
        if (keepInputOpen) closeInputAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (watchdogMs > 0) killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
      } else {
        timeout = static_cast<int>(left.count());
      }
    }
    // Plain assignment suffices here: killAt is set only after the interrupt has fired, so these
    // two deadlines are never pending together.
    if (killAt != std::chrono::steady_clock::time_point{}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        killAt = {};
      } else {
        timeout = static_cast<int>(left.count());
      }
    }
    if (closeInputAt != std::chrono::steady_clock::time_point{} && inFd >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closeInputAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        close(inFd);
        inFd = -1;
      } else {
        timeout = timeout < 0 ? static_cast<int>(left.count()) : std::min(timeout, static_cast<int>(left.count()));
      }
    }
    pollfd p[3];
    int n = 0;
    // Slots stay at fixed positions 0, 1 and 2; poll ignores a negative descriptor, which covers
    // closed outputs and input not being fed.
    for (int i = 0; i < 2; ++i) p[n++] = {fds[i], POLLIN, 0};
    const bool feeding = inFd >= 0 && written < input.size();
    p[n++] = {feeding ? inFd : -1, POLLOUT, 0};
    if (poll(p, static_cast<nfds_t>(n), timeout) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Hangup and error count as readable, so the read below either takes the remaining data or
      // returns end or failure and the stream is closed.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = read(fds[i], buf, sizeof buf);
      if (got <= 0) {
        close(fds[i]);
        fds[i] = -1;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(got));
      }
    }
    if (feeding && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A failed write closes the input; with SIGPIPE ignored, a child that already exited gives
      // an error here rather than ending this process.
      if (put < 0 || (written == input.size() && !keepInputOpen)) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 when the child ended by a signal, such as the watchdog's SIGKILL.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "melodrift-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the string's buffer must be writable.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string full = path_ + "/" + name;
  std::ofstream f(full, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + full);
  return full;
}

// A file that cannot be opened yields an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
