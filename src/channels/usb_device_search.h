#pragma once
// The USB device interfaces a calculator can be reached through, each named
// by one path text, as the USB channel searches them: first every device
// libusb lists ("USB:VID_07CF&PID_6101#BUS_001#PORT_1.4", any vendor), then
// every UNIX stream socket in the virtual-device folder, where a simulator
// stands in for a calculator and makes itself findable by carrying the
// vendor text in its name ("VID_07CF&PID_6101-sim-1234").
// Nothing here raises or prints: what cannot be listed is simply not listed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct libusb_context;
struct libusb_device;

namespace qm::channels {

// Where a libusb device sits: bus number and the port chain from the root hub
// (empty for a root hub itself), plus the identifiers it must carry.
struct UsbDeviceAddress {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;

    bool operator==(const UsbDeviceAddress&) const = default;
};

// libusb never reports a port chain deeper than this.
inline constexpr std::size_t MaxUsbPortDepth = 7;

// "USB:VID_07CF&PID_6101#BUS_001#PORT_1.4": hexadecimal identifiers upper-cased,
// the bus in three decimal digits, the ports in decimal joined by ".".
std::string buildUsbDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t bus,
                               const std::vector<std::uint8_t>& ports);
// The address of such a path, in any case; nullopt for any other text.
std::optional<UsbDeviceAddress> parseUsbDevicePath(std::string_view path);

// ${XDG_RUNTIME_DIR:-/tmp}/quillmark-usb, with the environment read now.
std::string virtualUsbFolder();

// Every device libusb lists, in its order; empty when libusb cannot start
// (no USB at all, as in containers).
std::vector<std::string> listLibusbDevices();
// Full paths of the UNIX stream sockets in virtualUsbFolder(), sorted by name.
std::vector<std::string> listVirtualUsbDevices();
// Both lists, libusb devices first: the order the search takes.
std::vector<std::string> listUsbDeviceInterfaces();

// The device of context's list at that address with those identifiers, with
// a reference the caller drops (libusb_unref_device); nullptr when none.
libusb_device* findLibusbDevice(libusb_context* context, const UsbDeviceAddress& address);

}  // namespace qm::channels
