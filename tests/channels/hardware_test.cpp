/*
 * Checks that THardware builds a serial or USB channel from its kind and a parameter string, and
 * passes reads, writes and the handle on to that channel. For a kind with no channel, the channel
 * is null, the handle is -1, and each read, write or wait throws ChannelError naming the kind.
 */
#include "channels/hardware.h"

#include <gtest/gtest.h>

#include "channels/serial_channel.h"
#include "channels/usb_channel.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace qm::channels {
namespace {

TEST(THardware, BuildsTheChannelOfItsKind)
{
    testkit::TempDir dir;
    // With the runtime directory pointed at an empty temporary directory, the USB channel finds no
    // device for its vendor id.
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};  // no virtual devices

    THardware serial(ckSerial, "BAUDRATE=9600");  // no NAME: nothing to open
    ASSERT_NE(serial.serial(), nullptr);
    EXPECT_EQ(serial.usb(), nullptr);
    EXPECT_FALSE(serial.channel()->isOpen());
    const std::uint8_t byte = 0x16;
    std::uint8_t in = 0;
    // A channel that is built but not open reports 0 bytes for a write and for a read, and does
    // not throw.
    EXPECT_EQ(serial.WriteBlock(&byte, 1), 0);
    EXPECT_EQ(serial.ReadByte(in), 0);
    EXPECT_EQ(serial.Handle(), -1);

    THardware usb(ckUsb, "VENDORID=VID_FFFF&PID_FFFE");
    ASSERT_NE(usb.usb(), nullptr);
    // No device matches the vendor id, so no device path is set and the channel stays closed.
    EXPECT_EQ(usb.usb()->devicePath(), "");
    EXPECT_FALSE(usb.channel()->isOpen());
}

TEST(THardware, UnknownKindHasNoChannelAndRefusesUse)
{
    THardware none(2, "NAME=COM1");
    EXPECT_EQ(none.channel(), nullptr);
    EXPECT_EQ(none.Handle(), -1);
    std::uint8_t b = 0;
    try {
        none.ReadByte(b);
        FAIL();
    } catch (const ChannelError& e) {
        // The message carries the kind number as it was passed to the constructor.
        EXPECT_STREQ(e.what(), "THardware: no channel for kind 2");
    }
    EXPECT_THROW(none.WriteBlock(&b, 1), ChannelError);
    EXPECT_THROW(none.WaitReadable(0), ChannelError);
}

}  // namespace
}  // namespace qm::channels
