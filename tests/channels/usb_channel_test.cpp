/*
 * Tests the USB channel TUSB and its device search on Linux, using Unix sockets that a test
 * listens on and a pseudo-terminal in place of a calculator. Device paths of the form
 * USB:VID_…&PID_…#BUS_…#PORT_… are built and parsed back, and the virtual-device folder under
 * XDG_RUNTIME_DIR is listed. TUSB is then opened either by search or by DEVICENAME. The VirtualUsb
 * fixture gives every test a fresh runtime folder; Connected extends it by listening, constructing
 * TUSB from the template and accepting, in that member order, so each byte test starts with a
 * connected pair. Those tests check read-ahead request counts, timeouts, bounded writes and
 * behaviour after the peer closes.
 */
#include "channels/usb_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channels/channel_settings.h"
#include "channels/unix_socket.h"
#include "channels/usb_device_search.h"
#include "kit/pty.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "support/unique_fd.h"

namespace qm::channels {
namespace {

using support::UniqueFd;
using testkit::Pty;
using testkit::ScopedEnv;
using testkit::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Socket name the template search must find: it carries the matching VID/PID text plus a
// lower-case suffix that must come back unchanged in devicePath.
constexpr const char* CalculatorName = "VID_07CF&PID_6101-test";

// A listening socket the way a simulator offers itself; non-blocking, so that
// accepting a connection that was never made fails instead of hanging.
int listenAt(const std::string& path)
{
    // SOCK_NONBLOCK on the listener lets acceptPeer fail at once when TUSB never connected, and
    // lets a test show that a second matching device was left unconnected.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // When unixSocketAddress yields no address, a zeroed one is bound instead, and the failing
    // bind is reported with the path by the EXPECT below.
    const auto address = unixSocketAddress(path).value_or(sockaddr_un{});
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    // A backlog of 4 leaves room for the connection TUSB makes in its constructor, which stays
    // pending until the test accepts it.
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

int acceptPeer(int listener)
{
    // On the non-blocking listener this returns -1 right away if nothing is pending, so a channel
    // that did not connect fails the test instead of hanging it.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0) << "the channel did not connect";
    return fd;
}

void sendAll(int fd, const Bytes& bytes)
{
    // One write must move the whole block; the blocks sent this way are at most 1000 bytes, so a
    // short write counts as a failure.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Whatever arrives within a short while, up to limit bytes.
Bytes receive(int fd, std::size_t limit, int timeoutMs = 1000)
{
    Bytes out;
    std::uint8_t buffer[65536];
    // Stops at limit bytes, at the first poll that sees nothing for timeoutMs, or at end of file
    // or a read error; e.g. limit 1 with timeoutMs 20 returns empty after about 20 ms when nothing
    // was sent.
    while (out.size() < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        // Each read is capped at what is still missing, so no byte beyond limit is consumed and a
        // later call can still see it.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

Bytes everyByteValue(std::size_t size)
{
    Bytes b(size);
    // Since 7 is odd, i*7 runs through all 256 byte values in every 256-byte run, and i/256 shifts
    // each further run; e.g. i=256 gives (1792+1) mod 256 = 1, not 0 as at i=0, so a dropped,
    // doubled or swapped run shows up as a mismatch.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return b;
}

Bytes readBytes(TUSB& usb, std::size_t count)
{
    // Stops at the first ReadByte that does not return 1, so a short result shows a timeout or
    // closed peer instead of waiting for the missing bytes.
    Bytes out;
    std::uint8_t byte = 0;
    while (out.size() < count && usb.ReadByte(byte) == 1) out.push_back(byte);
    return out;
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string withDevice(const std::string& path)
{
    // Names the device directly; callers append further ;KEY=VALUE pairs to this string.
    return "DEVICENAME=" + path;
}

// XDG_RUNTIME_DIR pointing at a fresh folder, with the virtual-device folder in it.
class VirtualUsb : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir so the variable points at a folder that already exists when it is set.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    // Device sockets live directly in this folder; device() joins a name onto it.
    std::string folder = (dir.path() / "quillmark-usb").string();

    VirtualUsb() { std::filesystem::create_directory(folder); }  // before a derived fixture listens there
    std::string device(const std::string& name) const { return folder + "/" + name; }
};

// --- device paths ------------------------------------------------------------

TEST(UsbDevicePath, BuildsAndParsesBack)
{
    // Each case must survive building and then parsing: ids print as four upper-case hex digits,
    // the bus as three decimal digits, ports joined by dots, and an empty port list leaves nothing
    // after PORT_.
    const struct {
        UsbDeviceAddress address;
        const char* path;
    } cases[] = {
        {{0x07CF, 0x6101, 1, {1, 4}}, "USB:VID_07CF&PID_6101#BUS_001#PORT_1.4"},
        {{0xabcd, 0x0001, 255, {}}, "USB:VID_ABCD&PID_0001#BUS_255#PORT_"},
        {{0x0000, 0xFFFF, 12, {3}}, "USB:VID_0000&PID_FFFF#BUS_012#PORT_3"},
        {{0x1d6b, 0x0002, 2, {1, 2, 3, 4, 5, 6, 255}}, "USB:VID_1D6B&PID_0002#BUS_002#PORT_1.2.3.4.5.6.255"},
    };
    for (const auto& c : cases) {
        const auto& a = c.address;
        EXPECT_EQ(buildUsbDevicePath(a.vendorId, a.productId, a.bus, a.ports), c.path);
        EXPECT_EQ(parseUsbDevicePath(c.path), a) << c.path;
    }
    // Parsing accepts lower-case prefixes and hex digits, while building emits upper case, as the
    // abcd and 1d6b cases show.
    EXPECT_EQ(parseUsbDevicePath("usb:vid_07cf&pid_6101#bus_001#port_1.4"),
              (UsbDeviceAddress{0x07CF, 0x6101, 1, {1, 4}}));
}

TEST(UsbDevicePath, OtherTextsAreNoAddress)
{
    // Every text must give nullopt rather than a partial address; the list covers digit counts,
    // values above 255, empty or malformed dot lists, eight port levels where seven are accepted,
    // and surrounding spaces.
    for (const char* text : {
             "", "USB", "/dev/ttyACM0", "\\\\.\\M:", "VID_07CF&PID_6101",
             "USB:VID_7CF&PID_6101#BUS_001#PORT_1",      // three digits
             "USB:VID_07CFF&PID_6101#BUS_001#PORT_1",    // five digits
             "USB:VID_07CG&PID_6101#BUS_001#PORT_1",     // not hexadecimal
             "USB:VID_07CF&PID_6101#BUS_256#PORT_1",     // bus out of range
             "USB:VID_07CF&PID_6101#BUS_#PORT_1",        // no bus
             "USB:VID_07CF&PID_6101#BUS_001",            // no ports part
             "USB:VID_07CF&PID_6101#BUS_001#PORT_1..4",
             "USB:VID_07CF&PID_6101#BUS_001#PORT_1.",
             "USB:VID_07CF&PID_6101#BUS_001#PORT_.1",
             "USB:VID_07CF&PID_6101#BUS_001#PORT_256",
             "USB:VID_07CF&PID_6101#BUS_001#PORT_1.2.3.4.5.6.7.8",  // deeper than USB goes
             "USB:VID_07CF&PID_6101#BUS_001#PORT_1 ",
             " USB:VID_07CF&PID_6101#BUS_001#PORT_1",
         })
        EXPECT_EQ(parseUsbDevicePath(text), std::nullopt) << '"' << text << '"';
}

TEST(VirtualUsbFolder, FollowsTheRuntimeFolderReadEachTime)
{
    // The folder is recomputed on each call: unset and empty both fall back to /tmp, and a
    // trailing slash does not double the separator.
    const struct {
        const char* runtime;
        const char* folder;
    } cases[] = {
        {nullptr, "/tmp/quillmark-usb"},
        {"", "/tmp/quillmark-usb"},
        {"/run/user/1000", "/run/user/1000/quillmark-usb"},
        {"/run/user/1000/", "/run/user/1000/quillmark-usb"},
    };
    for (const auto& c : cases) {
        // The variable is set only for this iteration, so a value left over from an earlier case
        // would show up as a wrong folder.
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(virtualUsbFolder(), c.folder) << (c.runtime ? c.runtime : "(unset)");
    }
}

TEST_F(VirtualUsb, ListsOnlySocketsSortedAfterTheUsbDevices)
{
    // b is created before a, so a sorted result cannot come from creation order.
    UniqueFd b(listenAt(device("VID_07CF&PID_6101-b")));
    UniqueFd a(listenAt(device("VID_07CF&PID_6101-a")));
    // A regular file and a folder with matching names must be skipped; only sockets are listed.
    testkit::writeFile(device("VID_07CF&PID_6101-0file"), "x");
    std::filesystem::create_directory(device("VID_07CF&PID_6101-0folder"));

    const std::vector<std::string> sockets{device("VID_07CF&PID_6101-a"), device("VID_07CF&PID_6101-b")};
    EXPECT_EQ(listVirtualUsbDevices(), sockets);

    // Whatever listLibusbDevices returns on this machine, each entry must parse as a device path,
    // and the combined list must put those entries before the virtual sockets.
    auto expected = listLibusbDevices();
    for (const auto& path : expected) EXPECT_TRUE(parseUsbDevicePath(path).has_value()) << path;
    expected.insert(expected.end(), sockets.begin(), sockets.end());
    EXPECT_EQ(listUsbDeviceInterfaces(), expected);
}

// --- the spare buffer --------------------------------------------------------

TEST(TAnyBuffer, AllocateGivesOneByteMoreAndReleaseEmpties)
{
    // Allocate(n) reserves n+1 bytes for positive n and nothing for zero or negative n, with both
    // positions reset to 0; e.g. 4096 gives capacity 4097, while -1 gives 0 and a null data
    // pointer.
    const struct {
        std::int32_t size;
        std::uint32_t capacity;
    } cases[] = {{4096, 4097}, {1, 2}, {0, 0}, {-1, 0}, {-4096, 0}};
    for (const auto& c : cases) {
        TAnyBuffer buffer;
        buffer.Allocate(100);  // an earlier block must not survive a new size
        buffer.Allocate(c.size);
        EXPECT_EQ(buffer.capacity(), c.capacity) << c.size;
        EXPECT_EQ(buffer.data() != nullptr, c.capacity > 0) << c.size;
        EXPECT_EQ(buffer.readPosition(), 0u);
        EXPECT_EQ(buffer.writePosition(), 0u);
        buffer.Release();
        EXPECT_EQ(buffer.capacity(), 0u);
        EXPECT_EQ(buffer.data(), nullptr);
    }
}

TEST(TAnyBuffer, TheLargestSizeDoesNotOverflow)
{
    TAnyBuffer buffer;
    // INT32_MAX + 1 is 0x80000000, which still fits the unsigned 32-bit capacity; the same sum in
    // signed 32-bit arithmetic would wrap negative.
    buffer.Allocate(INT32_MAX);
    // Either the memory was had, or the buffer stayed empty; never a wrapped size.
    if (buffer.data()) EXPECT_EQ(buffer.capacity(), 0x80000000u);
    else EXPECT_EQ(buffer.capacity(), 0u);
}

TEST_F(VirtualUsb, TheSpareBufferFollowsBufferSize)
{
    // BUFFERSIZE sets the spare buffer through the same Allocate rule; without it the capacity is
    // 4097, as for the template, so the default size is 4096.
    const struct {
        std::string parameters;
        std::uint32_t capacity;
    } cases[] = {
        {std::string(UsbTemplate), 4097},
        {"VENDORID=X", 4097},
        {"VENDORID=X;BUFFERSIZE=10", 11},
        {"VENDORID=X;BUFFERSIZE=0", 0},
        {"VENDORID=X;BUFFERSIZE=-3", 0},
    };
    // No device listens in this fixture, so the spare buffer is sized even when nothing was found
    // or opened.
    for (const auto& c : cases) EXPECT_EQ(TUSB(c.parameters).spareBuffer().capacity(), c.capacity) << c.parameters;
}

// --- finding and opening -----------------------------------------------------

TEST_F(VirtualUsb, TheTemplateFindsTheFirstVirtualCalculatorAndOpensItAsNamed)
{
    // A socket with other vendor text that must not match, and a matching one whose name sorts
    // after CalculatorName ('t' before 'z'); the search must take the first match in sorted order.
    UniqueFd other(listenAt(device("VID_1234&PID_0001-other")));
    UniqueFd second(listenAt(device("VID_07CF&PID_6101-z")));
    UniqueFd listener(listenAt(device(CalculatorName)));

    TUSB usb(UsbTemplate);
    EXPECT_EQ(usb.devicePath(), device(CalculatorName));  // not upper-cased
    ASSERT_TRUE(usb.isOpen());
    EXPECT_GE(usb.Handle(), 0);
    EXPECT_TRUE(usb.overlapped());
    EXPECT_EQ(usb.readTimeoutMs(), TUSB::DefaultReadTimeoutMs);
    // Accepting proves TUSB connected; the non-blocking accept on the other matching listener must
    // then fail, showing only one device was opened.
    UniqueFd peer(acceptPeer(listener.get()));
    EXPECT_LT(::accept(second.get(), nullptr, nullptr), 0) << "a second device was connected";
}

TEST_F(VirtualUsb, NothingMatchingLeavesThePathEmptyAndNothingOpen)
{
    UniqueFd listener(listenAt(device(CalculatorName)));
    testkit::writeFile(device("VID_07CF&PID_6101-file"), "");
    const std::string absent = dir.file("absent");
    const struct {
        const char* runtime;
        std::string parameters;
    } cases[] = {
        {nullptr, "NAME=USB;VENDORID=vid_07cf&pid_6101"},  // compared with the upper-cased path
        {nullptr, "NAME=USB;VENDORID=VID_FFFF&PID_FFFF#NO_SUCH_DEVICE"},
        {nullptr, "NAME=USB;VENDORID=  "},  // would match any device at all
        {nullptr, "NAME=USB"},
        {absent.c_str(), std::string(UsbTemplate)},  // no virtual-device folder
    };
    for (const auto& c : cases) {
        // XDG_RUNTIME_DIR is overridden only for the case that asks for it; the others keep the
        // fixture's folder.
        std::optional<ScopedEnv> env;
        if (c.runtime) env.emplace("XDG_RUNTIME_DIR", c.runtime);
        TUSB usb(c.parameters);
        // With nothing found every operation must do nothing: handle -1, zero bytes read or
        // written, no successful wait and no read request sent.
        EXPECT_EQ(usb.devicePath(), "") << c.parameters;
        EXPECT_FALSE(usb.isOpen()) << c.parameters;
        EXPECT_EQ(usb.Handle(), -1);
        std::uint8_t byte = 0;
        EXPECT_EQ(usb.ReadByte(byte), 0);
        EXPECT_FALSE(usb.WaitReadable(0));
        EXPECT_EQ(usb.WriteBlock(&byte, 1), 0);
        EXPECT_EQ(usb.readRequests(), 0u);
    }
}

TEST_F(VirtualUsb, FoundButNotOpenableKeepsThePath)
{
    const std::string closed = device(CalculatorName);
    // The temporary UniqueFd closes the listener at the end of this statement, leaving a path that
    // exists but refuses connections.
    UniqueFd(listenAt(closed)).reset();  // the socket file stays, nobody listens
    const std::string regular = dir.write("data.bin", "keep");
    // A path that was found or named is kept even when opening fails; the cases cover a dead
    // socket, a missing file, a Windows-style name, a regular file, a folder and a USB device path
    // that does not open here.
    const struct {
        std::string parameters;
        std::string path;
    } cases[] = {
        {std::string(UsbTemplate), closed},
        {withDevice(closed), closed},
        {withDevice(dir.file("absent")), dir.file("absent")},
        {"DEVICENAME=\\\\.\\M:;NO_FILE_FLAG_OVERLAPPED=1", "\\\\.\\M:"},
        {withDevice(regular), regular},
        {withDevice(dir.path().string()), dir.path().string()},
        {withDevice("USB:VID_07CF&PID_6101#BUS_255#PORT_7.7.7"), "USB:VID_07CF&PID_6101#BUS_255#PORT_7.7.7"},
    };
    for (const auto& c : cases) {
        TUSB usb(c.parameters);
        EXPECT_EQ(usb.devicePath(), c.path);
        EXPECT_FALSE(usb.isOpen()) << c.parameters;
        const std::uint8_t byte = 1;
        // Writing to a device that did not open must return 0; the check after the loop shows the
        // regular file was left untouched.
        EXPECT_EQ(usb.WriteBlock(&byte, 1), 0);
    }
    EXPECT_EQ(testkit::readFile(regular), "keep");
}

TEST_F(VirtualUsb, DeviceNameOpensDirectlyWithoutSearching)
{
    const std::string path = dir.file("sim-without-vendor-text");
    // Overlapped mode is turned off only by the exact value 1; 0, 01 and an absent key all leave
    // it on.
    for (const auto& [extra, overlapped] : {std::pair{";NO_FILE_FLAG_OVERLAPPED=1", false},
                                            std::pair{";NO_FILE_FLAG_OVERLAPPED=0", true},
                                            std::pair{";NO_FILE_FLAG_OVERLAPPED=01", true},
                                            std::pair{"", true}}) {
        UniqueFd listener(listenAt(path));
        // The socket name lacks the VENDORID text; DEVICENAME skips the search, so the mismatch
        // must not stop the open.
        TUSB usb(withDevice(path) + ";VENDORID=VID_07CF&PID_6101" + extra);
        EXPECT_EQ(usb.devicePath(), path);
        EXPECT_TRUE(usb.isOpen()) << extra;
        EXPECT_EQ(usb.overlapped(), overlapped) << extra;
        UniqueFd peer(acceptPeer(listener.get()));
        // Removing the socket file lets the next iteration bind the same path again.
        std::filesystem::remove(path);
    }
}

// --- moving bytes --------------------------------------------------------------

class Connected : public VirtualUsb {
protected:
    // Member order matters: the listener must exist before TUSB searches, and TUSB must have
    // connected before acceptPeer, which does not wait.
    UniqueFd listener{listenAt(device(CalculatorName))};
    TUSB usb{UsbTemplate};
    UniqueFd peer{acceptPeer(listener.get())};
};

TEST_F(Connected, AWrittenBlockArrivesUnchanged)
{
    // Sizes from a single byte to beyond 4096 bytes must all arrive whole and in order.
    for (const std::size_t size : {std::size_t{1}, std::size_t{256}, std::size_t{5000}}) {
        const Bytes block = everyByteValue(size);
        EXPECT_EQ(usb.WriteBlock(block.data(), static_cast<int>(size)), static_cast<int>(size));
        EXPECT_EQ(receive(peer.get(), size), block) << size;
    }
    // A null data pointer writes nothing and returns 0; the short receive confirms no byte reached
    // the peer.
    EXPECT_EQ(usb.WriteBlock(nullptr, 5), 0);
    EXPECT_EQ(receive(peer.get(), 1, 20), Bytes{});
}

TEST_F(Connected, OneRequestServesTheWholeReadAhead)
{
    usb.setReadTimeoutMs(30);
    // Three bytes sent together are fetched by one read request and then served from the
    // read-ahead.
    sendAll(peer.get(), {0x00, 0xC9, 0xFF});
    EXPECT_EQ(readBytes(usb, 3), (Bytes{0x00, 0xC9, 0xFF}));
    EXPECT_EQ(usb.readRequests(), 1u);

    sendAll(peer.get(), {0x42});
    std::uint8_t byte = 0;
    EXPECT_EQ(usb.ReadByte(byte), 1);  // the fourth call asks the device again
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(usb.readRequests(), 2u);
}

TEST_F(Connected, ThousandBytesTakeTwoRequests)
{
    const Bytes sent = everyByteValue(1000);
    // All 1000 bytes are queued before reading, so the request count depends on how much one
    // request takes, not on timing.
    sendAll(peer.get(), sent);
    EXPECT_EQ(readBytes(usb, 1000), sent);
    EXPECT_EQ(usb.readRequests(), 2u);  // 512 + 488
}

TEST_F(Connected, ReadsEndAfterTheTimeoutWithNothing)
{
    // ReadByte must wait about the 30 ms timeout (at least 25 ms, allowing for clock granularity)
    // and then return 0.
    usb.setReadTimeoutMs(30);
    std::uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(usb.ReadByte(byte), 0);
    EXPECT_GE(msSince(start), 25);
    EXPECT_LT(msSince(start), 2000);

    start = Clock::now();
    EXPECT_FALSE(usb.WaitReadable(0));
    EXPECT_FALSE(usb.WaitReadable(20));
    EXPECT_LT(msSince(start), 2000);

    sendAll(peer.get(), {7, 8});
    EXPECT_TRUE(usb.WaitReadable(1000));
    // The count is taken after the wait, so the reads below can be shown to add no request.
    const auto requests = usb.readRequests();
    EXPECT_TRUE(usb.WaitReadable(0));
    EXPECT_EQ(readBytes(usb, 2), (Bytes{7, 8}));
    EXPECT_EQ(usb.readRequests(), requests);  // delivered from what the wait fetched
}

TEST_F(Connected, AStalledPeerBoundsTheWrite)
{
    usb.setReadTimeoutMs(30);
    const Bytes block = everyByteValue(8 << 20);  // far beyond what the socket buffers
    const auto start = Clock::now();
    // 8 MiB cannot fit into the buffers of a peer that never reads, so the write must return
    // within 3 s with a count between 1 and the block size.
    const int written = usb.WriteBlock(block.data(), static_cast<int>(block.size()));
    EXPECT_LT(msSince(start), 3000);
    ASSERT_GT(written, 0);
    ASSERT_LT(written, static_cast<int>(block.size()));
    // Asking for one byte more than written shows that nothing beyond the reported count was sent.
    const Bytes arrived = receive(peer.get(), static_cast<std::size_t>(written) + 1, 200);
    EXPECT_TRUE(arrived == Bytes(block.begin(), block.begin() + written)) << arrived.size() << " of " << written;
}

TEST_F(Connected, APeerThatWentAwayGivesZeroCounts)
{
    sendAll(peer.get(), {1});
    // Closing after sending leaves one byte in flight followed by end of file.
    peer.reset();
    std::uint8_t byte = 0;
    EXPECT_EQ(usb.ReadByte(byte), 1);  // what was sent before still arrives
    const auto start = Clock::now();
    // End of file must give 0 promptly rather than a wait for the timeout.
    EXPECT_EQ(usb.ReadByte(byte), 0);
    EXPECT_LT(msSince(start), 2000);
    // Without care this would raise SIGPIPE and end the test program.
    const Bytes block(100, 0x55);
    // The write reports 0 and the channel still counts as open; a gone peer does not close it.
    EXPECT_EQ(usb.WriteBlock(block.data(), 100), 0);
    EXPECT_TRUE(usb.isOpen());
}

// --- a character device ----------------------------------------------------------

TEST(TUSBOnAPty, BytesPassRawAndTheDeviceIsExclusive)
{
    Pty pty;
    // The optional lets the test close this TUSB at a chosen point with reset, before the last
    // open.
    std::optional<TUSB> usb(std::in_place, withDevice(pty.path()) + ";NO_FILE_FLAG_OVERLAPPED=1");
    ASSERT_TRUE(usb->isOpen());
    EXPECT_GE(usb->Handle(), 0);
    usb->setReadTimeoutMs(1000);

    // Line endings, interrupt and erase characters would all be changed or
    // eaten by a terminal left in its usual mode.
    const Bytes toDevice{'\r', '\n', 0x03, 0x7F, 0x00, 0xFF, 0x1A, 0x11};
    sendAll(pty.master(), toDevice);
    EXPECT_EQ(readBytes(*usb, toDevice.size()), toDevice);

    const Bytes fromDevice{'\n', '\r', 0x04, 0x13, 0x00, 0xFF};
    // Control characters and line endings must reach the master unchanged, so output processing
    // must be off as well as input processing.
    EXPECT_EQ(usb->WriteBlock(fromDevice.data(), static_cast<int>(fromDevice.size())), 6);
    EXPECT_EQ(receive(pty.master(), 100, 100), fromDevice);

    // While the first TUSB holds the pty, a second one keeps the path but does not open.
    TUSB second(withDevice(pty.path()));
    EXPECT_EQ(second.devicePath(), pty.path());
    EXPECT_FALSE(second.isOpen()) << "another program holds it";

    usb.reset();
    EXPECT_TRUE(TUSB(withDevice(pty.path())).isOpen()) << "closing must let the next one in";
}

}  // namespace
}  // namespace qm::channels
