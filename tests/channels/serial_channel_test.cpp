/*
 * Tests tSio, the serial channel, on real pseudo-terminals. It covers how configureLine turns the
 * parameter string into termios settings and a flag word, how COM names map to ttyS paths, exact
 * byte transfer, and read and write timeouts. It also covers the exclusive claim, hang-up, and
 * parameter strings whose port cannot be opened. SerialPty keeps its own slave descriptor to read
 * and set the line, and its master side plays the peer. Timings use the steady clock, with wide
 * upper bounds.
 */
#include "channels/serial_channel.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kit/pty.h"
#include "kit/temp_dir.h"

namespace qm::channels {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Whole milliseconds since start, measured on the steady clock so that changes to the wall clock
// cannot skew it.
std::int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A real pseudo-terminal, with the test's own descriptor on the slave, opened
// before the channel makes the port exclusive, to look at the line settings.
class SerialPty : public testkit::Pty {
public:
    // Puts NAME first and appends the rest after a ';'; an empty rest leaves a trailing ';'.
    std::string parameters(std::string_view rest) const { return "NAME=" + path() + ";" + std::string(rest); }
    int slave() const { return slave_.get(); }

    termios line() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave(), &t), 0);
        return t;
    }
    void setLine(const termios& t) const { ASSERT_EQ(::tcsetattr(slave(), TCSANOW, &t), 0); }

    void sendToChannel(const Bytes& bytes) const
    {
        ASSERT_EQ(::write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the channel sent, up to `count` bytes, waiting at most boundMs in all.
    Bytes receiveFromChannel(std::size_t count, int boundMs) const
    {
        Bytes got;
        const auto start = Clock::now();
        while (got.size() < count) {
            // The time left is recomputed on each pass, so all the polls together wait at most
            // boundMs.
            const auto left = boundMs - msSince(start);
            pollfd p{master(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t buffer[512];
            // Reads no more than is still missing, so extra bytes stay in the pty for
            // channelSentAnything to see.
            const ssize_t n = ::read(master(), buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    bool channelSentAnything() const
    {
        pollfd p{master(), POLLIN, 0};
        // A zero timeout makes this a check that does not wait.
        return ::poll(&p, 1, 0) > 0;
    }

private:
    // Built with the object, before any tSio in a test opens the port, so this descriptor exists
    // before the port is made exclusive.
    support::UniqueFd slave_ = openSlave();
};

// Raw mode means no echo, line editing, signals or output processing and no CR or NL translation.
// The receiver is on and modem lines are ignored. VMIN and VTIME are 0, so a read returns at once.
void expectRawMode(const termios& t)
{
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A port left as a terminal would be, with every setting the channel may
// keep or must change turned away from what the link wants.
termios busyTerminal(const termios& fresh)
{
    termios t = fresh;
    // CSIZE is cleared before CS6 is set; PARENB with PARODD and CMSPAR is mark parity.
    t.c_cflag = (t.c_cflag & ~tcflag_t{CSIZE}) | CS6 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    t.c_iflag |= INPCK | IXON | ICRNL;
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_oflag |= OPOST | ONLCR;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    return t;
}

// One expected line state: dtr and rts are the control values read back from the flag word, and
// parity and input hold only the bits of their masks.
struct LineCase {
    std::string_view parameters;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
    bool ctsRts;
    tcflag_t input;  // of IXON | IXOFF | INPCK
    int dtr;
    int rts;
};

// Masks that limit each comparison to the bits a case decides.
constexpr tcflag_t parityBits = PARENB | PARODD | CMSPAR;
constexpr tcflag_t inputBits = IXON | IXOFF | INPCK;

// Before each case the port runs at 4800, CS6, mark parity, two stop bits,
// RTS/CTS, INPCK and IXON.
const LineCase lineCases[] = {
    {"", B9600, CS8, 0, false, true, INPCK, 1, 2},
    {SerialTemplate115200, B115200, CS8, 0, false, false, INPCK, 1, 1},
    {SerialTemplate9600, B9600, CS8, 0, false, false, INPCK, 1, 1},
    {"BAUDRATE=12345;BYTESIZE=9;DCBFLAGSOFF=BINARY", B4800, CS6, 0, false, true, INPCK, 1, 2},
    {"BYTESIZE=7;PARITY=EVEN;STOPBITS=TWO", B9600, CS7, PARENB, true, true, INPCK, 1, 2},
    {"BYTESIZE=5;PARITY=ODD;STOPBITS=1.5", B9600, CS5, PARENB | PARODD, true, true, INPCK, 1, 2},
    {"PARITY=MARK", B9600, CS8, PARENB | PARODD | CMSPAR, false, true, INPCK, 1, 2},
    {"PARITY=space;BAUDRATE=115200", B115200, CS8, PARENB | CMSPAR, false, true, INPCK, 1, 2},
    {"DCBFLAGSON=OUTX,INX,DTRHANDSHAKE;DCBFLAGSOFF=PARITY,RTSHANDSHAKE", B9600, CS8, 0, false, false,
     IXON | IXOFF, 2, 0},
    // CTS flow on its own would need CRTSCTS, which would take RTS away.
    {"DCBFLAGSOFF=DTRON,RTSHANDSHAKE;DCBFLAGSON=OUTXCTSFLOW,RTSON", B9600, CS8, 0, false, false, INPCK, 0, 1},
};

TEST(SerialLine, SettingsFromTheParameterString)
{
    SerialPty pty;
    const termios before = busyTerminal(pty.line());
    for (const auto& c : lineCases) {
        SCOPED_TRACE(std::string(c.parameters));
        termios computed = before;
        const auto settings = SerialSettings::parse(pty.parameters(c.parameters));
        // Works on a copy of the busy settings. In the case with BAUDRATE=12345 and BYTESIZE=9,
        // neither value is accepted and the port's 4800 and CS6 are kept.
        const std::uint32_t word = configureLine(computed, true, true, settings);
        EXPECT_EQ(cfgetospeed(&computed), c.speed);
        EXPECT_EQ(cfgetispeed(&computed), c.speed);
        EXPECT_EQ(computed.c_cflag & CSIZE, c.size);
        EXPECT_EQ(computed.c_cflag & parityBits, c.parity);
        EXPECT_EQ((computed.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((computed.c_cflag & CRTSCTS) != 0, c.ctsRts);
        EXPECT_EQ(computed.c_iflag & inputBits, c.input);
        EXPECT_EQ(dtrControlOf(word), c.dtr);
        EXPECT_EQ(rtsControlOf(word), c.rts);
        // Binary is set in every case, even where DCBFLAGSOFF=BINARY asks to clear it.
        EXPECT_NE(word & dcb::Binary, 0u);
        expectRawMode(computed);

        // The same through the port (a pty always keeps CS8 and no PARENB).
        pty.setLine(before);
        // The channel is destroyed at the end of each pass, which releases the port for the next
        // case.
        const tSio sio(pty.parameters(c.parameters));
        ASSERT_TRUE(sio.isOpen());
        const termios applied = pty.line();
        EXPECT_EQ(cfgetospeed(&applied), c.speed);
        EXPECT_EQ(applied.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
        EXPECT_EQ((applied.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((applied.c_cflag & CRTSCTS) != 0, c.ctsRts);
        EXPECT_EQ(applied.c_iflag & inputBits, c.input);
        expectRawMode(applied);
        EXPECT_EQ(sio.flagWord(), word);  // a pty has no modem lines: they count as on
        EXPECT_EQ(sio.dtrControl(), c.dtr);
        EXPECT_EQ(sio.rtsControl(), c.rts);
    }
}

TEST(SerialLine, FlagsWithoutALinuxMeaningStayInTheWord)
{
    termios line{};
    const auto settings = SerialSettings::parse("DCBFLAGSON=OUTXDSRFLOW,DSRSENSITIVITY,TXCONTINUEONXOFF,NULL");
    const std::uint32_t word = configureLine(line, false, false, settings);
    // Flags with no termios counterpart are kept in the word exactly as asked, and set no input or
    // flow-control bits.
    EXPECT_EQ(word, dcb::Binary | dcb::OutxDsrFlow | dcb::DsrSensitivity | dcb::TxContinueOnXoff | dcb::Null);
    EXPECT_EQ(line.c_iflag & inputBits, 0u);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
}

TEST(SerialDevicePath, ComNamesAreTtySPorts)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"COM1", "/dev/ttyS0"},   {"COM3", "/dev/ttyS2"},     {"com128", "/dev/ttyS127"},
        {"Com10", "/dev/ttyS9"},  {"COM129", "COM129"},       {"COM0", "COM0"},
        {"COM01", "COM01"},       {"COM", "COM"},             {"COM1x", "COM1x"},
        {"COM-1", "COM-1"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"", ""},
    };
    // COM1 to COM128, in any case, map to ttyS0 to ttyS127. COM0, a leading zero, a number above
    // 128, trailing characters and other names are returned unchanged.
    for (const auto& [name, path] : cases) EXPECT_EQ(serialDevicePath(name), path) << name;

    const tSio sio("NAME=com3x;BAUDRATE=9600");
    // The port name keeps the given spelling, even though it does not map to a ttyS path.
    EXPECT_EQ(sio.portName(), "com3x");
}

TEST(SerialChannel, EveryByteValueArrivesAsWritten)
{
    for (const std::string_view flags : {"", "FILEFLAGSON=FILE_FLAG_OVERLAPPED"}) {
        SCOPED_TRACE(std::string(flags));
        SerialPty pty;
        // The busy terminal has OPOST and ONLCR set, so every byte arrives unchanged only if the
        // channel itself switches to raw mode.
        pty.setLine(busyTerminal(pty.line()));
        tSio sio(pty.parameters(std::string(SerialTemplate9600) + ";" + std::string(flags)));
        ASSERT_TRUE(sio.isOpen());
        EXPECT_EQ(sio.overlapped(), !flags.empty());
        Bytes all(256);
        for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(sio.WriteBlock(all.data(), static_cast<int>(all.size())), 256);
        EXPECT_EQ(pty.receiveFromChannel(all.size(), 2000), all);
        // Nothing beyond the 256 bytes was sent.
        EXPECT_FALSE(pty.channelSentAnything());
    }
}

TEST(SerialChannel, ReadsEveryByteOneByOneAndThenReturnsAtOnce)
{
    SerialPty pty;
    pty.setLine(busyTerminal(pty.line()));
    tSio sio(pty.parameters(SerialTemplate115200));
    ASSERT_TRUE(sio.isOpen());
    EXPECT_FALSE(sio.WaitReadable(0));

    Bytes sent(1000);
    // Adding i / 256 shifts the pattern on each wrap, so a dropped or repeated byte shows up.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    pty.sendToChannel(sent);

    Bytes got;
    const auto start = Clock::now();
    while (got.size() < sent.size() && msSince(start) < 5000) {
        std::uint8_t byte = 0;
        // ReadByte gives 1 for a byte and 0 for none; between reads, WaitReadable waits up to 500
        // ms.
        if (sio.ReadByte(byte) == 1) got.push_back(byte);
        else sio.WaitReadable(500);
    }
    EXPECT_EQ(got, sent);

    std::uint8_t byte = 0;
    const auto after = Clock::now();
    EXPECT_EQ(sio.ReadByte(byte), 0);
    EXPECT_FALSE(sio.WaitReadable(0));
    // Once everything is read, an empty read with the template's timeouts returns within 200 ms.
    EXPECT_LT(msSince(after), 200);
    // ECHO was set on the busy terminal, yet the raw line returned nothing to the sender.
    EXPECT_FALSE(pty.channelSentAnything());  // nothing echoed
}

TEST(SerialChannel, ReadWaitsAsTheTimeoutsSay)
{
    struct Case {
        std::string_view timeouts;
        std::int64_t minMs, maxMs;
    };
    // A read of one byte waits the multiplier times one plus the constant, so 100 + 60 = 160 ms.
    // An all-ones interval and multiplier still leave only the 150 ms constant as the wait.
    const Case cases[] = {
        {"", 0, 200},
        {"READINTERVALTIMEOUT=0", 0, 200},  // would wait for ever on Windows
        {"READTOTALTIMEOUTCONSTANT=150", 150, 1500},
        {"READTOTALTIMEOUTMULTIPLIER=100;READTOTALTIMEOUTCONSTANT=60", 160, 1500},
        {"READINTERVALTIMEOUT=$FFFFFFFF;READTOTALTIMEOUTMULTIPLIER=$FFFFFFFF;READTOTALTIMEOUTCONSTANT=150", 150, 1500},
    };
    SerialPty pty;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeouts));
        // The same pty is reused; each channel is destroyed at the end of its pass, so the next
        // one can claim the port.
        tSio sio(pty.parameters(c.timeouts));
        ASSERT_TRUE(sio.isOpen());
        std::uint8_t byte = 0;
        const auto start = Clock::now();
        EXPECT_EQ(sio.ReadByte(byte), 0);
        EXPECT_GE(msSince(start), c.minMs);
        EXPECT_LT(msSince(start), c.maxMs);
    }

    // A byte that comes while the read waits ends the wait.
    tSio sio(pty.parameters("READTOTALTIMEOUTCONSTANT=5000"));
    const auto start = Clock::now();
    // The peer sends one byte after 100 ms, far earlier than the 5000 ms constant.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.sendToChannel({0x5A});
    });
    std::uint8_t byte = 0;
    EXPECT_EQ(sio.ReadByte(byte), 1);
    peer.join();
    EXPECT_EQ(byte, 0x5A);
    EXPECT_LT(msSince(start), 2500);
}

TEST(SerialChannel, WriteToAPeerThatDoesNotReadEnds)
{
    struct Case {
        std::string_view parameters;
        std::int64_t minMs, maxMs;
    };
    const Case cases[] = {
        {"WRITETOTALTIMEOUTCONSTANT=200", 200, 2000},
        // 65536 bytes at 4000000 baud: 2 * 164 ms on the line + 1000 ms.
        {"BAUDRATE=4000000", 1300, 4000},
    };
    const Bytes block(65536, 0x55);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parameters));
        SerialPty pty;  // its master never reads: the pty takes a few kilobytes only
        tSio sio(pty.parameters(c.parameters));
        ASSERT_TRUE(sio.isOpen());
        const auto start = Clock::now();
        const int written = sio.WriteBlock(block.data(), static_cast<int>(block.size()));
        EXPECT_GE(msSince(start), c.minMs);
        EXPECT_LT(msSince(start), c.maxMs);
        // The write returns the part that fit in the pty, not an error and not the whole block.
        EXPECT_GT(written, 0);
        EXPECT_LT(written, static_cast<int>(block.size()));
    }
}

TEST(SerialChannel, APortThatCannotBeHadLeavesTheChannelClosed)
{
    testkit::TempDir dir;
    const std::string file = dir.write("not-a-port", "keep me");
    // The cases are no NAME, an empty NAME, a missing path, a plain file, /dev/null and a
    // directory; each must leave the channel closed.
    const std::vector<std::string> cases = {"BAUDRATE=9600;BUFFERSIZE=64", "NAME=;BUFFERSIZE=64",
                                            "NAME=" + dir.file("missing"),  "NAME=" + file,
                                            "NAME=/dev/null",               "NAME=" + dir.path().string()};
    for (const auto& parameters : cases) {
        SCOPED_TRACE(parameters);
        tSio sio(parameters);
        EXPECT_FALSE(sio.isOpen());
        EXPECT_EQ(sio.Handle(), -1);
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_EQ(sio.WriteBlock(bytes, 3), 0);
        std::uint8_t byte = 0;
        EXPECT_EQ(sio.ReadByte(byte), 0);
        EXPECT_FALSE(sio.WaitReadable(10));
        // A closed channel reports an empty flag word and no spare buffer.
        EXPECT_EQ(sio.flagWord(), 0u);
        EXPECT_EQ(sio.spareBufferSize(), 0u);
    }
    // The attempt to open the plain file left its contents untouched.
    EXPECT_EQ(testkit::readFile(file), "keep me");
}

TEST(SerialChannel, OnlyOneChannelHoldsAPort)
{
    SerialPty pty;
    int exclusive = 0;
    {
        tSio first(pty.parameters(SerialTemplate9600));
        ASSERT_TRUE(first.isOpen());
        // While the first channel holds the pty, a second channel on the same port is refused.
        const tSio second(pty.parameters(SerialTemplate9600));
        EXPECT_FALSE(second.isOpen());
        // The refused one must not have lifted the holder's claim.
        ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        const std::uint8_t byte = 0x42;
        EXPECT_EQ(first.WriteBlock(&byte, 1), 1);
        EXPECT_EQ(pty.receiveFromChannel(1, 1000), Bytes{0x42});
    }
    // Destroying the first channel cleared the exclusive flag, so the third channel can open the
    // port.
    ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    const tSio third(pty.parameters(SerialTemplate9600));
    EXPECT_TRUE(third.isOpen());
}

TEST(SerialChannel, APortClaimedByAnotherProgramIsLeftAlone)
{
    // TIOCEXCL without a lock, as other terminal programs claim a port; root
    // could open it all the same.
    SerialPty pty;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);
    // The temporary channel is destroyed at once, and its failed open must not clear the other
    // program's exclusive flag.
    EXPECT_FALSE(tSio(pty.parameters(SerialTemplate9600)).isOpen());
    int exclusive = 0;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
}

