#pragma once
// How an operation gets its link: the front end decides where the calculator
// is (from the configuration, from its own options, or a virtual calculator's
// pty or socket) and hands the operation a factory; the operation picks the
// cable from its flags and asks the factory for a link on it.

#include <functional>
#include <memory>
#include <string>

#include "link/fx9860sio.h"
#include "support/channel_kind.h"
#include "support/clock.h"

namespace qm::link {

// Where each cable's calculator is found.
struct LinkDevices {
    std::string serialPort;
    std::string usbDevice;  // empty: search for the calculator's vendor id
};

using LinkFactory = std::function<std::unique_ptr<TFX9860sio>(support::ChannelKind kind)>;

// Links to the devices named, timed by clock (which must outlive the factory).
LinkFactory linkFactory(LinkDevices devices, support::Clock& clock = support::systemClock());

}  // namespace qm::link
