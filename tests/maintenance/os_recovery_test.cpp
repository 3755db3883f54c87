/*
 * Runs FXOSRecovery end to end against a simulated calculator, mostly on the USB simulator and
 * once on the serial one. RecoveryUser answers the dialogs each test lists in advance, and the
 * tests check what reached the simulator: command headers, erased and programmed sectors, flash
 * content, restarts and the uploaded program. The fixture points the application environment at a
 * temporary folder and configuration file, so settings and the log file quillmark.LOG stay inside
 * it, and it reads the log back without its time prefixes. Two plain tests check the pure
 * functions recoveryResultOf and flashLimitsFor.
 */
#include "maintenance/os_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/loader_record.h"
#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "maintenance/system_info.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"
#include "support/appenv.h"
#include "support/config.h"

namespace qm::maintenance {
namespace {

using sim::CalculatorModel;
using support::MsgKind;
using testkit::readFile;

// Sector n starts at n * 0x10000, so the protected sectors 0x25 and 0x26 begin at 0x250000 and
// 0x260000.
constexpr std::size_t Sector = 0x10000;

// Answers the dialogs from the script, and lets a test act while one is up.
class RecoveryUser : public testkit::ScriptedSink {
public:
    using ScriptedSink::ScriptedSink;
    std::function<void(std::string_view)> whileShowing;
    // whileShowing runs before the scripted answer, so a test can change files while the recovery
    // waits for the user.
    int MessageDlg(std::string_view text, MsgKind kind, support::MsgButtons buttons) override
    {
        if (whileShowing) whileShowing(text);
        return ScriptedSink::MessageDlg(text, kind, buttons);
    }
};

std::string imageText(ImageRecipe recipe)
{
    // A recipe without a size gets 0x270000; a size the recipe already has is kept.
    if (!recipe.size) recipe.size = 0x270000;
    return buildImage(recipe);
}

ImageRecipe osImage(std::uint32_t size = 0x270000)
{
    ImageRecipe recipe;
    recipe.osVersion = "02.02.0000";  // for the 7305 processor the loader reports by default
    recipe.biosRow = 6;               // the boot code of the simulator's flash
    recipe.size = size;
    recipe.seed = 0x4242;
    return recipe;
}

// Copies one 0x10000-byte sector; bytes must hold at least (sector + 1) * Sector bytes.
link::Bytes sectorOf(const link::Bytes& bytes, std::size_t sector)
{
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(sector * Sector);
    return link::Bytes(at, at + Sector);
}

std::size_t countOf(const std::vector<std::string>& headers, std::string_view subtype)
{
    // Counts headers of exactly four characters whose first is 0x01 and whose second and third
    // equal the two-character subtype, such as "78".
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [subtype](const std::string& h) {
        return h.size() == 4 && h[0] == '\x01' && h.substr(1, 2) == subtype;
    }));
}

// Recoveries of the virtual calculator on the USB cable, with a scripted user.
class OsRecovery : public ::testing::Test {
protected:
    testkit::TempDir dir;
    support::ScaledClock clock{100};
    RecoveryUser user{clock};
    support::StatusWindowScope scope{&user};
    std::string ini = dir.file("q.INI");

    // Clears the abort flag and any application environment left by an earlier test before setting
    // the configuration file (IF) and program folder (PD); the order matters because
    // ShutdownAppEnv would discard the new values.
    void SetUp() override
    {
        support::AbortState = 0;
        support::ShutdownAppEnv();
        support::AppEnv().PSetValue("IF", ini);
        support::AppEnv().PSetValue("PD", dir.path().string());
    }
    void TearDown() override { support::ShutdownAppEnv(); }