TEST(SerialChannel, AHungUpLineIsSilent)
{
    SerialPty pty;
    tSio sio(pty.parameters("WRITETOTALTIMEOUTCONSTANT=5000;READTOTALTIMEOUTCONSTANT=150"));
    ASSERT_TRUE(sio.isOpen());
    pty.hangUp();

    const auto start = Clock::now();
    // After the hang-up, WaitReadable reports nothing is readable.
    EXPECT_FALSE(sio.WaitReadable(150));
    EXPECT_GE(msSince(start), 150);  // waited, so that a caller's loop does not spin
    std::uint8_t byte = 0;
    EXPECT_EQ(sio.ReadByte(byte), 0);
    const std::uint8_t bytes[] = {1, 2, 3};
    // The write gives 0 and returns well before its 5000 ms timeout.
    EXPECT_EQ(sio.WriteBlock(bytes, 3), 0);
    EXPECT_LT(msSince(start), 2000);
}

TEST(SerialChannel, SpareBufferAsLargeAsAsked)
{
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"BUFFERSIZE=4096", 4096}, {"BUFFERSIZE=$100", 256}, {"", 0}, {"BUFFERSIZE=-5", 0}};
    SerialPty pty;
    for (const auto& [parameters, size] : cases) {
        const tSio sio(pty.parameters(parameters));
        ASSERT_TRUE(sio.isOpen());
        EXPECT_EQ(sio.spareBufferSize(), size) << parameters;
    }
}

}  // namespace
}  // namespace qm::channels
