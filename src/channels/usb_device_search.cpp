/*
 * Names USB device interfaces by one path text and finds them again: a libusb device becomes a
 * "USB:VID_…&PID_…#BUS_…#PORT_…" path built from its descriptor, bus and port chain, and
 * parseUsbDevicePath turns such a path back into a UsbDeviceAddress. Virtual devices are the UNIX
 * sockets found in a runtime folder. Every libusb walk goes through forEachDevice, which holds the
 * device list for one call only; listLibusbDevices starts and ends its own context, while
 * findLibusbDevice works in the caller's. A failure at any step shortens a list rather than
 * raising.
 */
#include "channels/usb_device_search.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "support/ansi.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace qm::channels {
namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr end the libusb context, so listLibusbDevices releases it on every return path.
struct ContextCloser {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextCloser>;

// The list and the references it holds.
struct DeviceListFreer {
    // The 1 drops every listed device's reference as the list is freed, so a device kept beyond
    // the list needs a reference of its own.
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceListPtr = std::unique_ptr<libusb_device*, DeviceListFreer>;

// Gives both the address findLibusbDevice compares and the one listLibusbDevices turns into a
// path; nullopt makes either of them skip the device.
std::optional<UsbDeviceAddress> addressOf(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return std::nullopt;
    std::uint8_t ports[MaxUsbPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(MaxUsbPortDepth));
    if (depth < 0) return std::nullopt;  // a device that could not be named again
    UsbDeviceAddress address;
    address.vendorId = descriptor.idVendor;
    address.productId = descriptor.idProduct;
    address.bus = libusb_get_bus_number(device);
    address.ports.assign(ports, ports + depth);
    return address;
}

// Visits the devices of context's list until visit returns true; that device
// is returned with a reference of its own.
template <typename Visit>
libusb_device* forEachDevice(libusb_context* context, Visit visit)
{
    libusb_device** raw = nullptr;
    const auto count = libusb_get_device_list(context, &raw);
    if (count < 0) return nullptr;
    // The list is freed only as this function returns, after libusb_ref_device has taken the found
    // device's own reference, so the returned pointer outlives the list.
    const DeviceListPtr list(raw);
    for (ssize_t i = 0; i < count; ++i)
        if (visit(raw[i])) return libusb_ref_device(raw[i]);
    return nullptr;
}

// Reads minDigits to maxDigits digits of the given base at text[pos].
bool takeNumber(std::string_view text, std::size_t& pos, int base, std::size_t minDigits, std::size_t maxDigits,
                unsigned& value)
{
    // Digits accumulate most significant first: base 16 over "07CF" gives 0x07CF. For the bus (1
    // to 3 decimal digits) "001#" gives 1 and leaves pos on '#', while "1234" takes 123 and leaves
    // the '4' for the next test to fail on.
    value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && digits < maxDigits) {
        const char c = text[pos];
        // Upper-case digits only, as buildUsbDevicePath writes them.
        const int d = c >= 'a' && c <= 'f' ? -1 : support::hexDigitValue(c);
        if (d < 0 || d >= base) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        ++pos;
        ++digits;
    }
    // Too few digits fails without restoring pos; every caller then gives up on the whole text.
    return digits >= minDigits;
}

bool takeText(std::string_view text, std::size_t& pos, std::string_view expected)
{
    // substr stops at the text's end, so a remainder shorter than expected simply compares
    // unequal.
    if (text.substr(pos, expected.size()) != expected) return false;
    pos += expected.size();
    return true;
}

}  // namespace

std::string buildUsbDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t bus,
                               const std::vector<std::uint8_t>& ports)
{
    char head[48];
    // The fixed part is at most 35 characters with the bus up to 255, so head's 48 bytes hold it.
    // Example: 0x07CF, 0x6101, bus 1, ports {1, 4} gives "USB:VID_07CF&PID_6101#BUS_001#PORT_1.4".
    std::snprintf(head, sizeof head, "USB:VID_%04X&PID_%04X#BUS_%03u#PORT_", static_cast<unsigned>(vendorId),
                  static_cast<unsigned>(productId), static_cast<unsigned>(bus));
    std::string path = head;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) path += '.';
        // Ports are written without padding, so port 12 appears as "12".
        path += std::to_string(ports[i]);
    }
    return path;
}

