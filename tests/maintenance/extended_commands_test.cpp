/*
 * Tests the loader's extended commands against a LoaderPeer that plays the calculator's loader.
 * The commands covered are reading the system information record, setting the LCD contrast with
 * its confirmation loop, the restart commands, checking an OS image against the processor, and the
 * developer test. Tests steer the peer through its model settings, answerOverride and otherAnswer.
 * They then check the commands the peer received, the fields filled in, the dialogs shown and the
 * log lines.
 */
#include <gtest/gtest.h>

#include "maintenance/extended_commands.h"
#include "maintenance/loader_peer.h"

namespace qm::maintenance {
namespace {

using support::MsgKind;
using testkit::LoaderPeer;
namespace sub = link::sub;

// Builds the record that reportAs makes the loader send. Only the low byte of invokedBy and
// biosType is stored, at 1 and 3. Bytes 16 to 23 match calcId. Bytes 31 and 36 to 43 give the
// flash device 0x49, ProcessorVersion 0x10300B00 and ProductRegister 0x2C00. A size below
// SystemInfoSize leaves those last fields out.
link::Bytes recordBytes(std::uint16_t invokedBy, std::uint16_t biosType, std::size_t size = SystemInfoSize)
{
    link::Bytes r(size, 0x00);
    r[1] = static_cast<std::uint8_t>(invokedBy);
    r[3] = static_cast<std::uint8_t>(biosType);
    for (std::size_t i = 16; i < 24 && i < size; ++i) r[i] = static_cast<std::uint8_t>(i);  // control bytes: escaped
    if (size >= SystemInfoSize) {
        r[31] = 0x49;
        r[35] = 0x01;
        r[36] = 0x10, r[37] = 0x30, r[38] = 0x0B;
        r[42] = 0x2C;
    }
    return r;
}

// The loader reports what recordBytes holds, with the calculator's processor.
void reportAs(LoaderPeer& peer, std::uint16_t invokedBy, std::uint16_t biosType)
{
    sim::LoaderSettings& loader = peer.model().loader;
    loader.invokedBy = invokedBy;
    loader.biosType = biosType;
    // These calcId values equal the bytes recordBytes writes at 16 to 23.
    loader.calcId = std::array<std::uint8_t, 8>{16, 17, 18, 19, 20, 21, 22, 23};
    loader.flashDevice = 0x49;
    peer.startLoader();
}

using ExtendedCommands = testkit::LoaderFixture;

TEST_F(ExtendedCommands, SystemInfoIsReadAfterTheLineWentQuiet)
{
    reportAs(peer, 3, 5);
    // Left over from the upload: drained before "76" goes out.
    static_cast<channels::MemoryChannel*>(link.channel()->channel())->queue({0x06, '0', '0', '0'});
    SystemInfo info;
    ASSERT_TRUE(fxEXcmd_OS_BIOS(link, &log, info));
    EXPECT_GE(clock.monotonicMs(), 3000) << "three quiet seconds first";
    EXPECT_EQ(peer.subtypes(), std::vector<std::string>{"76"});
    EXPECT_EQ(info.InvokedBy, 3);
    EXPECT_EQ(info.BiosType, 5);
    EXPECT_EQ(info.CalcId, (std::array<std::uint8_t, 8>{16, 17, 18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(info.FlashDevice, 0x49u);
    // The bytes 0x10, 0x30, 0x0B and a zero at 36 to 39 give 0x10300B00.
    EXPECT_EQ(info.ProcessorVersion, 0x10300B00u);
    EXPECT_EQ(info.ProductRegister, 0x2C00u);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"fxEXcmd_OS_BIOS", "fxEXcmd_OS_BIOS successful"}));

    // A longer record is cut to its 44 bytes, and the log says so.
    link::Bytes longer = recordBytes(1, 2);
    // Adding 20 bytes to the 44 makes a 64-byte record, and only the first 44 (SystemInfoSize) are
    // taken.
    longer.insert(longer.end(), 20, 0x33);
    peer.answerOverride = [&longer](const auto&) { return LoaderPeer::systemInfoAnswer(longer); };
    ASSERT_TRUE(fxEXcmd_OS_BIOS(link, &log, info));
    EXPECT_EQ(info.InvokedBy, 1);
    EXPECT_EQ(info.ProductRegister, 0x2C00u);
    EXPECT_TRUE(logged("fxEXcmd_OS_BIOS: 64 bytes, the first 44 used"));
}

TEST_F(ExtendedCommands, SystemInfoFailuresAreToldAndLeaveTheRecord)
{
    // A record damaged however often it is asked for: its header is right,
    // but what the link holds as data is an older packet's.
    link::Bytes damaged = link::buildPacket(link::ptData, sub::ExSystemInfo, recordBytes(1, 1));
    // Swapping the last character between '0' and '1' damages the packet, and otherAnswer returns
    // this same packet for every further request.
    damaged.back() = damaged.back() == '0' ? '1' : '0';
    peer.otherAnswer = [&damaged](const link::Packet&) { return damaged; };
    const struct {
        const char* name;
        std::function<std::optional<link::Bytes>(const LoaderPeer::Command&)> answer;
        const char* dialog;
        const char* logLine;
    } cases[] = {
        {"silence", [](const auto&) { return link::Bytes{}; },
         "Calculator not responding!\r\nCheck calculator messages.", "Calculator not responding!"},
        {"acknowledgement only", [](const auto&) { return LoaderPeer::ack(); },
         "wrong answer on:\x02" "761", "fxEXcmd_OS_BIOS failed"},
        {"other data packet",
         [](const auto&) {
             link::Bytes both = LoaderPeer::ack();
             const link::Bytes other = link::buildPacket(link::ptData, "75", link::Bytes(44, 0x41));
             both.insert(both.end(), other.begin(), other.end());
             return both;
         },
         "wrong answer on:\x02" "761", "fxEXcmd_OS_BIOS failed"},
        {"record always damaged",
         [&damaged](const auto&) {
             link::Bytes both = LoaderPeer::ack();
             both.insert(both.end(), damaged.begin(), damaged.end());
             return both;
         },
         "Communication failed!", "fxEXcmd_OS_BIOS failed"},
        // Zeros in place of the missing bytes would read as "invoked by BIOS".
        {"short record", [](const auto&) { return LoaderPeer::systemInfoAnswer(recordBytes(2, 2, 40)); },
         "Incomplete system information", "fxEXcmd_OS_BIOS failed: 40 of 44 bytes"},
    };
    for (const auto& c : cases) {
        peer.answerOverride = c.answer;
        sink().expectDialog(MsgKind::Error, support::mrOk, c.dialog);
        SystemInfo info;
        // InvokedBy is preset to 9 so that a failure can be seen to leave the record untouched.
        info.InvokedBy = 9;
        EXPECT_FALSE(fxEXcmd_OS_BIOS(link, &log, info)) << c.name;
        EXPECT_EQ(info.InvokedBy, 9) << c.name;
        EXPECT_TRUE(logged(c.logLine)) << c.name;
        EXPECT_FALSE(logged("fxEXcmd_OS_BIOS successful")) << c.name;
    }
}

// Records what each input box was opened with.
class ContrastSink : public testkit::ScriptedSink {
public:
    using ScriptedSink::ScriptedSink;
    std::vector<std::string> boxes;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial) override
    {
        // The box's arguments are recorded before the scripted answer is returned, so the prompts
        // and prefilled values can be checked.
        boxes.push_back(std::string(caption) + "|" + std::string(prompt) + "|" + std::string(initial));
        return ScriptedSink::InputBox(caption, prompt, initial);
    }
};

TEST_F(ExtendedCommands, ContrastOutsideTheRangeIsNotSent)
{
    // -1, 0, 31, 241 and the largest int lie outside 32 to 240, which the next test shows are
    // sent. These return true without sending or asking.
    for (const int value : {-1, 0, 31, 241, 0x7FFFFFFF}) {
        bool confirmed = false;
        EXPECT_TRUE(fxEXcmdLCD_CONTRAST(link, &log, value, confirmed)) << value;
        EXPECT_FALSE(confirmed) << value;
    }
    EXPECT_TRUE(peer.commands.empty());
    EXPECT_TRUE(sink().dialogsShown().empty());
}

TEST_F(ExtendedCommands, ContrastIsAskedForUntilAccepted)
{
    ContrastSink user(clock);
    support::StatusWindowScope scope(&user);
    const auto question = [&user](int answer) { user.expectDialog(MsgKind::Confirmation, answer, "LCD contrast OK?"); };
    // Range ends are sent; then No, 160, No, typed values the display cannot
    // take (asked again), 32, Yes.
    question(support::mrNo);
    user.expectInput("160");
    question(support::mrNo);
    // None of these is a whole number from 32 to 240, and each reopens the input box. One box for
    // 160, these six, and one for 32 make the 8 boxes counted below.
    for (const char* typed : {"abc", "", "31", "241", "-5", "160 "}) user.expectInput(typed);
    user.expectInput("32");
    question(support::mrYes);
    bool confirmed = false;
    EXPECT_TRUE(fxEXcmdLCD_CONTRAST(link, &log, 240, confirmed));
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(peer.firstWords(sub::ExLcdContrast), (std::vector<std::uint32_t>{240, 160, 32}));
    EXPECT_EQ(peer.contrast(), 32u);
    EXPECT_EQ(user.textsOf(support::lmLcdContrast), (std::vector<std::string>{"160", "32"}));
    ASSERT_EQ(user.boxes.size(), 8u);
    // Each box is prefilled with the value last sent.
    EXPECT_EQ(user.boxes[0], "LCD contrast|A value between 155 and 165 should be OK|240");
    EXPECT_EQ(user.boxes[1], "LCD contrast|A value between 155 and 165 should be OK|160");
    // The log shows each sent value as 8 hex digits: 240, 160 and 32 are F0, A0 and 20.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"fxEXcmdLCD_CONTRAST: 000000F0", "fxEXcmdLCD_CONTRAST: 000000A0",
                                                     "fxEXcmdLCD_CONTRAST: 00000020"}));

    // Once accepted, a second pass sends without asking.
    EXPECT_TRUE(fxEXcmdLCD_CONTRAST(link, &log, 32, confirmed));
    // confirmed stays true, so the fourth send goes out with no dialog scripted.
    EXPECT_EQ(peer.firstWords(sub::ExLcdContrast).size(), 4u);
}

