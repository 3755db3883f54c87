#include "channels/usb_channel.h"

#include <fcntl.h>
#include <libusb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>

#include "channels/channel_settings.h"
#include "channels/unix_socket.h"
#include "channels/usb_device_search.h"
#include "support/ansi.h"
#include "support/deadline.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace qm::channels {

// --- TAnyBuffer ----------------------------------------------------------------

void TAnyBuffer::Allocate(std::int32_t size)
{
    Release();
    if (size > 0) {
        // size + 1 always fits the unsigned capacity; the block is never read,
        // so it is left uninitialised rather than touching every page of it.
        const auto bytes = static_cast<std::uint32_t>(size) + 1u;
        data_.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (data_) capacity_ = bytes;
    }
    readPosition_ = 0;
    writePosition_ = 0;
}

void TAnyBuffer::Release()
{
    data_.reset();
    capacity_ = 0;
}

// --- transports ----------------------------------------------------------------

class UsbTransport {
public:
    virtual ~UsbTransport() = default;
    // Both return the bytes moved; every wait inside is bounded by timeoutMs.
    virtual int write(const std::uint8_t* bytes, int count, int timeoutMs) = 0;
    virtual int read(std::uint8_t* buffer, int size, int timeoutMs) = 0;
    virtual int fd() const { return -1; }
};

namespace {

using support::UniqueFd;

// Waits for events on fd, resuming after signals until the bound is spent.
// True when poll reported anything (an error or hang-up too: the following
// call then tells).
bool pollFor(int fd, short events, int timeoutMs)
{
    const support::Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, deadline.remainingMs());
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// A socket, pty or other character device; non-blocking, waited on with poll.
class FdTransport final : public UsbTransport {
public:
    FdTransport(UniqueFd fd, bool isSocket, std::optional<termios> restore)
        : fd_(std::move(fd)), isSocket_(isSocket), restore_(restore) {}
    ~FdTransport() override
    {
        if (restore_) ::tcsetattr(fd_.get(), TCSANOW, &*restore_);
    }

    int write(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        int done = 0;
        while (done < count) {
            const auto left = static_cast<std::size_t>(count - done);
            // MSG_NOSIGNAL: a peer that went away must not end the program.
            const ssize_t n = isSocket_ ? ::send(fd_.get(), bytes + done, left, MSG_NOSIGNAL)
                                        : ::write(fd_.get(), bytes + done, left);
            if (n > 0) {
                done += static_cast<int>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!pollFor(fd_.get(), POLLOUT, timeoutMs)) break;
            } else {
                break;
            }
        }
        return done;
    }

    int read(std::uint8_t* buffer, int size, int timeoutMs) override
    {
        if (!pollFor(fd_.get(), POLLIN, timeoutMs)) return 0;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, static_cast<std::size_t>(size));
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<int>(n) : 0;  // end of data and errors alike deliver nothing
        }
    }

    int fd() const override { return fd_.get(); }

private:
    UniqueFd fd_;
    bool isSocket_;
    std::optional<termios> restore_;  // a tty's settings before it was made raw
};

struct ContextCloser {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextCloser>;

ContextPtr newContext()
{
    libusb_context* raw = nullptr;
    return ContextPtr(libusb_init(&raw) == 0 ? raw : nullptr);
}

// libusb reads a timeout of 0 as "wait forever".
unsigned libusbTimeout(int timeoutMs)
{
    return timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 1u;
}

class LibusbTransport final : public UsbTransport {
public:
    LibusbTransport(ContextPtr context, libusb_device_handle* handle, UniqueFd node, unsigned char in,
                    unsigned char out)
        : context_(std::move(context)), handle_(handle), node_(std::move(node)), in_(in), out_(out) {}
    ~LibusbTransport() override
    {
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
        context_.reset();  // before node_ closes: libusb may still use the descriptor
    }
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    int write(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        int done = 0;
        // An OUT transfer only reads the buffer; libusb's signature is not const.
        libusb_bulk_transfer(handle_, out_, const_cast<std::uint8_t*>(bytes), count, &done, libusbTimeout(timeoutMs));
        return done;
    }

    int read(std::uint8_t* buffer, int size, int timeoutMs) override
    {
        int done = 0;  // what arrived before a timeout still counts
        libusb_bulk_transfer(handle_, in_, buffer, size, &done, libusbTimeout(timeoutMs));
        return done;
    }

private:
    ContextPtr context_;
    libusb_device_handle* handle_;
    UniqueFd node_;
    unsigned char in_;
    unsigned char out_;
};

// The first bulk IN and bulk OUT endpoints of interface 0, altsetting 0 of the
// active configuration. The calculator needs no control request to start, so
// none is sent.
bool findBulkEndpoints(libusb_device* device, unsigned char& in, unsigned char& out)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
    bool foundIn = false, foundOut = false;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            const bool isIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            if (isIn && !foundIn) {
                in = ep.bEndpointAddress;
                foundIn = true;
            } else if (!isIn && !foundOut) {
                out = ep.bEndpointAddress;
                foundOut = true;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return foundIn && foundOut;
}

// Takes ownership of handle; null when the device cannot serve as a link.
std::unique_ptr<UsbTransport> claimDevice(ContextPtr context, libusb_device_handle* handle, UniqueFd node)
{
    unsigned char in = 0, out = 0;
    // Endpoints first, so that no kernel driver is detached from a device we
    // could not use anyway.
    if (!findBulkEndpoints(libusb_get_device(handle), in, out)) {
        libusb_close(handle);
        return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);  // not supported everywhere; claiming tells
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return nullptr;
    }
    return std::make_unique<LibusbTransport>(std::move(context), handle, std::move(node), in, out);
}

