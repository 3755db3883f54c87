/*
 * Tests the serial simulator end to end by opening a real serial channel on the port path it
 * exposes and talking to it with the PC-side helpers. Each test builds its own SerialSimulator,
 * sometimes with a changed model or a fault string. It then checks the bytes read back, plus the
 * headers, packet counts and line speed the simulator recorded. The fixture points XDG_RUNTIME_DIR
 * at a fresh temporary directory, so an announced port link lands in a directory the test owns.
 */
#include "sim/serial_simulator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "channels/channel_settings.h"
#include "channels/serial_channel.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "pc_side.h"

namespace qm::sim {
namespace {

using channels::tSio;
using link::ptAck;
using link::ptCheck;
using link::ptCommand;
using link::ptNak;
using namespace pc;

// Replaces exactly the four characters of the first "COM1" in the template with the port path. The
// template must contain "COM1": if find returns npos, std::string::replace throws
// std::out_of_range.
std::string portParameters(std::string_view serialTemplate, const std::string& port)
{
    std::string parameters(serialTemplate);
    parameters.replace(parameters.find("COM1"), 4, port);
    return parameters;
}

// Takes a plain function pointer, so only captureless lambdas convert to it. The change is applied
// to the model of default-built options.
SimulatorOptions withModel(void (*change)(CalculatorModel&))
{
    SimulatorOptions options;
    change(options.model);
    return options;
}

// dir is declared before runtime, so it is constructed first and destroyed last; the variable
// names an existing directory for the whole test.
class SerialSim : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
};

// Beyond the exact answer bytes, the header list shows the simulator recorded exactly one packet,
// the check.
TEST_F(SerialSim, AcknowledgesACheckWithExactBytes)
{
    SerialSimulator sim;
    tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
    ASSERT_TRUE(port.isOpen()) << sim.portPath();
    ASSERT_TRUE(sendBytes(port, packetOf(ptCheck, "00")));
    EXPECT_EQ(readFor(port, 300), (Bytes{0x06, '0', '0', '0', '7', '0'}));
    EXPECT_EQ(sim.headersReceived(), std::vector<std::string>{link::packetHeader(ptCheck, "00", false)});
}

// The scope closes the 9600 port before the speed is polled. The acknowledgement must leave at the
// old speed and the switch follows it, so the test waits with eventually instead of reading
// lineSpeed at once.
TEST_F(SerialSim, SwitchesSpeedAfterAcknowledgingLinkSettings)
{
    SerialSimulator sim;
    {
        tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
        ASSERT_TRUE(port.isOpen());
        const Heard heard = ask(port, linkSettings("115200"));
        EXPECT_EQ(heard.raw, packetOf(ptAck, "00")) << "acknowledged at the old speed";
    }
    EXPECT_TRUE(eventually([&] { return sim.lineSpeed() == 115200u; }));

    tSio port(portParameters(channels::SerialTemplate115200, sim.portPath()));
    ASSERT_TRUE(port.isOpen()) << "the port reopens after the PC closed it";
    EXPECT_EQ(sim.pcLineSpeed(), 115200u);
    EXPECT_EQ(ask(port, packetOf(ptCheck, "01")).raw, packetOf(ptAck, "00"));
}

// The model runs at 115200 while the PC opens at 9600, so bytes are read at the wrong rate. Over
// three attempts of 250 ms, garbage may come back, but never a packet whose checksum holds. No
// recorded header may equal the clean check's, and the speed must stay unchanged.
TEST_F(SerialSim, MismatchedSpeedsGiveNoValidAnswer)
{
    SerialSimulator sim(withModel([](CalculatorModel& m) { m.lineSpeed = 115200; }));
    {
        tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
        ASSERT_TRUE(port.isOpen());
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(sendBytes(port, packetOf(ptCheck, "00")));
            link::PacketReader reader;
            for (const auto byte : readFor(port, 250)) {
                const auto packet = reader.push(byte);
                EXPECT_FALSE(packet && packet->checksumOk) << "a valid packet came through: " << packet->header();
            }
        }
    }
    for (const auto& header : sim.headersReceived())
        EXPECT_NE(header, link::packetHeader(ptCheck, "00", false)) << "the check arrived ungarbled";
    EXPECT_EQ(sim.lineSpeed(), 115200u);

