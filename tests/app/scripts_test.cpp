// Whole scripts run from the window: the shipped examples and a loop that never calls the host
// stopped by STOP.
#include <Qsci/qsciscintilla.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include "ScriptFile.h"
#include "app_fixture.h"

// Each shipped example is only compiled, never run, so hints and warnings fail the test too.
TEST_F(MainWindowTest, ExamplesCompileWithoutMessages) {
  const QDir examples(QStringLiteral(MELODRIFT_TEST_DATA "/../examples"));
  const QStringList files = examples.entryList({QStringLiteral("*.drift")}, QDir::Files);
  // A lower bound, so that an empty or moved examples folder cannot pass unnoticed.
  EXPECT_GE(files.size(), 4);
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(form->OpenScriptFile(examples.filePath(name)));
    form->PSScript1().SetScript(form->EditorLines());
    EXPECT_TRUE(form->PSScript1().Compile());
    QStringList messages;
    for (uint32_t i = 0; i < form->PSScript1().GetCompMsgCount(); ++i)
      messages.append(QString::fromStdString(form->PSScript1().CompilerErrorToStr(i)));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
  }
}

TEST_F(MainWindowTest, QuizExampleCountsTheRightAnswers) {
  ASSERT_TRUE(form->OpenScriptFile(QStringLiteral(MELODRIFT_TEST_DATA "/../examples/quiz.drift")));
  // Right, wrong (then the "Wrong!" box), right, right.
  ui->boxAnswers = {6, 6, 1, 6, 7};
  form->Button1Click();
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  ASSERT_FALSE(ui->log.empty());
  // The 64 is MB_ICONINFORMATION.
  EXPECT_EQ(ui->log.back(), "MessageBox Quiz: Your score: 3 / 4 (64)");
}

TEST_F(MainWindowTest, StopEndsALoopThatNeverCallsTheHost) {
  form->show();
  QElapsedTimer sinceStop;
  // The timer fires from the window's event processing while the loop runs, which is the only way
  // STOP can be pressed here.
  QTimer::singleShot(300, form.get(), [&] {
    sinceStop.start();
    form->Button2Click();
  });
  const QStringList lines = RunScript({u"program forever;", u"var n: Integer;", u"begin", u"  n := 0;",
                                       u"  while true do", u"    n := n + 1;", u"end."});
  EXPECT_EQ(lines, QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  // Proves that STOP was really pressed, rather than the loop ending some other way.
  EXPECT_TRUE(sinceStop.isValid());
  EXPECT_LT(sinceStop.elapsed(), 500);
  EXPECT_TRUE(form->Button1->isEnabled());
}
