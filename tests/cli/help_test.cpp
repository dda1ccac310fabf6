/*
 * Checks drift's help and version texts. --help exits 0 and shows the usage line, while an unknown
 * command or no command at all exits 2. Every summary in the command list starts at the same
 * column. drift run --help describes Ctrl+C and status 130, and --version prints the configured
 * version.
 */
#include <gtest/gtest.h>

#include "run_drift.h"

TEST(Drift, HelpAndUnknownCommand) {
  const auto help = RunDrift({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: drift COMMAND"), std::string::npos);
  const auto bad = RunDrift({"no-such-command"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "drift: unknown command 'no-such-command' (see drift --help)\n");
  EXPECT_EQ(RunDrift({}).status, 2);
}

// Every line of the command list has its summary at one column.
TEST(Drift, HelpColumnsLineUp) {
  const auto help = RunDrift({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string list = help.out.substr(help.out.find("Commands:\n") + 10);
  // The column is the offset of "show this help" within its own line: its position minus the
  // position just past the newline before it.
  const size_t column = list.find("show this help") - list.rfind('\n', list.find("show this help")) - 1;
  size_t lines = 0;
  for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1, ++lines) {
    const std::string line = list.substr(at, list.find('\n', at) - at);
    SCOPED_TRACE(line);
    ASSERT_GT(line.size(), column);
    // Two spaces before the column and a non-space at it: each summary starts exactly at that
    // column.
    EXPECT_EQ(line.substr(column - 2, 2), "  ");
    EXPECT_NE(line[column], ' ');
  }
  // A count above 8 makes sure the loop went through the whole list and not only a few lines.
  EXPECT_GT(lines, 8u);
}

TEST(Drift, CommandHelpAndVersion) {
  const auto run = RunDrift({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "Usage: drift run FILE\n");
  EXPECT_NE(run.out.find("Ctrl+C is the STOP button"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status 130"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  const auto version = RunDrift({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "drift (Melodrift) " MELODRIFT_VERSION "\n");
}
