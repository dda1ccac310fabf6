// drift run: what it does with bad arguments and files it cannot read.
#include <gtest/gtest.h>

#include "run_drift.h"

namespace {

TEST(DriftRunCommand, RefusesBadArgumentsAndUnreadableFiles) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string errPart;
  } cases[] = {
      {{"run"}, "usage: drift run FILE"},
      {{"run", "a.drift", "b.drift"}, "usage: drift run FILE"},
      {{"run", dir.path() + "/missing.drift"}, "missing.drift"},
      {{"run", dir.path()}, dir.path()},
  };
  for (const auto& c : cases) {
    const DriftResult r = RunDrift(c.args);
    EXPECT_EQ(r.status, 2) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
  }
}

}  // namespace