    void configure(std::string_view section, std::string_view key, std::string_view value) const
    {
        // Writes one key into the test's configuration file, which FXOSRecovery reads during the
        // run.
        support::Configuration(ini).ini().WriteString(section, key, value);
    }
    // The simulator's flash with an OS the recovery may start from, the loader
    // already under the boot code unless the test says otherwise.
    static sim::SimulatorOptions calculator(const testkit::TempDir& folder)
    {
        sim::SimulatorOptions o;
        // The calculator's folder is per test, so each case that takes a new TempDir gets a fresh
        // simulator state.
        o.usbFolder = folder.path().string();
        o.model = CalculatorModel::withMemories();
        o.model.deviceInfo[sim::diOsCodeVersion] = "02.04.0201";
        o.model.running = sim::Running::BootCode;
        return o;
    }
    link::LinkFactory to(const sim::UsbSimulator& usb) { return link::linkFactory({"", usb.devicePath()}, clock); }
    std::string writeImage(const ImageRecipe& recipe, std::string_view name = "image.bin") const
    {
        return dir.write(name, imageText(recipe));
    }
    std::vector<std::string> logFileLines() const
    {
        std::vector<std::string> lines;
        const std::string text = readFile(dir.file("quillmark.LOG"));
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            // "quillmark dd.mm.yyyy hh:nn:ss text"
            lines.push_back(line.size() > 30 ? line.substr(30) : std::string());
            at = end == std::string::npos ? text.size() : end + 2;
        }
        return lines;
    }
    static void expectNothingErased(const CalculatorModel& after, const CalculatorModel& before)
    {
        // No erase or programming was recorded, and the flash is byte for byte the flash the
        // simulator started with.
        EXPECT_TRUE(after.sectorErases.empty());
        EXPECT_TRUE(after.sectorProgrammings.empty());
        EXPECT_TRUE(after.flash == before.flash);
    }
};

TEST_F(OsRecovery, FullRecoveryWritesTheImageOutsideBootCodeAndProtectedArea)
{
    const auto options = calculator(dir);
    sim::UsbSimulator usb(options);
    const std::string image = imageText(osImage());
    const std::string path = dir.write("image.bin", image);
    user.expectDialog(MsgKind::Warning, support::mrOk, "invoked by BIOS\r\nBIOS: 9860GII/9750GII\r\n"
                                                       "Warning: Pressing OK starts flash erasure!\r\n");

    EXPECT_EQ(FXOSRecovery(path, FlagCableUSB | FlagLogging, to(usb), {}, clock), RecoveryDone);

    const CalculatorModel after = usb.model();
    const link::Bytes written(image.begin(), image.end());
    // The image is 0x270000 / 0x10000 = 39 sectors, 0 to 38. Sector 0 is boot code and 0x25 and
    // 0x26 are protected, so sectors 1 to 36 must be erased and programmed exactly once and equal
    // the image; every other sector keeps the original flash.
    for (std::size_t sector = 0; sector < after.flash.size() / Sector; ++sector) {
        const bool isProtected = sector == 0x25 || sector == 0x26;  // the OS 2 backup area
        const bool rewritten = sector >= 1 && sector <= 38 && !isProtected;
        EXPECT_EQ(after.erasesOf(sector), rewritten ? 1u : 0u) << sector;
        EXPECT_EQ(after.programmingsOf(sector), rewritten ? 1u : 0u) << sector;
        EXPECT_TRUE(sectorOf(after.flash, sector) == sectorOf(rewritten ? written : options.model.flash, sector))
            << sector;
    }
    EXPECT_EQ(countOf(usb.headersReceived(), "79"), 1u);
    EXPECT_EQ(after.running, sim::Running::Os);
    const support::MemoryFileRecord& loader = link::recoveryLoaderRecord();
    EXPECT_TRUE(after.uploadedProgram == link::Bytes(loader.data, loader.data + loader.size));
    // The reset advice is first given as "1" and withdrawn with "0" at the end.
    EXPECT_EQ(user.textsOf(support::lmResetAdvised), (std::vector<std::string>{"1", "0"}));
    // The last image data text must start with the image name heading and the path.
    EXPECT_EQ(user.textsOf(support::lmImageData).back().rfind("Imagename: \r\n" + path + "\r\n", 0), 0u);
    const std::vector<std::string> calcData = user.textsOf(support::lmCalcData);
    ASSERT_EQ(calcData.size(), 2u);
    // The second calc data text carries the loader's PVR and PRR values, each printed as eight hex
    // digits.
    EXPECT_NE(calcData[1].find("\r\nPVR:10300B00\r\nPRR:00002C00"), std::string::npos) << calcData[1];

    // The log file: steps in order, blocks indented, the ending last.
    const std::vector<std::string> lines = logFileLines();
    std::size_t at = 0;
    const std::string imageLine = "Imagename: " + path;
    // Each step must appear after the one found before it, so the list checks order while other
    // log lines may come in between.
    for (const std::string& step : std::vector<std::string>
         {"Start:FX9860_transfer_protocol.FXOSRecovery", "FXCheckImage", imageLine, "ImageInfo",
          "Create USB", "Start comm successful", "fxcmdSTART successful", "fxcmdGETDEVICEINFO successful",
          "sOScodeversion 02.04.0201", "fxsio.FXUploadAndRun successful", "fxEXcmd_OS_BIOS successful", "Infoblock",
          "  invoked by BIOS", "  BIOS: 9860GII/9750GII", "Warning: Pressing OK starts flash erasure!",
          "fxEXcmdERASE_SECTOR: A0010000", "fxEXcmdWRITE_FLASH: A0010000", "fxEXcmdREBOOT", "fxsio.FStop",
          "FreeAndNil3( fxsio )", "FreeAndNil3( ml )"}) {
        const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), step);
        ASSERT_NE(found, lines.end()) << "missing or out of order: " << step;
        at = static_cast<std::size_t>(found - lines.begin()) + 1;
    }
    // at points past the last match, so equality means the log's release is its very last line.
    EXPECT_EQ(at, lines.size()) << "the log ends with the log's release";
    const auto infoLine = [](const std::string& l) { return l.starts_with("  OSVERSION"); };
    // At least one image info line appears in the log, indented as part of a block.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), infoLine), lines.end());
}

