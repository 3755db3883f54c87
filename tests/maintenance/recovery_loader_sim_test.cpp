/*
 * Runs the flash and system-info commands through the real link class against a USB simulator of
 * the calculator, whose loader SetUp uploads and starts before each test. Each test gets a fresh
 * temporary folder, a scaled clock and a scripted user sink. It also keeps the model the simulator
 * started from, so the tests can compare the model afterwards sector by sector, along with erase
 * and programming counts, restarts and the headers the calculator received. Cancelling goes
 * through the global support::AbortState, which the sink sets and the fixture clears before and
 * after each test.
 */
#include <gtest/gtest.h>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "link/loader_record.h"
#include "maintenance/extended_commands.h"
#include "maintenance/flash_programming.h"
#include "sim/usb_simulator.h"

namespace qm::maintenance {
namespace {

using sim::CalculatorModel;

link::Bytes imageOf(std::size_t size)
{
    link::Bytes image(size);
    // The (i >> 16) * 13 term shifts the byte pattern every 64 KiB, so a block copied from the
    // wrong offset shows up as a mismatch: offset 0 gives 5, offset 1 gives 12, and offset 0x10000
    // gives 18 instead of 5.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + (i >> 16) * 13 + 5) & 0xFF);
    return image;
}

link::Bytes sectorOf(const link::Bytes& flash, int sector)
{
    // Copies SectorSize bytes from sector * SectorSize onward; the buffer must reach that far.
    const auto at = flash.begin() + static_cast<std::ptrdiff_t>(sector) * SectorSize;
    return link::Bytes(at, at + SectorSize);
}

// Presses Cancel when the flash address of a sector being erased is shown.
class CancellingSink : public testkit::ScriptedSink {
public:
    using ScriptedSink::ScriptedSink;
    // The address whose erase triggers the cancel; it is compared exactly, so only that one report
    // cancels.
    std::uint32_t cancelAt = 0;

protected:
    void onFlashAddress(std::uint32_t address) override
    {
        // The status check keeps the same address shown while programming from cancelling.
        if (address == cancelAt && status() == "Erasing the flash...") support::AbortState = 1;
    }
};

// The recovery's last steps against the virtual calculator with its loader
// running: the link, the loader and its flash model are the real ones.
class LoaderOnTheSimulator : public ::testing::Test {
protected:
    testkit::TempDir dir;
    support::ScaledClock clock{10};
    CancellingSink user{clock};
    // Declared after user, so it is built after the sink it points to and destroyed before it.
    support::StatusWindowScope scope{&user};
    // Kept unchanged so the tests can compare the flash after the run against it.
    CalculatorModel before = CalculatorModel::withMemories();
    std::unique_ptr<sim::UsbSimulator> calculator;
    std::unique_ptr<link::TFX9860sio> pc;

    void SetUp() override
    {
        // AbortState is global, so a test that cancelled must not leave the next one cancelled.
        support::AbortState = 0;
        sim::SimulatorOptions options;
        options.usbFolder = dir.path().string();
        options.model = before;
        calculator = std::make_unique<sim::UsbSimulator>(options);
        pc = std::make_unique<link::TFX9860sio>(support::ckUsb, calculator->devicePath(), clock);
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_EQ(pc->FStart(false, 0), 0);
        ASSERT_EQ(pc->FXUploadAndRun(std::string(link::MemFilePath), "0"), 0);
    }
    void TearDown() override { support::AbortState = 0; }

