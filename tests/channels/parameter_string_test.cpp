/*
 * Tests the parameter-string layer, which splits text on ';' into lines and looks up keys without
 * regard to case, taking the first match. Numbers are read in decimal or as '$' hex. Name tables
 * map words to values and flag bits. SerialSettings and UsbSettings are built on these and fall
 * back to defaults or templates. Each test feeds literal strings and compares the fields that
 * result.
 */
#include "channels/channel_settings.h"
#include "channels/parameter_string.h"

#include <gtest/gtest.h>

namespace qm::channels {
namespace {

TEST(ParameterString, LookupRules)
{
    // Empty segments are dropped, including the one after the final ';', and each line keeps its
    // original spelling.
    const auto p = ParameterString::parse("a=1;;B=x=y;a=2;noequals;c=;", ParameterString::Style::Usb);
    EXPECT_EQ(p.lines(), (std::vector<std::string>{"a=1", "B=x=y", "a=2", "noequals", "c="}));
    EXPECT_EQ(p.text("A"), "1");  // first occurrence, any case
    // The value is everything after the first '=', so later '=' signs are part of it.
    EXPECT_EQ(p.text("b"), "x=y");
    EXPECT_EQ(p.text("missing"), "");
    EXPECT_EQ(p.text("noequals"), "");
    // A line with '=' and nothing after it still counts as present, while a line with no '=' has
    // neither a value nor presence.
    EXPECT_TRUE(p.has("C"));
    EXPECT_FALSE(p.has("noequals"));
}

TEST(ParameterString, Numbers)
{
    // Hex takes up to 32 bits and wraps to a signed value, so $FFFFFFFF is -1. Decimal must fit
    // int32, so 4294967295 fails. A leading space is accepted, but trailing characters, the 0x
    // prefix and a bare '$' are rejected.
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"9600", true, 9600},      {"$FF", true, 255},        {"$ff", true, 255},   {"$FFFFFFFF", true, -1},
        {"-1", true, -1},          {"abc", false, 0},         {"", false, 0},       {"12x", false, 0},
        {"4294967295", false, 0},  {"$100000000", false, 0},  {"0x10", false, 0},   {" 5", true, 5},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},   {"$", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(tryParameterNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            // The value is compared only on success; on failure no output value is relied on.
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TMap, ValueOfAndFlagsOf)
{
    const TMap empty;
    // An empty table answers 0 for any name.
    EXPECT_EQ(empty.ValueOf("X"), 0u);
    EXPECT_EQ(parityTable().ValueOf("even"), std::uint32_t{ParityEven});
    // A name that is not in the table maps to the table's first entry.
    EXPECT_EQ(parityTable().ValueOf("XYZ"), std::uint32_t{ParityNone});  // unknown: the first entry
    EXPECT_EQ(stopBitsTable().ValueOf("1.5"), std::uint32_t{StopOneAndHalf});
    // Names are trimmed and matched without regard to case; bogus adds no bit.
    EXPECT_EQ(dcbFlagTable().FlagsOf(" dtron , RTSON ,bogus"), dcb::DtrOn | dcb::RtsOn);
    EXPECT_EQ(dcbFlagTable().FlagsOf(""), 0u);
    EXPECT_EQ(dcbFlagTable().FlagsOf("???"), dcb::Reserved);
}

TEST(SerialSettings, ParameterStringCases)
{
    // A baud rate that is not a number falls back to 9600, and a repeated key keeps its first
    // value. An unknown parity gives None. $1C200 is 65536 + 49152 + 512 = 115200. The flag lists
    // become separate on and off masks.
    struct Case {
        const char* text;
        const char* port;
        std::uint32_t baud;
        int parity, stopBits;
        std::uint32_t on, off;
    } cases[] = {
        {"NAME=COM3;BAUDRATE=abc", "COM3", 9600, ParityNone, StopOne, 0, 0},
        {"name=com3;parity=even", "com3", 9600, ParityEven, StopOne, 0, 0},  // the port name keeps its case
        {"NAME=/dev/ttyUSB0;PARITY=XYZ;STOPBITS=1.5", "/dev/ttyUSB0", 9600, ParityNone, StopOneAndHalf, 0, 0},
        {"NAME=x;PARITY=mark;STOPBITS=two", "x", 9600, ParityMark, StopTwo, 0, 0},
        {"BAUDRATE=9600;BAUDRATE=115200", "", 9600, ParityNone, StopOne, 0, 0},
        {"BAUDRATE=$1C200", "", 115200, ParityNone, StopOne, 0, 0},
        {"DCBFLAGSON=DTRON, RTSON ;DCBFLAGSOFF=DTRHANDSHAKE", "", 9600, ParityNone, StopOne, 0x1010, 0x0020},
    };
    for (const auto& c : cases) {
        const SerialSettings s = SerialSettings::parse(c.text);
        EXPECT_EQ(s.portName, c.port) << c.text;
        EXPECT_EQ(s.baudRate, c.baud) << c.text;
        EXPECT_EQ(s.parity, c.parity) << c.text;
        EXPECT_EQ(s.stopBits, c.stopBits) << c.text;
        EXPECT_EQ(s.flagsOn, c.on) << c.text;
        EXPECT_EQ(s.flagsOff, c.off) << c.text;
    }
    // A flag named in both lists ends up cleared; others keep the port's state.
    const SerialSettings both = SerialSettings::parse("DCBFLAGSON=DTRON,OUTX;DCBFLAGSOFF=dtron");
    // DTRON is named in both lists and ends up cleared, OUTX is added, and the port's own InX is
    // kept, giving InX | OutX.
    EXPECT_EQ(both.applyFlags(dcb::InX), dcb::InX | dcb::OutX);

    const SerialSettings defaults = SerialSettings::parse("");
    EXPECT_EQ(defaults.byteSize, 8u);
    // With no READINTERVALTIMEOUT given, the interval timeout is all ones, 0xFFFFFFFF.
    EXPECT_EQ(defaults.readIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(defaults.readTotalTimeoutConstant, 0u);
    EXPECT_EQ(defaults.bufferSize, 0);
    EXPECT_FALSE(defaults.overlapped());
    // The overlapped flag name is matched without regard to case.
    EXPECT_TRUE(SerialSettings::parse("FILEFLAGSON=file_flag_overlapped").overlapped());

    const SerialSettings tmpl = SerialSettings::parse(SerialTemplate115200);
    EXPECT_EQ(tmpl.portName, "COM1");
    EXPECT_EQ(tmpl.baudRate, 115200u);
    // Applied to a word with both handshakes on, the template clears them and sets DTR on and RTS
    // on.
    EXPECT_EQ(tmpl.applyFlags(dcb::DtrHandshake | dcb::RtsHandshake), dcb::DtrOn | dcb::RtsOn);
}

TEST(UsbSettings, ParameterStringCases)
{
    const UsbSettings t = UsbSettings::parse(UsbTemplate);
    // The USB template names no device, only a vendor and product id, and asks for overlapped use
    // with a 4096-byte buffer.
    EXPECT_EQ(t.deviceName, "");
    EXPECT_EQ(t.vendorId, "VID_07CF&PID_6101");
    EXPECT_EQ(t.bufferSize, 4096);
    EXPECT_TRUE(t.overlapped);

    // The device name is kept exactly as written, backslashes included, and setting the key to 1
    // turns overlapped off.
    const UsbSettings direct = UsbSettings::parse("DEVICENAME=\\\\.\\M:;NO_FILE_FLAG_OVERLAPPED=1");
    EXPECT_EQ(direct.deviceName, "\\\\.\\M:");
    EXPECT_FALSE(direct.overlapped);
    EXPECT_EQ(UsbSettings::parse("vendorid=vid_07cf&pid_6101").vendorId, "vid_07cf&pid_6101");  // case kept
    // The value 01 does not turn overlapped off the way 1 does.
    EXPECT_TRUE(UsbSettings::parse("NO_FILE_FLAG_OVERLAPPED=01").overlapped);
    // A buffer size that is not a number keeps the default of 4096.
    EXPECT_EQ(UsbSettings::parse("BUFFERSIZE=x").bufferSize, 4096);
}

}  // namespace
}  // namespace qm::channels
