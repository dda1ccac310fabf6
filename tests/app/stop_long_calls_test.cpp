// STOP from the window reaches a loop whose every turn spends long in one host call (a search
// through a long text), which the counted poll alone reaches only after thousands of turns.
#include <QElapsedTimer>
#include <QTimer>

#include "app_fixture.h"

TEST_F(MainWindowTest, StopEndsALoopOfLongHostCalls) {
  form->show();
  QTimer::singleShot(300, form.get(), [&] { form->Button2Click(); });
  QElapsedTimer clock;
  clock.start();
  const QStringList lines = RunScript({u"program long;", u"var s: string; n: Integer;", u"begin",
                                       u"  s := DupeString('a', 8000000);", u"  while true do",
                                       u"    n := n + Pos('b', s);", u"end."});
  EXPECT_EQ(lines, QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // Far more than the half second promised, far less than the seconds the counted poll took.
  EXPECT_LT(clock.elapsed(), 5000);
}