    std::string imageFile(const link::Bytes& image) const
    {
        return dir.write("image.bin", std::string(image.begin(), image.end()));
    }
};

TEST_F(LoaderOnTheSimulator, SystemInfoAndContrastReachTheCalculator)
{
    SystemInfo info;
    ASSERT_TRUE(fxEXcmd_OS_BIOS(*pc, nullptr, info));
    EXPECT_EQ(info.InvokedBy, before.loader.invokedBy);
    EXPECT_EQ(info.FlashDevice, before.loader.flashDevice);
    EXPECT_EQ(info.ProcessorVersion, before.loader.processorVersion);
    EXPECT_EQ(info.ProductRegister, before.loader.productRegister);
    // The calculator ID is the 8 model flash bytes starting at offset 0xFFD0.
    EXPECT_EQ(std::vector<std::uint8_t>(info.CalcId.begin(), info.CalcId.end()),
              link::Bytes(before.flash.begin() + 0xFFD0, before.flash.begin() + 0xFFD8));
    EXPECT_TRUE(unknownHardware(info).empty());

    bool confirmed = true;  // a second pass: no question
    EXPECT_TRUE(fxEXcmdLCD_CONTRAST(*pc, nullptr, 160, confirmed));
    EXPECT_EQ(calculator->model().contrast, 160u);
}

TEST_F(LoaderOnTheSimulator, ProgrammedFlashEqualsTheImageOutsideBootCodeAndProtectedArea)
{
    const link::Bytes image = imageOf(0x270000);
    const FlashJob job{imageFile(image), 38, 38, ProtectedArea{0xA0250000, 0x20000}};
    std::uint8_t result = 0;
    ASSERT_EQ(programFlash(*pc, nullptr, job, result), FlashOutcome::Written);
    EXPECT_EQ(result, 0);

    const CalculatorModel after = calculator->model();
    ASSERT_EQ(after.flash.size(), before.flash.size());
    for (int sector = 0; sector < static_cast<int>(after.flash.size() / SectorSize); ++sector) {
        const auto s = static_cast<std::size_t>(sector);
        // Only sectors 1 through 0x24 are erased and programmed once each. Sector 0 and the
        // sectors from 0x25 up, which include the protected area, keep the old contents and are
        // never erased.
        const bool written = sector >= 1 && sector <= 0x24;
        EXPECT_EQ(after.erasesOf(s), written ? 1u : 0u) << sector;
        EXPECT_EQ(after.programmingsOf(s), written ? 1u : 0u) << sector;
        EXPECT_TRUE(sectorOf(after.flash, sector) == sectorOf(written ? image : before.flash, sector)) << sector;
    }
    // The literal is split so the hex escape ends after 01 rather than taking in the digits that
    // follow.
    EXPECT_EQ(calculator->headersReceived().back(), std::string("\x01" "790"));
}

TEST_F(LoaderOnTheSimulator, CancelWhileErasingSectorFiveWritesNothing)
{
    // The sink cancels when erasing reaches sector 5. The test then expects sectors 1 to 5 erased
    // and none programmed, so every erase must come before any programming.
    user.cancelAt = 0xA0050000;
    // No protected area here.
    const FlashJob job{imageFile(imageOf(0x270000)), 38, 38, std::nullopt};
    std::uint8_t result = 0;
    EXPECT_EQ(programFlash(*pc, nullptr, job, result), FlashOutcome::Cancelled);

    const CalculatorModel after = calculator->model();
    for (std::size_t sector = 0; sector < after.flash.size() / SectorSize; ++sector) {
        const bool erased = sector >= 1 && sector <= 5;
        EXPECT_EQ(after.erasesOf(sector), erased ? 1u : 0u) << sector;
        EXPECT_EQ(after.programmingsOf(sector), 0u) << sector;
    }
    // Sector 5 has finished erasing when the cancel takes effect, so it reads as all 0xFF, while
    // sector 6 is untouched.
    EXPECT_EQ(sectorOf(after.flash, 5), link::Bytes(SectorSize, 0xFF));
    EXPECT_TRUE(sectorOf(after.flash, 6) == sectorOf(before.flash, 6));
    EXPECT_EQ(after.restarts, 0u) << "no reboot";
    for (const auto& header : calculator->headersReceived()) {
        // No header may have "70" or "79" in its second and third characters after a cancel.
        EXPECT_NE(header.substr(1, 2), "70");
        EXPECT_NE(header.substr(1, 2), "79");
    }
}

}  // namespace
}  // namespace qm::maintenance