TEST_F(OsRecovery, LoaderStartedFromTheOsRestartsIntoTheBootCodeOnce)
{
    auto options = calculator(dir);
    // The loader is running from the OS here rather than from the boot code, which makes the
    // recovery restart the calculator once into the boot code.
    options.model.running = sim::Running::Os;
    options.model.loader.invokedBy = 1;
    sim::UsbSimulator usb(options);
    configure(support::cfg::LcdContrast, support::cfg::AnyMachine, "160");
    // A value that is not a number must fall back to the default delay rather than end the run.
    configure(support::cfg::ReconnectDelay, support::cfg::AnyMachine, "no number");  // the default 2500
    const std::string path = writeImage(osImage(0x400000));
    // The dialogs must come in this order: contrast, oversized image, OS ERROR screen, and the
    // final confirmation.
    user.expectDialog(MsgKind::Confirmation, support::mrYes, "LCD contrast OK?");
    user.expectDialog(MsgKind::Warning, support::mrYes,
                      "Filesize 00400000 exceeds the limit 00270000.\r\nThe data written will be truncated. Proceed?");
    user.expectDialog(MsgKind::Information, support::mrYes, "Is the calculator showing the OS ERROR screen?");
    user.expectDialog(MsgKind::Warning, support::mrOk, "invoked by fx-9860 OS\r\n");

    EXPECT_EQ(FXOSRecovery(path, FlagCableUSB, to(usb), {}, clock), RecoveryDone);

    const auto headers = usb.headersReceived();
    // One "77" for the single restart, and "76", "7A" and "56" twice, once in each pass before and
    // after it.
    EXPECT_EQ(countOf(headers, "77"), 1u);
    EXPECT_EQ(countOf(headers, "76"), 2u);
    EXPECT_EQ(countOf(headers, "7A"), 2u) << "the contrast is sent again without asking";
    EXPECT_EQ(countOf(headers, "56"), 2u) << "the loader is uploaded in each pass";
    const CalculatorModel after = usb.model();
    EXPECT_EQ(after.contrast, 160u);
    EXPECT_EQ(after.restarts, 2u);  // into the boot code, then the reboot after programming
    EXPECT_EQ(after.running, sim::Running::Os);
    // Sector 0x24, the last before the protected area, is still written although the 0x400000
    // image is truncated.
    EXPECT_EQ(after.programmingsOf(0x24), 1u);
    // Without FlagIncludeSMEM the truncated image ends at sector 38, so sector 39 is never erased.
    EXPECT_EQ(after.erasesOf(39), 0u) << "no storage-memory flag: the limit stays at 38";
    EXPECT_TRUE(user.logContains("fxEXcmdBIOSSTARTUP successful"));
}

TEST_F(OsRecovery, NoOsErrorScreenEndsAfterTheRestartCommand)
{
    auto options = calculator(dir);
    options.model.running = sim::Running::Os;
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Information, support::mrNo, "Is the calculator showing the OS ERROR screen?");
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    // "77" is not answered: the simulator may still be reading it.
    for (int waited = 0; waited < 200 && countOf(usb.headersReceived(), "77") == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(countOf(usb.headersReceived(), "77"), 1u);
    EXPECT_EQ(countOf(usb.headersReceived(), "56"), 1u);
    // A No here ends the run after the restart command and before any erasure.
    EXPECT_TRUE(user.logContains("cancelled: no OS ERROR screen"));
    expectNothingErased(usb.model(), options.model);
}