TEST_F(ExtendedCommands, ContrastCancelledOrUnacknowledged)
{
    // Cancelling the input box keeps the value sent, unconfirmed.
    sink().expectDialog(MsgKind::Confirmation, support::mrNo, "LCD contrast OK?");
    // A nullopt answer cancels the input box.
    sink().expectInput(std::nullopt);
    bool confirmed = false;
    EXPECT_TRUE(fxEXcmdLCD_CONTRAST(link, &log, 150, confirmed));
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(peer.firstWords(sub::ExLcdContrast), std::vector<std::uint32_t>{150});

    // A NAK answer makes the command fail with an error dialog and a log line.
    peer.answerOverride = [](const auto&) { return link::buildPacket(link::ptNak, sub::NakDefault); };
    sink().expectDialog(MsgKind::Error, support::mrOk, "Communication failed!");
    EXPECT_FALSE(fxEXcmdLCD_CONTRAST(link, &log, 150, confirmed));
    EXPECT_TRUE(logged("fxEXcmdLCD_CONTRAST: Communication failed!"));
}

TEST_F(ExtendedCommands, RestartsWaitOnlyForTheForcedRebootsAnswer)
{
    // Each restart leaves the loader, which is started again for the next command.
    fxEXcmdBIOSSTARTUP(link);
    peer.startLoader();
    fxEXcmdREBOOT(link);
    peer.startLoader();
    // BIOS startup and reboot return without reading an answer, so the manual clock has not moved.
    EXPECT_EQ(clock.monotonicMs(), 0) << "no answer awaited";
    fxEXcmdFORCEREBOOT(link);
    EXPECT_EQ(peer.subtypes(), (std::vector<std::string>{"77", "79", "78"}));
    for (const auto& c : peer.commands) EXPECT_TRUE(c.data.empty()) << c.subtype;
    EXPECT_EQ(link.headerText(), std::string("\x06" "000")) << "the forced reboot's answer was read";

    // With no answer, the forced reboot waits at least 5000 ms on the manual clock and then
    // returns without an error.
    peer.answerOverride = [](const auto&) { return link::Bytes{}; };
    fxEXcmdFORCEREBOOT(link);  // an answer that does not come is no error
    EXPECT_GE(clock.monotonicMs(), 5000);
}

