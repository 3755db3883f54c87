/*
 * Returns a factory whose links use the serial port for ckSerial and the USB device for any other
 * kind; the devices are copied in and the clock is held by reference.
 */
#include "link/link_factory.h"

namespace qm::link {

LinkFactory linkFactory(LinkDevices devices, support::Clock& clock)
{
    return [devices = std::move(devices), &clock](support::ChannelKind kind) {
        return std::make_unique<TFX9860sio>(kind, kind == support::ckSerial ? devices.serialPort : devices.usbDevice,
                                            clock);
    };
}

}  // namespace qm::link
