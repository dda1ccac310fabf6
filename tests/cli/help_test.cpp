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
