// The melodrift program's command line: help and version answer on the console, also where
// no display is available.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#ifdef MELODRIFT_EXE

namespace {

struct Output {
  int status = -1;
  std::string out;
};

// Runs melodrift with args as the shell would, without a display.
Output RunWithoutDisplay(const std::string& args) {
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" MELODRIFT_EXE "' " + args + " 2>/dev/null";
  Output r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(MelodriftProgram, VersionAndHelpNeedNoDisplay) {
  const Output version = RunWithoutDisplay("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Melodrift " MELODRIFT_VERSION "\n");
  const Output help = RunWithoutDisplay("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[FILE.drift]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

}  // namespace

#endif