TEST_F(ExtendedCommands, ImageForTheOtherProcessorIsRefusedWithItsReason)
{
    SystemInfo mpu7305;
    // These are the processor values that recordBytes reports.
    mpu7305.ProcessorVersion = 0x10300B00;
    mpu7305.ProductRegister = 0x2C00;
    // OSVERSION 02.02 passes for this processor, while 02.01 is refused with a dialog and a single
    // log line.
    EXPECT_TRUE(checkImageAgainstProcessor(&log, mpu7305, "OSVERSION=02.02.0000\r\n"));
    sink().expectDialog(MsgKind::Error, support::mrOk,
                        "Fatal image mismatch: trying to write a non-7305-image to a 7305-MPU!");
    EXPECT_FALSE(checkImageAgainstProcessor(&log, mpu7305, "OSVERSION=02.01.0000\r\n"));
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"Fatal image mismatch: trying to write a non-7305-image to a 7305-MPU!"});
}

TEST_F(ExtendedCommands, DeveloperTestSaysTheRequestIsNotAvailable)
{
    // DeveloperTest returns 0 after setting the status and logging that the request is not
    // available.
    EXPECT_EQ(DeveloperTest(clock), 0);
    EXPECT_EQ(sink().status(), "Test");
    EXPECT_TRUE(sink().logContains("the device I/O control request is not available on this platform"));
    EXPECT_GE(sink().processedCount(), 1);
}

}  // namespace
}  // namespace qm::maintenance
