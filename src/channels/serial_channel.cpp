#include "channels/serial_channel.h"

// How the Windows port calls of the serial channel are served here:
//
//   CreateFile, no sharing    open(O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) of a
//                             character device that is a terminal, then
//                             flock(LOCK_EX|LOCK_NB) and TIOCEXCL. A port that
//                             another program holds (a lock, or TIOCEXCL set
//                             before us, which root would walk past) is left
//                             alone: the channel stays closed. COMn = /dev/ttyS(n-1).
//   FILE_FLAG_OVERLAPPED      recorded (overlapped()); every call here completes,
//                             within its bound, before it returns, so the
//                             channel behaves the same with or without it.
//   SetupComm 16384/0         nothing to do: the driver sizes its own queues.
//   GetCommState              tcgetattr + TIOCMGET (no modem lines, as on a pty:
//                             DTR and RTS count as on).
//   SetCommState              tcsetattr(TCSANOW) in raw mode, VMIN=0 VTIME=0,
//                             CLOCAL|CREAD; then TIOCMBIS/TIOCMBIC for DTR, RTS.
//     BaudRate                B50..B4000000; any other number keeps the rate
//     ByteSize                5..8 = CS5..CS8; any other keeps the size
//     Parity                  NONE ~PARENB, ODD PARENB|PARODD, EVEN PARENB,
//                             MARK PARENB|CMSPAR|PARODD, SPACE PARENB|CMSPAR
//     StopBits                ONE ~CSTOPB, ONE5 and TWO CSTOPB
//     Binary                  always on (raw mode)
//     Parity (flag)           INPCK
//     OutxCtsFlow             read from CRTSCTS; no effect of its own
//     RtsControl              handshake = CRTSCTS (Linux has one flag for
//                             both directions, and with it the driver owns
//                             RTS); enable/disable = TIOCMBIS/TIOCMBIC TIOCM_RTS
//     DtrControl              enable or handshake = TIOCMBIS TIOCM_DTR,
//                             disable = TIOCMBIC (no DTR handshake on Linux)
//     OutX, InX               IXON, IXOFF; only when asked for (see configureLine)
//     OutxDsrFlow, DsrSensitivity, TxContinueOnXoff, ErrorChar, Null,
//     AbortOnError, Reserved  no termios equivalent: kept in the word, no effect
//   SetCommTimeouts           ReadByte: totals 0 = return at once (also when
//                             every value is 0, which would block for ever on
//                             Windows); else poll for at most multiplier +
//                             constant ms (interval and multiplier 0xFFFFFFFF:
//                             at most constant ms). WriteBlock: poll(POLLOUT)
//                             for at most multiplier*count + constant ms, or
//                             when both are 0, twice the line time of the
//                             block at 10 bits a byte plus 1000 ms.
//   ClearCommError            TIOCGICOUNT read and dropped (fails on a pty).
//   CloseHandle               TIOCNXCL, close (the lock goes with it).
//
// Configuration results are not checked: a value the port cannot take leaves
// that setting as it was.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "channels/baud_rates.h"
#include "support/ansi.h"
#include "support/deadline.h"