std::optional<UsbDeviceAddress> parseUsbDevicePath(std::string_view path)
{
    // Upper-casing first is what lets a lower-case path parse, since takeNumber accepts only
    // upper-case hex letters.
    const std::string text = support::asciiUpperCase(path);
    std::size_t pos = 0;
    unsigned vid = 0, pid = 0, bus = 0;
    if (!takeText(text, pos, "USB:VID_") || !takeNumber(text, pos, 16, 4, 4, vid)) return std::nullopt;
    if (!takeText(text, pos, "&PID_") || !takeNumber(text, pos, 16, 4, 4, pid)) return std::nullopt;
    // Three decimal digits can still exceed a byte, hence the bus > 255 test.
    if (!takeText(text, pos, "#BUS_") || !takeNumber(text, pos, 10, 1, 3, bus) || bus > 255) return std::nullopt;
    if (!takeText(text, pos, "#PORT_")) return std::nullopt;
    UsbDeviceAddress address;
    address.vendorId = static_cast<std::uint16_t>(vid);
    address.productId = static_cast<std::uint16_t>(pid);
    address.bus = static_cast<std::uint8_t>(bus);
    // Nothing after "#PORT_" yields an empty chain, the root hub's form.
    while (pos < text.size()) {
        // The first port needs no dot and each further one does: "1.4" gives {1, 4}, while "1..4"
        // and "1.4." both fail on a missing digit.
        if (!address.ports.empty() && !takeText(text, pos, ".")) return std::nullopt;
        unsigned port = 0;
        // An eighth port also fails, since addressOf never produces a longer chain.
        if (!takeNumber(text, pos, 10, 1, 3, port) || port > 255 || address.ports.size() == MaxUsbPortDepth)
            return std::nullopt;
        address.ports.push_back(static_cast<std::uint8_t>(port));
    }
    return address;
}

std::string virtualUsbFolder()
{
    return (fs::path(support::runtimeFolder()) / "quillmark-usb").string();
}

std::vector<std::string> listLibusbDevices()
{
    std::vector<std::string> paths;
    libusb_context* raw = nullptr;
    if (libusb_init(&raw) != 0) return paths;
    const ContextPtr context(raw);
    // The visitor returns false for every device, so the whole list is walked and forEachDevice
    // takes no extra reference.
    forEachDevice(context.get(), [&](libusb_device* device) {
        // A device whose descriptor or port chain cannot be read is left out.
        if (const auto a = addressOf(device)) paths.push_back(buildUsbDevicePath(a->vendorId, a->productId, a->bus, a->ports));
        return false;
    });
    return paths;
}

std::vector<std::string> listVirtualUsbDevices()
{
    std::vector<std::string> paths;
    std::error_code error;
    // A missing folder sets error and the loop never runs, giving an empty list; an error while
    // advancing ends the walk with what was found so far.
    fs::directory_iterator it(virtualUsbFolder(), error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        // An entry whose status cannot be read is not taken as a socket.
        if (fs::is_socket(it->status(statusError))) paths.push_back(it->path().string());
    }
    // Sorting gives the search a fixed order whatever order the directory yields.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> listUsbDeviceInterfaces()
{
    auto paths = listLibusbDevices();
    auto sockets = listVirtualUsbDevices();
    // The sockets go after the libusb devices, so real devices are tried first.
    paths.insert(paths.end(), std::make_move_iterator(sockets.begin()), std::make_move_iterator(sockets.end()));
    return paths;
}

libusb_device* findLibusbDevice(libusb_context* context, const UsbDeviceAddress& address)
{
    // Equality covers both identifiers, the bus and every port, so another kind of device plugged
    // into the same port is not returned.
    return forEachDevice(context, [&](libusb_device* device) { return addressOf(device) == address; });
}

}  // namespace qm::channels
