// What the operations' status messages do to the window's controls.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>

#include "app/app_fixture.h"

namespace qm::testkit {
namespace {

using support::LinkMessage;

// Empty subclass of AppTest, used only to group these tests under their own name.
class WindowStatus : public AppTest {};

TEST_F(WindowStatus, EachCodeReachesItsControl)
{
    app::TForm1& f = open();
    f.SetWindowState(app::WindowMode::Busy);

    // A display code answers 0, and the flash address is shown as eight upper-case hex digits.
    EXPECT_EQ(LinkMessage(support::lmFlashAddress, std::int64_t{0xA0012ABC}), 0);
    EXPECT_EQ(f.edCurrentFlashAddress->text(), "A0012ABC");
    LinkMessage(support::lmRamAddress, std::int64_t{0x1F});
    // A small value is padded with leading zeros to eight digits: 0x1F becomes 0000001F.
    EXPECT_EQ(f.edCurrentRAMAddress->text(), "0000001F");
    LinkMessage(support::lmStatus, "Receiving...");
    EXPECT_EQ(f.lblStatus->text(), "Receiving...");
    LinkMessage(support::lmCalcData, "a\r\nb");
    LinkMessage(support::lmCalcData, "OScodeversion: 02.02.0000");
    // A second calculator message replaces the whole text instead of appending to it, so the lines
    // a and b are gone.
    EXPECT_EQ(f.memCalcData->toPlainText(), "OScodeversion: 02.02.0000") << "replaces all";
    LinkMessage(support::lmImageData, "Imagename:\r\n/x/\xE9.fls");
    // The byte 0xE9 is read as Windows-1252 and must show as the character the UTF-8 pair C3 A9
    // encodes, and the CR LF becomes a single line break.
    EXPECT_EQ(f.memImageData->toPlainText(), QString::fromUtf8("Imagename:\n/x/\xC3\xA9.fls")) << "Windows-1252";
    LinkMessage(support::lmSpeed, "11520/11400/0");
    EXPECT_EQ(f.edSpeed->text(), "11520/11400/0");
    LinkMessage(support::lmLcdContrast, 150);
    EXPECT_EQ(f.edLCDcontrast->displayText(), "150");

    // The bars: maximum, then positions; one beyond the end shows a full bar.
    LinkMessage(support::lmProgress1Max, 40);
    // The maximum is sent before the position, so the position is judged against the new maximum.
    LinkMessage(support::lmProgress1Position, 10);
    LinkMessage(support::lmProgress2Max, 8);
    LinkMessage(support::lmProgress2Position, 9);
    EXPECT_EQ(f.ProgressBar1->maximum(), 40);
    EXPECT_EQ(f.ProgressBar1->value(), 10);
    // A position of 9 against a maximum of 8 is shown as 8, which is a full bar.
    EXPECT_EQ(f.ProgressBar2->value(), 8);

    // Codes without an effect change nothing and answer 0.
    for (const int code : {0, 6, 18, 22, 99}) EXPECT_EQ(LinkMessage(code, "ignored"), 0) << code;
    // The status label still shows the text it had before the ignored codes.
    EXPECT_EQ(f.lblStatus->text(), "Receiving...");
    // None of the ignored codes showed a message box.
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowStatus, QuestionsAnswerOneForOkAndTwoForCancel)
{
    open();
    // The queued answers go to the question boxes in order: Ok to the confirmation and Cancel to
    // the warning.
    dialogs.boxAnswers = {support::mrOk, support::mrCancel, support::mrCancel};
    EXPECT_EQ(LinkMessage(support::lmConfirmationBox, "Proceed?"), 1);
    EXPECT_EQ(LinkMessage(support::lmWarningBox, "Erase?"), 2);
    // The error box answers 0, whatever answer is queued.
    EXPECT_EQ(LinkMessage(support::lmErrorBox, "Broken"), 0);
    LinkMessage(support::lmInformationBox, "Note");
    // Each of the four messages recorded exactly one box.
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    // The confirmation and warning boxes offer Ok and Cancel, while the error and information
    // boxes offer only Ok.
    const std::pair<support::MsgKind, support::MsgButtons> expected[] = {
        {support::MsgKind::Confirmation, support::MsgButtons::OkCancel},
        {support::MsgKind::Warning, support::MsgButtons::OkCancel},
        {support::MsgKind::Error, support::MsgButtons::Ok},
        {support::MsgKind::Information, support::MsgButtons::Ok}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dialogs.boxes[i].kind, expected[i].first) << i;
        EXPECT_EQ(dialogs.boxes[i].buttons, expected[i].second) << i;
    }
}

TEST_F(WindowStatus, TheDiagnosticsAreEmptiedAfterAThousandLines)
{
    app::TForm1& f = open();
    // Setting the start time to now makes a timed line show the elapsed time, which the pattern
    // below expects to begin with 00:00.
    f.setStartTime(support::systemClock().now());
    // Emptied once it holds more than 1000 lines, before the next one is added.
    for (int i = 1; i <= 1001; ++i) LinkMessage(support::lmLogPlain, "line " + std::to_string(i));
    // Processing events lets the queued appends reach the editor before the blocks are counted.
    QApplication::processEvents();
    // 1001 lines are kept, because the check runs before each line is added and at 1000 lines the
    // limit is not yet exceeded.
    EXPECT_EQ(f.memDiagnostic->blockCount(), 1001);
    LinkMessage(support::lmLogTimed, "the next one");
    QApplication::processEvents();
    // At 1001 lines the next message first empties the editor, so only the new line is left.
    EXPECT_EQ(f.memDiagnostic->blockCount(), 1);
    // A timed line is the elapsed hours and minutes, seconds with three decimals, a colon, and
    // then the text.
    EXPECT_TRUE(QRegularExpression("^00:00:\\d\\d\\.\\d{3}:the next one$").match(f.memDiagnostic->toPlainText()).hasMatch())
        << f.memDiagnostic->toPlainText().toStdString();
    // The clear code empties the editor; here it is sent with the argument 0.
    LinkMessage(support::lmLogClear, 0);
    EXPECT_TRUE(f.memDiagnostic->toPlainText().isEmpty());
}

}  // namespace
}  // namespace qm::testkit