    // The same calculator answers a PC at its own speed.
    tSio port(portParameters(channels::SerialTemplate115200, sim.portPath()));
    ASSERT_TRUE(port.isOpen());
    // Drains what the mismatched session left, so readPacket starts at a packet boundary; the
    // returned bytes are discarded.
    readFor(port, 50);  // garbage the PC at 9600 left unread
    const Heard heard = ask(port, packetOf(ptCheck, "00"));
    ASSERT_TRUE(heard.packet);
    EXPECT_EQ(heard.packet->header(), link::packetHeader(ptAck, "00", false));
}

// Time from before the send to the whole answer must be at least the wire time of the answer
// alone. Example: a 200-byte answer gives 200 * 10 * 1,000,000 / 9600 = 208,333 µs, with integer
// division truncating. The bound is 2000 ms because this answer is long.
TEST_F(SerialSim, OutputTakesItsLineTime)
{
    SerialSimulator sim;
    tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
    ASSERT_TRUE(port.isOpen());
    const auto start = SteadyClock::now();
    const Heard heard = ask(port, packetOf(ptCommand, "01"), 2000);
    const auto elapsed = SteadyClock::now() - start;
    ASSERT_TRUE(heard.packet);
    ASSERT_EQ(heard.packet->data.size(), link::DeviceInfoSize);
    // 10 bits a byte at 9600 baud, for the answer alone.
    const auto lineTime = std::chrono::microseconds(heard.raw.size() * 10 * 1'000'000 / 9600);
    EXPECT_GE(elapsed, lineTime) << heard.raw.size() << " bytes";
}

// The corrupted check draws NAK "01", and the clean resend is then acknowledged, so the bad packet
// left the session usable.
TEST_F(SerialSim, AsksForAResendOfACorruptedPacket)
{
    SerialSimulator sim;
    tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(ask(port, withBadChecksum(packetOf(ptCheck, "01"))).raw, packetOf(ptNak, "01"));
    EXPECT_EQ(ask(port, packetOf(ptCheck, "01")).raw, packetOf(ptAck, "00"));
}

// silent-after=N answers the first N packets but still counts all three, while cut-after=N answers
// and counts only N. Each ask waits only 150 ms so unanswered packets don't stall the loop.
TEST_F(SerialSim, PacketCountFaultsStopTheAnswers)
{
    const struct {
        const char* faults;
        std::size_t answered;
        std::size_t counted;  // a pulled cable hears nothing more
    } cases[] = {
        {"silent-after=1", 1, 3},
        {"silent-after=0", 0, 3},
        {"cut-after=2", 2, 2},
        {"cut-after=0", 0, 0},
    };
    for (const auto& c : cases) {
        SerialSimulator sim(withFaults(c.faults));
        tSio port(portParameters(channels::SerialTemplate9600, sim.portPath()));
        ASSERT_TRUE(port.isOpen());
        for (std::size_t i = 0; i < 3; ++i) {
            const Heard heard = ask(port, packetOf(ptCheck, "01"), 150);
            // raw is empty exactly for indices at or past answered. Example: with silent-after=1,
            // packet 0 gets bytes and packets 1 and 2 get none.
            EXPECT_EQ(heard.raw.empty(), i >= c.answered) << c.faults << " packet " << i;
        }
        // Waiting first is needed because the simulator's count can lag behind what the PC has
        // sent.
        EXPECT_TRUE(sim.waitForPackets(c.counted, 1000)) << c.faults;
        EXPECT_EQ(sim.packetsReceived(), c.counted) << c.faults;
    }
}

// With the second argument true, the simulator announces a link named sim-<pid>-... in
// quillmark-ports under the runtime directory, pointing at its port. The PC can open the port
// through that link. The link is gone once the simulator is destroyed, and a default-built
// simulator announces nothing.
TEST_F(SerialSim, AnnouncesItsPortWhileItRuns)
{
    std::string announced;
    {
        SerialSimulator sim({}, true);
        announced = sim.announcedPath();
        const std::filesystem::path link(announced);
        EXPECT_EQ(link.parent_path(), dir.path() / "quillmark-ports");
        EXPECT_TRUE(link.filename().string().starts_with("sim-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(std::filesystem::read_symlink(link), sim.portPath());

        tSio port(portParameters(channels::SerialTemplate9600, announced));
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(ask(port, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
    }
    // symlink_status rather than status, so a dangling link would still count as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(announced)));
    EXPECT_TRUE(SerialSimulator().announcedPath().empty());
}

}  // namespace
}  // namespace qm::sim