// Refusals after the loader has answered: the user is told, the calculator
// rebooted ("78"), nothing erased.
TEST_F(OsRecovery, RefusalsRebootTheCalculatorAndEraseNothing)
{
    struct Case {
        const char* name;
        std::function<void(CalculatorModel&)> calculatorIs;
        std::function<void(ImageRecipe&)> imageIs;
        std::vector<testkit::ExpectedDialog> dialogs;
    };
    const std::array<std::uint8_t, 8> otherId{'O', 'T', 'H', 'E', 'R', '0', '0', '1'};
    // Each case is one reason to refuse, together with the dialog it must show and the answer
    // given to it.
    const std::vector<Case> cases = {
        {"boot code no cable works with", [](CalculatorModel& m) { m.loader.biosType = 99; }, [](ImageRecipe&) {},
         {{MsgKind::Error, support::mrOk,
           "BIOS: unknown\r\nThe cable selected does not work with this calculator's bootcode OS updater!\r\n"
           "Try the other cable-type!\r\n"}}},
        {"serial boot code on the USB cable", [](CalculatorModel& m) { m.loader.biosType = 6; },
         [](ImageRecipe&) {}, {{MsgKind::Error, support::mrOk, "Try the other cable-type!"}}},
        {"another calculator's ID", [](CalculatorModel&) {}, [&otherId](ImageRecipe& r) { r.calcId = otherId; },
         {{MsgKind::Error, support::mrOk, "Calc-Id mismatch!\r\n"}}},
        {"cancel at the final confirmation", [](CalculatorModel&) {}, [](ImageRecipe&) {},
         {{MsgKind::Warning, support::mrCancel, "Warning: Pressing OK starts flash erasure!"}}},
        {"cancel at the type mismatch", [](CalculatorModel& m) { m.loader.biosType = 0; }, [](ImageRecipe&) {},
         {{MsgKind::Warning, support::mrCancel, "The calculator type and the image type do not coincide!"}}},
        {"unknown starter", [](CalculatorModel& m) { m.loader.invokedBy = 9; m.running = sim::Running::Os; },
         [](ImageRecipe&) {}, {{MsgKind::Error, support::mrOk, "invoked by unknown system\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case gives a fresh simulator, so header and restart counts start from
        // zero.
        testkit::TempDir folder;
        auto options = calculator(folder);
        c.calculatorIs(options.model);
        sim::UsbSimulator usb(options);
        ImageRecipe recipe = osImage();
        c.imageIs(recipe);
        // The dialogs are queued before the run; RecoveryUser answers them in this order.
        for (const auto& d : c.dialogs) user.expectDialog(d.kind, d.answer, d.textContains);

        EXPECT_EQ(FXOSRecovery(writeImage(recipe), FlagCableUSB, to(usb), {}, clock), RecoveryDone);

        // Each refusal sends exactly one "78" and restarts the calculator exactly once, and the
        // reset advice ends withdrawn.
        EXPECT_EQ(countOf(usb.headersReceived(), "78"), 1u);
        EXPECT_EQ(usb.model().restarts, 1u);
        expectNothingErased(usb.model(), options.model);
        EXPECT_EQ(user.textsOf(support::lmResetAdvised).back(), "0");
    }
}

TEST_F(OsRecovery, TypeMismatchAcceptedGoesOnToTheConfirmation)
{
    auto options = calculator(dir);
    options.model.loader.biosType = 0;  // also a USB boot code
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Warning, support::mrOk, "do not coincide!");
    // After the mismatch is accepted the confirmation names boot code type G; cancelling it logs
    // the advice to reboot.
    user.expectDialog(MsgKind::Warning, support::mrCancel, "BIOS: G\r\n");
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    EXPECT_TRUE(user.logContains("Reboot the calculator!"));
}

TEST_F(OsRecovery, ImageCheckFailuresEndWithoutTalkingToTheCalculator)
{
    ImageRecipe badSum = osImage();
    badSum.badChecksum = true;
    ImageRecipe unknownVersion = osImage();
    unknownVersion.osVersion = "07.00.0000";
    struct Case {
        const char* name;
        std::string path;
        RecoveryResult result;
        bool versionDialog = false;
    };
    // Only the unknown version shows a dialog; the 0x20000-byte file of 0xFF bytes fails as an
    // image error.
    const Case cases[] = {
        {"wrong checksum", writeImage(badSum, "bad.bin"), RecoveryBadChecksum},
        {"unknown OS version", writeImage(unknownVersion, "unknown.bin"), RecoveryUnknownOsVersion, true},
        {"missing file", dir.file("nowhere.bin"), RecoveryImageMissing},
        {"too small", dir.write("small.bin", std::string(0x20000, '\xFF')), RecoveryImageError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog text names the offset where the version is read.
        if (c.versionDialog) user.expectDialog(MsgKind::Error, support::mrOk, "OS-version at offset 0x10020 unknown!");
        int linksMade = 0;
        // The factory only counts its calls and returns no link; any call would leave linksMade
        // above zero.
        const link::LinkFactory counting = [&linksMade](support::ChannelKind) {
            ++linksMade;
            return std::unique_ptr<link::TFX9860sio>();
        };
        EXPECT_EQ(FXOSRecovery(c.path, FlagCableUSB, counting, {}, clock), c.result);
        EXPECT_EQ(linksMade, 0);
    }
    // Skipping the check lets the bad image through to the calculator; only
    // a processor that takes any image accepts an image nobody looked at.
    auto options = calculator(dir);
    options.model.loader.processorVersion = 0;
    options.model.loader.productRegister = 0;
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Warning, support::mrCancel, "do not coincide!");  // the skipped check knows no boot code
    // FlagIgnoreChecksum lets bad.bin reach the calculator; cancelling the type dialog still sends
    // exactly one "78" and erases nothing.
    EXPECT_EQ(FXOSRecovery(dir.file("bad.bin"), FlagCableUSB | FlagIgnoreChecksum, to(usb), {}, clock), RecoveryDone);
    EXPECT_EQ(countOf(usb.headersReceived(), "78"), 1u);
    expectNothingErased(usb.model(), options.model);
}

TEST(RecoveryResultOf, EachCheckResultMapsToItsMessage)
{
    // OK maps to done, the version, checksum and missing-file results to their own messages, and
    // each other check result to the general image error.
    const std::pair<std::uint8_t, RecoveryResult> cases[] = {
        {CheckOK, RecoveryDone},
        {CheckOsVersionError, RecoveryUnknownOsVersion},
        {CheckUnknownError, RecoveryImageError},
        {CheckFileSizeError, RecoveryImageError},
        {CheckChecksumError, RecoveryBadChecksum},
        {CheckCasiowinError, RecoveryImageError},
        {CheckFileDoesNotExist, RecoveryImageMissing},
        {CheckFileResetError, RecoveryImageError},
        {CheckFileSeekError, RecoveryImageError},
        {CheckException, RecoveryImageError},
    };
    // int{check} prints the code as a number instead of a character.
    for (const auto& [check, result] : cases) EXPECT_EQ(recoveryResultOf(check), result) << int{check};
}

TEST_F(OsRecovery, Gii2OnOs202IsRefusedBeforeAnyExtendedCommand)
{
    auto options = calculator(dir);
    options.model.deviceInfo[sim::diOsCodeVersion] = "02.02.0000";
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Information, support::mrOk,
                      "It is not possible to do a recovery from out of OS 2.02.\r\n");
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    // No header whose subtype starts with '7' may be sent; header[1] assumes every header has at
    // least two characters.
    for (const auto& header : usb.headersReceived()) EXPECT_NE(header[1], '7') << header;
    expectNothingErased(usb.model(), options.model);
}

TEST_F(OsRecovery, Gii2UpdaterIsReconnectedAfterTheUpload)
{
    auto options = calculator(dir);
    // With this version the updater has to be reached again after the upload, so the simulator
    // must accept two connections.
    options.model.deviceInfo[sim::diOsCodeVersion] = "00.10.0300";
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Information, support::mrOk, "Wait until the calculator displays \"Waiting...\"");
    user.expectDialog(MsgKind::Warning, support::mrCancel, "Warning: Pressing OK starts flash erasure!");
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    EXPECT_EQ(usb.connectionsAccepted(), 2u);
    // "76" is sent only on the second connection.
    EXPECT_EQ(countOf(usb.headersReceived(), "76"), 1u) << "asked after the reconnect";
}