std::unique_ptr<UsbTransport> openLibusbAddress(const UsbDeviceAddress& address)
{
    auto context = newContext();
    if (!context) return nullptr;
    libusb_device* device = findLibusbDevice(context.get(), address);
    if (!device) return nullptr;
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(device, &handle);
    libusb_unref_device(device);
    if (r != 0) return nullptr;
    return claimDevice(std::move(context), handle, UniqueFd{});
}

std::unique_ptr<UsbTransport> openLibusbNode(const std::string& path)
{
    UniqueFd node(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!node.valid()) return nullptr;
    auto context = newContext();
    if (!context) return nullptr;
    libusb_device_handle* handle = nullptr;
    if (libusb_wrap_sys_device(context.get(), static_cast<intptr_t>(node.get()), &handle) != 0) return nullptr;
    return claimDevice(std::move(context), handle, std::move(node));
}

std::unique_ptr<UsbTransport> connectSocket(const std::string& path)
{
    const auto address = unixSocketAddress(path);
    if (!address) return nullptr;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return nullptr;
    // A UNIX socket connects at once or not at all (refused, or the
    // listener's queue is full), so a non-blocking connect cannot hang.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return nullptr;
    return std::make_unique<FdTransport>(std::move(fd), true, std::nullopt);
}

std::unique_ptr<UsbTransport> openCharacterDevice(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return nullptr;
    // Exclusive, as the device is on Windows: a second user is refused.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
    std::optional<termios> restore;
    if (::isatty(fd.get())) {
        termios settings{};
        if (::tcgetattr(fd.get(), &settings) != 0) return nullptr;
        restore = settings;
        ::cfmakeraw(&settings);  // the link is binary: no echo, no line editing, no translation
        if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) return nullptr;
    }
    return std::make_unique<FdTransport>(std::move(fd), false, restore);
}

std::unique_ptr<UsbTransport> openTransport(const std::string& path)
{
    if (const auto address = parseUsbDevicePath(path)) return openLibusbAddress(*address);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    if (S_ISSOCK(st.st_mode)) return connectSocket(path);
    if (S_ISCHR(st.st_mode) && path.starts_with("/dev/bus/usb/")) return openLibusbNode(path);
    // A regular file or a folder is no device: writing the link's bytes into
    // one would only damage it.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    return openCharacterDevice(path);
}

}  // namespace

// --- TUSB ----------------------------------------------------------------------

TUSB::TUSB(std::string_view parameterString)
{
    const auto settings = UsbSettings::parse(parameterString);
    if (support::IsBlank(settings.deviceName)) SearchDevice(settings.vendorId);
    else devicePath_ = settings.deviceName;
    spareBuffer_.Allocate(settings.bufferSize);
    overlapped_ = settings.overlapped;
    if (!support::IsBlank(devicePath_)) transport_ = openTransport(devicePath_);
}

TUSB::~TUSB() = default;

bool TUSB::isOpen() const
{
    return transport_ != nullptr;
}

int TUSB::Handle() const
{
    return transport_ ? transport_->fd() : -1;
}

void TUSB::SearchDevice(std::string_view vendorId)
{
    devicePath_.clear();
    // On Linux every vendor's devices are listed, so an empty text would pick
    // whatever comes first, a keyboard as soon as a calculator.
    if (support::IsBlank(vendorId)) return;
    for (auto& path : listUsbDeviceInterfaces()) {
        if (support::ansiUpperCase(path).find(vendorId) != std::string::npos) {
            devicePath_ = std::move(path);  // as it is: the upper-cased text names no socket
            return;
        }
    }
}

void TUSB::fillReadAhead(int timeoutMs)
{
    if (!transport_) return;
    ++readRequests_;
    const int got = transport_->read(readAhead_.data(), ReadAheadSize, timeoutMs < 0 ? 0 : timeoutMs);
    readAheadCount_ = got > 0 ? got : 0;
    readPosition_ = 1;
}

int TUSB::ReadByte(std::uint8_t& byte)
{
    if (readAheadCount_ == 0) fillReadAhead(readTimeoutMs_);
    if (readAheadCount_ == 0) return 0;
    byte = readAhead_[static_cast<std::size_t>(readPosition_ - 1)];
    if (readPosition_ == readAheadCount_) {
        readPosition_ = 1;
        readAheadCount_ = 0;
    } else {
        ++readPosition_;
    }
    return 1;
}

bool TUSB::WaitReadable(int timeoutMs)
{
    if (readAheadCount_ == 0) fillReadAhead(timeoutMs);
    return readAheadCount_ > 0;
}

int TUSB::WriteBlock(const std::uint8_t* bytes, int count)
{
    if (!transport_ || !bytes || count <= 0) return 0;
    return transport_->write(bytes, count, readTimeoutMs_);
}

}  // namespace qm::channels