namespace qm::channels {
namespace {

using support::Deadline;

constexpr std::uint32_t MaxDword = 0xFFFFFFFF;

void setBits(tcflag_t& field, tcflag_t bits, bool on)
{
    if (on) field |= bits;
    else field &= ~bits;
}

// A product of two 32-bit-sized numbers plus a third, without overflow.
std::int64_t boundedSum(double product, double constant)
{
    return static_cast<std::int64_t>(std::min(product + constant, 1e12));
}

bool isTerminalDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::string serialDevicePath(std::string_view portName)
{
    const std::string upper = support::asciiUpperCase(portName);
    if (upper.size() >= 4 && upper.size() <= 6 && upper.starts_with("COM") && upper[3] != '0') {
        int n = 0;
        bool digits = true;
        for (const char c : std::string_view(upper).substr(3)) {
            if (c < '0' || c > '9') digits = false;
            else n = n * 10 + (c - '0');
        }
        if (digits && n >= 1 && n <= 128) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return std::string(portName);
}

int dtrControlOf(std::uint32_t flagWord)
{
    if (flagWord & dcb::DtrHandshake) return 2;
    return (flagWord & dcb::DtrOn) ? 1 : 0;
}

int rtsControlOf(std::uint32_t flagWord)
{
    if (flagWord & dcb::RtsHandshake) return 2;
    return (flagWord & dcb::RtsOn) ? 1 : 0;
}

std::uint32_t configureLine(::termios& line, bool dtrOn, bool rtsOn, const SerialSettings& settings)
{
    std::uint32_t current = dcb::Binary;
    if (line.c_iflag & INPCK) current |= dcb::Parity;
    if (line.c_cflag & CRTSCTS) current |= dcb::OutxCtsFlow | dcb::RtsHandshake;
    else if (rtsOn) current |= dcb::RtsOn;
    if (dtrOn) current |= dcb::DtrOn;
    // IXON is on in every fresh tty as a terminal default, not as a choice for
    // this port; taken over, it would swallow the bytes 0x11 and 0x13 of the
    // link. Software flow control is on only when the string asks for it.
    const std::uint32_t word = settings.applyFlags(current) | dcb::Binary;

    line.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXANY | IMAXBEL};
    line.c_oflag &= ~tcflag_t{OPOST};
    line.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;

    if (const auto speed = terminalSpeed(settings.baudRate)) {
        ::cfsetispeed(&line, *speed);
        ::cfsetospeed(&line, *speed);
    }
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (settings.byteSize >= 5 && settings.byteSize <= 8)
        line.c_cflag = (line.c_cflag & ~tcflag_t{CSIZE}) | sizes[settings.byteSize - 5];

    constexpr tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    switch (settings.parity) {
    case ParityNone: line.c_cflag &= ~parityBits; break;
    case ParityOdd: line.c_cflag = (line.c_cflag & ~parityBits) | PARENB | PARODD; break;
    case ParityEven: line.c_cflag = (line.c_cflag & ~parityBits) | PARENB; break;
    case ParityMark: line.c_cflag = (line.c_cflag & ~parityBits) | PARENB | CMSPAR | PARODD; break;
    case ParitySpace: line.c_cflag = (line.c_cflag & ~parityBits) | PARENB | CMSPAR; break;
    default: break;
    }
    if (settings.stopBits == StopOne) line.c_cflag &= ~tcflag_t{CSTOPB};
    else if (settings.stopBits == StopOneAndHalf || settings.stopBits == StopTwo) line.c_cflag |= CSTOPB;

    setBits(line.c_iflag, INPCK, word & dcb::Parity);
    setBits(line.c_iflag, IXON, word & dcb::OutX);
    setBits(line.c_iflag, IXOFF, word & dcb::InX);
    // CTS flow alone cannot be had: CRTSCTS would also take RTS, which the
    // string may want held on (the link's templates do).
    setBits(line.c_cflag, CRTSCTS, rtsControlOf(word) == 2);
    return word;
}

int openSerialPortExclusively(const std::string& devicePath)
{
    // Only a terminal: opening just any device can have effects of its own,
    // and a plain file would be overwritten by the link.
    if (devicePath.empty() || !isTerminalDevice(devicePath)) return -1;
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int heldElsewhere = 0;
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || (::ioctl(fd, TIOCGEXCL, &heldElsewhere) == 0 && heldElsewhere != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

tSio::tSio(std::string_view parameterString)
    : settings_(SerialSettings::parse(parameterString)),
      portName_(settings_.portName),
      devicePath_(serialDevicePath(portName_))
{
    fd_.reset(openSerialPortExclusively(devicePath_));
    const int fd = fd_.get();
    if (fd < 0) return;
    ::ioctl(fd, TIOCEXCL);
    configure();
    if (settings_.bufferSize > 0) {
        // Never read or written, so its pages are not touched either.
        const auto size = static_cast<std::size_t>(settings_.bufferSize);
        spareBuffer_.reset(new (std::nothrow) std::uint8_t[size]);
        if (spareBuffer_) spareBufferSize_ = size;
    }
}

tSio::~tSio()
{
    // The exclusive mark belongs to the tty, not to our descriptor: another
    // opener of a pty would find it still set.
    if (isOpen()) ::ioctl(fd_.get(), TIOCNXCL);
}

void tSio::configure()
{
    const int fd = fd_.get();
    ::termios line{};
    const bool haveLine = ::tcgetattr(fd, &line) == 0;
    int modemLines = 0;
    const bool haveModemLines = ::ioctl(fd, TIOCMGET, &modemLines) == 0;
    const bool dtrOn = !haveModemLines || (modemLines & TIOCM_DTR) != 0;
    const bool rtsOn = !haveModemLines || (modemLines & TIOCM_RTS) != 0;

    flagWord_ = configureLine(line, dtrOn, rtsOn, settings_);
    if (haveLine) ::tcsetattr(fd, TCSANOW, &line);
    int dtr = TIOCM_DTR;
    ::ioctl(fd, dtrControl() != 0 ? TIOCMBIS : TIOCMBIC, &dtr);
    int rts = TIOCM_RTS;
    ::ioctl(fd, rtsControl() != 0 ? TIOCMBIS : TIOCMBIC, &rts);

    ::termios applied{};
    lineBaud_ = ::tcgetattr(fd, &applied) == 0 ? baudOfTerminalSpeed(::cfgetospeed(&applied)) : 0;
    if (lineBaud_ == 0) lineBaud_ = 9600;
}

std::int64_t tSio::writeBoundMs(int count) const
{
    const auto bytes = static_cast<double>(count);
    const auto multiplier = settings_.writeTotalTimeoutMultiplier;
    const auto constant = settings_.writeTotalTimeoutConstant;
    if (multiplier != 0 || constant != 0)
        return boundedSum(static_cast<double>(multiplier) * bytes, static_cast<double>(constant));
    return boundedSum(bytes * 10.0 * 1000.0 / static_cast<double>(lineBaud_) * 2.0, 1000.0);
}

int tSio::WriteBlock(const std::uint8_t* bytes, int count)
{
    if (!isOpen() || bytes == nullptr || count <= 0) return 0;
    const int fd = fd_.get();
    serial_icounter_struct counters{};
    ::ioctl(fd, TIOCGICOUNT, &counters);

    const Deadline deadline(writeBoundMs(count));
    int written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLOUT) == 0) break;
    }
    return written;
}

int tSio::readNow(std::uint8_t& byte)
{
    for (;;) {
        const ssize_t n = ::read(fd_.get(), &byte, 1);
        if (n == 1) return 1;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

std::int64_t tSio::readWaitMs() const
{
    const auto interval = settings_.readIntervalTimeout;
    const auto multiplier = settings_.readTotalTimeoutMultiplier;
    const auto constant = settings_.readTotalTimeoutConstant;
    // Without totals Windows would wait for ever (unless the interval is
    // 0xFFFFFFFF); one thread does everything here, so such a read returns.
    if (multiplier == 0 && constant == 0) return 0;
    if (interval == MaxDword && multiplier == MaxDword) return constant == MaxDword ? 0 : constant;
    return std::int64_t{multiplier} + std::int64_t{constant};
}

int tSio::ReadByte(std::uint8_t& byte)
{
    if (!isOpen()) return 0;
    if (readNow(byte)) return 1;
    const auto wait = readWaitMs();
    if (wait <= 0) return 0;
    const Deadline deadline(wait);
    while (WaitReadable(deadline.remainingMs())) {
        if (readNow(byte)) return 1;
        if (deadline.remainingMs() == 0) break;
    }
    return 0;
}

bool tSio::WaitReadable(int timeoutMs)
{
    if (!isOpen()) return false;
    const int fd = fd_.get();
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return (p.revents & POLLIN) != 0;
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return true;
        // A line that hung up stays as silent as a cable without a peer, so
        // that a caller waiting in a loop does not spin until its deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(deadline.remainingMs()));
        return false;
    }
}

}  // namespace qm::channels