// A No ends the recovery where it is: nothing has been changed yet that a
// reboot would have to undo.
TEST_F(OsRecovery, QuestionsAnsweredNoEndWithoutErasing)
{
    struct Case {
        const char* name;
        std::uint32_t imageSize;
        std::uint32_t flashDevice;
        testkit::ExpectedDialog dialog;
    };
    const Case cases[] = {
        {"image larger than the limit", 0x400000, 0x007E0A00,
         {MsgKind::Warning, support::mrNo, "Filesize 00400000 exceeds the limit 00270000."}},
        {"unknown flash chip", 0x270000, 0x12345678,
         {MsgKind::Warning, support::mrNo, "Unknown hardware:\r\nFlash device: 12345678\r\nContinue?"}},
    };
    // LOGGING=t in the configuration turns the log file on without FlagLogging.
    configure(support::cfg::Program, "LOGGING", "t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir folder;
        auto options = calculator(folder);
        options.model.loader.flashDevice = c.flashDevice;
        sim::UsbSimulator usb(options);
        user.expectDialog(c.dialog.kind, c.dialog.answer, c.dialog.textContains);
        // A No returns done with nothing erased and, unlike a refusal, sends no "78".
        EXPECT_EQ(FXOSRecovery(writeImage(osImage(c.imageSize)), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
        expectNothingErased(usb.model(), options.model);
        EXPECT_EQ(countOf(usb.headersReceived(), "78"), 0u);
    }
    // The log holds the dialog text with its CRLF kept, followed by "//".
    EXPECT_NE(readFile(dir.file("quillmark.LOG")).find("Unknown hardware:\r\nFlash device: 12345678//"),
              std::string::npos)
        << "LOGGING=t writes the log file";
}

TEST_F(OsRecovery, SerialCableOnAUsbBootCodeIsRefusedAndTheLineEndsAt9600)
{
    sim::SimulatorOptions options = calculator(dir);
    sim::SerialSimulator serial(options);
    support::ScaledClock paced{10};  // the 1-second serial checks outlast the paced answers
    user.expectDialog(MsgKind::Error, support::mrOk, "Try the other cable-type!");
    // Both cable flags with a serial link: the USB boot code refuses the serial cable, the
    // calculator gets one "78", and the ending puts the PC line back to 9600.
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableSerial | FlagCableUSB,
                           link::linkFactory({serial.portPath(), ""}, paced), {}, paced),
              RecoveryDone);
    EXPECT_EQ(countOf(serial.headersReceived(), "78"), 1u);
    expectNothingErased(serial.model(), options.model);
    EXPECT_EQ(serial.pcLineSpeed(), 9600u) << "the ending switches the line back";
}

