// `cmake --install` puts drift beside the desktop program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "run_drift.h"

TEST(DriftInstall, InstallsDrift) {
  TempDir dir;
  // DESTDIR keeps the installation in the folder and skips the desktop's cache refresh.
  const std::string command = "DESTDIR='" + dir.path() + "' '" CMAKE_COMMAND_PATH "' --install '" MELODRIFT_BUILD_DIR
                              "' --prefix /opt/melodrift >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const std::filesystem::path drift = dir.path() + "/opt/melodrift/bin/drift";
  ASSERT_TRUE(std::filesystem::exists(drift));
  const std::string version = "'" + drift.string() + "' --version >/dev/null";
  EXPECT_EQ(std::system(version.c_str()), 0);
}
