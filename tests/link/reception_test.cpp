#include <gtest/gtest.h>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"

namespace qm::link {
namespace {

using testkit::readFile;

std::string prefix(const Bytes& bytes, std::size_t n)
{
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// One byte in a thousand flipped, at every thousandth byte the calculator
// sends. (Random flips would sometimes put two in one packet; two flips of the
// same bit in opposite directions cancel in the 8-bit sum, which no receiver
// of this protocol can see.)
std::string everyThousandthByteFlipped(std::size_t bytes)
{
    std::string list;
    for (std::size_t pos = 999; pos < bytes; pos += 1000) list += "flip@" + std::to_string(pos) + ",";
    return list;
}

// Receptions from the virtual calculator on a damaging line: asking again for
// every damaged block makes the files exact.
class Reception : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScriptedWindow window;

    sim::SimulatorOptions flipping(sim::CalculatorModel model, const std::string& faults) const
    {
        sim::SimulatorOptions o;
        o.usbFolder = dir.path().string();
        o.model = std::move(model);
        o.faults = sim::FaultSettings::parse(faults);
        return o;
    }
};

TEST_F(Reception, UsbFlashAndRamAreExactDespiteFlippedBytes)
{
    const auto options = flipping(sim::CalculatorModel::withMemories(), everyThousandthByteFlipped(5'000'000));
    sim::UsbSimulator calculator(options);
    TFX9860sio link(channels::ckUsb, calculator.devicePath());
    ASSERT_EQ(link.FStart(false, 0), 0);
    struct Case {
        const char* name;
        std::uint16_t flashOptions;  // 0xFFFF: the RAM
        std::size_t size;
    } cases[] = {{"small.fls", 0, FlashImageSize}, {"ram.bin", 0xFFFF, RamImageSize}};
    for (const auto& c : cases) {
        const std::string out = dir.file(c.name);
        const int result = c.flashOptions == 0xFFFF ? link.ReceiveRAM("fls0", out) : link.ReceiveFlash("fls0", out, c.flashOptions);
        EXPECT_NE(result, 0) << c.name;
        const Bytes& memory = c.flashOptions == 0xFFFF ? options.model.ram : options.model.flash;
        const std::string file = readFile(out);
        ASSERT_EQ(file.size(), c.size) << c.name;
        EXPECT_TRUE(file == prefix(memory, c.size)) << c.name;
    }
    EXPECT_TRUE(window.sink().logContains("checksum error, resend request 1/" + std::to_string(link::TFX9860sio::MaxResends) + "...")) << "the faults were there";
    link.FStop(false);
}

TEST_F(Reception, SerialRamIsExactDespiteFlippedBytesAndACutLeavesAPrefix)
{
    // A small RAM keeps the paced line short: the calculator hands back after it.
    Bytes ram = sim::generatedRam();
    ram.resize(64 * 256);
    const auto model = sim::CalculatorModel::withMemories(sim::generatedFlash(), ram);
    {
        sim::SerialSimulator calculator(flipping(model, everyThousandthByteFlipped(100'000)));
        TFX9860sio link(channels::ckSerial, calculator.portPath());
        ASSERT_EQ(link.FStart(false, 0), 0);
        const std::string out = dir.file("serial.ram");
        EXPECT_NE(link.ReceiveRAM("fls0", out), 0);
        EXPECT_TRUE(readFile(out) == prefix(ram, ram.size()));
        EXPECT_TRUE(window.sink().logContains("Received roleswap!"));
        link.FStop(false);
    }
    {
        sim::SerialSimulator calculator(flipping(model, "cut-after=40"));
        TFX9860sio link(channels::ckSerial, calculator.portPath());
        ASSERT_EQ(link.FStart(false, 0), 0);
        link.Timeout = 1;
        const std::string out = dir.file("cut.ram");
        EXPECT_EQ(link.ReceiveRAM("fls0", out), 0);
        const std::string file = readFile(out);
        EXPECT_GT(file.size(), 0u);
        EXPECT_LT(file.size(), ram.size());
        EXPECT_TRUE(file == prefix(ram, file.size())) << "a true prefix";
    }
}

}  // namespace
}  // namespace qm::link