TEST(FlashLimits, FromImageSizeBootCodeAndStorageFlags)
{
    struct Case {
        std::int64_t size;
        std::uint16_t bios;
        OperationFlags flags;
        std::optional<std::pair<int, int>> limits;  // erase, write
    };
    // Worked: 0x270000 is 39 sectors, so the last index is 38; 0x400000 gives 63 and 0x200000
    // gives 31. FlagIncludeSMEM with a full-size image raises both limits to 63, FlagDeleteSMEM
    // raises only the erase limit, bios 0 stays at 38, and a size that fits neither bios 2 nor
    // bios 5, one byte over, or 0 gives no limits.
    const Case cases[] = {
        {0x400000, 2, FlagIncludeSMEM, {{63, 63}}},
        {0x400000, 2, FlagIncludeSMEM | FlagDeleteSMEM, {{63, 63}}},
        {0x270000, 2, FlagIncludeSMEM | FlagDeleteSMEM, {{63, 63}}},
        {0x270000, 2, FlagIncludeSMEM, {{38, 38}}},
        {0x270000, 2, FlagDeleteSMEM, {{63, 38}}},
        {0x400000, 2, FlagDeleteSMEM, {{63, 38}}},
        {0x270000, 2, 0, {{38, 38}}},
        {0x400000, 0, 0, {{38, 38}}},
        {0x200000, 5, FlagIncludeSMEM, {{31, 31}}},
        {0x270000, 5, 0, std::nullopt},
        {0x200000, 2, 0, std::nullopt},
        {0x270001, 2, FlagIncludeSMEM, std::nullopt},
        {0, 1, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto limits = flashLimitsFor(c.size, c.bios, c.flags);
        // The trace prints size and flags in hex, which matches how the cases are written.
        SCOPED_TRACE(testing::Message() << std::hex << c.size << " bios " << c.bios << " flags " << c.flags);
        // A case must either have no limits or have both limits equal to the expected pair.
        ASSERT_EQ(limits.has_value(), c.limits.has_value());
        if (!limits) continue;
        EXPECT_EQ(limits->eraseLimit, c.limits->first);
        EXPECT_EQ(limits->writeLimit, c.limits->second);
    }
}

TEST_F(OsRecovery, DeleteStorageAloneErasesTheStorageAndWritesNoMore)
{
    auto options = calculator(dir);
    sim::UsbSimulator usb(options);
    user.expectDialog(MsgKind::Warning, support::mrOk, "Warning: Pressing OK starts flash erasure!");
    EXPECT_EQ(FXOSRecovery(writeImage(osImage()), FlagCableUSB | FlagDeleteSMEM, to(usb), {}, clock), RecoveryDone);
    const CalculatorModel after = usb.model();
    // Sector 63 is erased once and left all 0xFF, while the OS is still written up to sector 0x24
    // and sector 39 is never programmed.
    EXPECT_EQ(after.erasesOf(63), 1u);
    EXPECT_EQ(after.programmingsOf(0x24), 1u);
    EXPECT_EQ(after.programmingsOf(39), 0u);
    EXPECT_EQ(sectorOf(after.flash, 63), link::Bytes(Sector, 0xFF));
}

TEST_F(OsRecovery, Fx7400GiiRefusesAnImageOfAnotherSize)
{
    auto options = calculator(dir);
    options.model.loader.biosType = BiosType7400GII;
    sim::UsbSimulator usb(options);
    ImageRecipe recipe = osImage();
    recipe.biosRow = 9;  // the fx-7400GII boot code
    // The fx-7400GII boot code refuses a 0x270000 image with an error; the run still ends as done
    // with nothing erased.
    user.expectDialog(MsgKind::Error, support::mrOk, "Invalid filesize 00270000");
    EXPECT_EQ(FXOSRecovery(writeImage(recipe), FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    expectNothingErased(usb.model(), options.model);
}

// An upload file: bytes 32..35 carry the first block's value (0), the load
// and start addresses follow.
std::string uploadFile(char fill, std::uint32_t start)
{
    // 0x300 fill bytes; bytes 32 to 43 are overwritten with four zero bytes, the load address
    // bytes and four zero bytes.
    std::string program(0x300, fill);
    program.replace(32, 12, std::string("\0\0\0\0\x88\x02\x40\x00", 8) + std::string(4, '\0'));
    // Writes start big-endian into bytes 40 to 43; 0x88024010 becomes 88 02 40 10 in hex.
    for (int i = 0; i < 4; ++i) program[static_cast<std::size_t>(40 + i)] = static_cast<char>(start >> (24 - 8 * i));
    return program;
}

TEST_F(OsRecovery, UploadAndRunSendsTheChosenFileAndEnds)
{
    auto options = calculator(dir);
    options.model.running = sim::Running::Os;
    sim::UsbSimulator usb(options);

    const std::string missing = dir.file("gone.bin");
    // A missing file fails the upload and names the file in the status.
    EXPECT_EQ(FXOSRecovery(missing, FlagUploadAndRun | FlagCableUSB, to(usb), {}, clock), RecoveryUploadFailed);
    EXPECT_EQ(user.status(), missing + " missing!");
    // An empty path fails in the same way without uploading anything, which the empty
    // uploadedProgram checks below.
    EXPECT_EQ(FXOSRecovery("", FlagUploadAndRun | FlagCableUSB, to(usb), {}, clock), RecoveryUploadFailed)
        << "no file chosen is no reason to upload the loader";
    EXPECT_EQ(user.textsOf(support::lmResetAdvised).back(), "0");
    EXPECT_TRUE(usb.model().uploadedProgram.empty());

    const std::string program = uploadFile('\x5C', 0x88024010);
    const std::string path = dir.write("program.bin", program);
    EXPECT_EQ(FXOSRecovery(path, FlagUploadAndRun | FlagCableUSB, to(usb), {}, clock), RecoveryDone);
    const CalculatorModel after = usb.model();
    EXPECT_EQ(std::string(after.uploadedProgram.begin(), after.uploadedProgram.end()), program);
    // The start address read back is the one written into bytes 40 to 43.
    EXPECT_EQ(after.uploadStartAddress, 0x88024010u);
    // Upload-and-run sends none of the extended "7x" commands.
    for (const auto& header : usb.headersReceived()) EXPECT_NE(header[1], '7') << header;
    EXPECT_EQ(user.textsOf(support::lmResetAdvised).back(), "0");
}

TEST_F(OsRecovery, LoaderFileFromOptionsOrConfigurationIsUploadedInstead)
{
    const std::string fromOptions = dir.write("options.ldr", uploadFile('\x01', 0x88024000));
    const std::string fromConfig = dir.write("config.ldr", uploadFile('\x02', 0x88024000));
    configure(support::cfg::Program, "LOADERFILE", fromConfig);
    const std::string image = writeImage(osImage());
    // A calculator on OS 2.02: the recovery ends right after the upload.
    const auto uploadTo = [&](const RecoveryOptions& recovery, RecoveryResult expected) {
        testkit::TempDir folder;
        auto options = calculator(folder);
        options.model.deviceInfo[sim::diOsCodeVersion] = "02.02.0000";
        sim::UsbSimulator usb(options);
        EXPECT_EQ(FXOSRecovery(image, FlagCableUSB, to(usb), recovery, clock), expected);
        const link::Bytes uploaded = usb.model().uploadedProgram;
        return std::string(uploaded.begin(), uploaded.end());
    };

    user.expectDialog(MsgKind::Information, support::mrOk, "GII-2");
    // A loader file in the options comes before the one configured under LOADERFILE.
    EXPECT_EQ(uploadTo(RecoveryOptions{fromOptions}, RecoveryDone), readFile(fromOptions));
    user.expectDialog(MsgKind::Information, support::mrOk, "GII-2");
    EXPECT_EQ(uploadTo({}, RecoveryDone), readFile(fromConfig));

    configure(support::cfg::Program, "LOADERFILE", dir.file("absent.ldr"));
    // A configured loader file that does not exist ends with RecoveryLoaderMissing before anything
    // is uploaded, and the status names it.
    EXPECT_EQ(uploadTo({}, RecoveryLoaderMissing), "");
    EXPECT_EQ(user.status(), dir.file("absent.ldr") + " missing!");
}

// The ending runs when an error passes: the link stopped, the calculator no
// longer reported as connected, the link and the log released, the error
// passed on.
TEST_F(OsRecovery, EndingRunsWhenAnErrorPasses)
{
    auto options = calculator(dir);
    sim::UsbSimulator usb(options);
    const std::string path = writeImage(osImage());
    user.expectDialog(MsgKind::Warning, support::mrOk, "Warning: Pressing OK starts flash erasure!");
    // The image is deleted while the final confirmation is shown, so reading it after OK throws
    // ImageFileError.
    user.whileShowing = [&path](std::string_view) { std::filesystem::remove(path); };

    EXPECT_THROW(FXOSRecovery(path, FlagCableUSB | FlagLogging, to(usb), {}, clock), ImageFileError);
    // The failure comes before any erasure, and the reset advice is still withdrawn.
    expectNothingErased(usb.model(), options.model);
    EXPECT_EQ(user.textsOf(support::lmResetAdvised), (std::vector<std::string>{"1", "0"}));
    std::vector<std::string> lines = logFileLines();
    ASSERT_GE(lines.size(), 3u);
    // Even when an error passes, the log ends with the link stopped and the link and log released.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"fxsio.FStop", "FreeAndNil3( fxsio )", "FreeAndNil3( ml )"}));

    user.whileShowing = nullptr;
    const std::string image = writeImage(osImage());
    // A factory that throws: the LinkError passes out of FXOSRecovery, and the log is still
    // released.
    const link::LinkFactory throwing = [](support::ChannelKind) -> std::unique_ptr<link::TFX9860sio> {
        throw link::LinkError("no such device");
    };
    EXPECT_THROW(FXOSRecovery(image, FlagCableUSB | FlagLogging, throwing, {}, clock), link::LinkError);
    EXPECT_EQ(logFileLines().back(), "FreeAndNil3( ml )");
    try {
        // Without a cable flag the run throws a runtime_error whose text is "Cable error".
        FXOSRecovery(image, FlagLogging, to(usb), {}, clock);
        ADD_FAILURE() << "no cable bit";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cable error");
    }
    lines = logFileLines();
    ASSERT_GE(lines.size(), 2u);
    // The start line is the second line of the file, so each run writes the log file anew rather
    // than appending to it.
    EXPECT_EQ(lines[1], "Start:FX9860_transfer_protocol.FXOSRecovery") << "each run empties the file";
    EXPECT_EQ(lines.back(), "FreeAndNil3( ml )");
}

}  // namespace
}  // namespace qm::maintenance
