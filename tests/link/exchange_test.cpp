/*
 * Drives TFX9860sio against a MemoryChannel whose queued bytes are the calculator's answers. A
 * ManualClock moves only while the link waits, so timeouts pass instantly and can be measured
 * exactly. The tests check the bytes written, return values, log lines and dialogs for
 * acknowledgements, NAK codes, timeouts, packet framing and size limits, resend requests and a
 * link with no channel. SetUp hands the channel to the link and keeps a raw pointer to it for
 * queuing answers and reading what was written.
 */
#include <gtest/gtest.h>

#include "channels/memory_channel.h"
#include "kit/scripted_sink.h"
#include "link/fx9860sio.h"

namespace qm::link {
namespace {

using channels::MemoryChannel;
using support::MsgKind;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A link whose far end is a byte queue: the test says exactly what the
// calculator answers, the clock moves only when the link waits.
class Exchange : public ::testing::Test {
protected:
    // Declared first, because members are built in declaration order and window and link take the
    // clock.
    support::ManualClock clock;
    testkit::ScriptedWindow window{clock};
    TFX9860sio link{channels::ckUsb, clock};
    // Non-owning: the link owns the channel after SetUp, so peer is valid as long as link.
    MemoryChannel* peer = nullptr;

    void SetUp() override
    {
        auto channel = std::make_unique<MemoryChannel>();
        peer = channel.get();
        link.AttachChannel(std::make_unique<channels::THardware>(channels::ckUsb, std::move(channel)));
    }
    void answer(const Bytes& b) { peer->queue(b); }
    testkit::ScriptedSink& sink() { return window.sink(); }
};

TEST_F(Exchange, AckIsSentAndAnyAcknowledgementCounts)
{
    answer(buildPacket(ptAck, "02"));
    // An ack answer makes SendAck return 1, and the bytes checked next are the ack it wrote.
    EXPECT_EQ(link.SendAck(), 1);
    EXPECT_EQ(text(peer->written()), "\x06" "00070");
    EXPECT_TRUE(sink().logContains("...successful!"));

    const std::uint8_t record[3] = {'a', 'b', 'c'};
    answer(buildPacket(ptAck, "02", record, 3));
    // Data in an acknowledgement is kept in link.Data.
    EXPECT_EQ(link.SendRoleswap(), 1);
    EXPECT_EQ(link.Data, (Bytes{'a', 'b', 'c'}));

    const std::uint8_t block[5] = {1, 2, 3, 4, 5};
    answer(buildPacket(ptData, "50", block, 5));
    // An answer of another type is returned as its data size, 5 here, and stays for ExpectAnswer
    // to check.
    EXPECT_EQ(link.SendAck(), 5) << "another type: its data size";
    EXPECT_TRUE(link.ExpectAnswer("\x02" "501", true));
}

TEST_F(Exchange, OverwriteQuestionAndNegativeAcknowledgements)
{
    answer(buildPacket(ptNak, "02"));
    const auto before = sink().logLines().size();
    // NAK 02 returns 2 and logs neither success nor failure.
    EXPECT_EQ(link.SendAck(), 2);
    for (auto i = before; i < sink().logLines().size(); ++i) {
        EXPECT_EQ(sink().logLines()[i].find("...successful!"), std::string::npos);
        EXPECT_EQ(sink().logLines()[i].find("...failed!"), std::string::npos);
    }

    answer(buildPacket(ptNak, "05"));
    EXPECT_EQ(link.SendAck(), 0);
    // The dialog is queued before ExpectAnswer with its dialog flag set; the next call passes
    // false, and any dialog there would fail the test as unexpected.
    sink().expectDialog(MsgKind::Error, support::mrOk, "Error 05: Memory is full");
    EXPECT_FALSE(link.ExpectAnswer("\x06" "000", true));
    EXPECT_FALSE(link.ExpectAnswer("\x06" "000", false));  // no dialog asked for

    answer(buildPacket(ptNak, "04"));
    link.SendAck();
    sink().expectDialog(MsgKind::Error, support::mrOk,
                        "Error 04: Overwrite impossible/requested file does not exist\r\n"
                        "Backup is supported by Link/receive-mode only!");
    link.ExpectAnswer("\x06" "000", true, true);

    const std::uint8_t junk[2] = {'x', 'y'};
    answer(buildPacket(ptNak, "03", junk, 2));
    // try and FAIL check the exception's message as well as its type.
    try {
        link.SendAck();
        FAIL();
    } catch (const LinkError& e) {
        EXPECT_STREQ(e.what(), "Error: 03");
    }
}

TEST_F(Exchange, TimeoutsPassOnTheClockAndResetTheTimeout)
{
    // With Timeout 1 the wait costs exactly 1000 ms of ManualClock, after which Timeout is back at
    // 5.
    link.Timeout = 1;
    const std::int64_t start = clock.monotonicMs();
    EXPECT_EQ(link.SendAck(), 0);
    EXPECT_EQ(clock.monotonicMs() - start, 1000) << "one 1-second timeout, nothing else";
    EXPECT_EQ(link.Timeout, 5);
    EXPECT_TRUE(sink().logContains("...timeout!"));
    EXPECT_TRUE(sink().logContains("headerlength: 0"));
    EXPECT_TRUE(sink().logContains("...failed!"));
    sink().expectDialog(MsgKind::Error, support::mrOk, std::string("wrong answer on:") + "\x06" "000");
    EXPECT_FALSE(link.ExpectAnswer("\x06" "000", true));

    answer(bytesOf("junk"));
    // WaitForSilence consumes the 4 junk bytes; TakeReceivedCount returns the count and resets it,
    // so the second call gives 0.
    link.WaitForSilence();
    EXPECT_EQ(link.Timeout, 5);
    EXPECT_EQ(link.TakeReceivedCount(), 4u);
    EXPECT_EQ(link.TakeReceivedCount(), 0u);
    EXPECT_TRUE(sink().logContains("...waiting for silence!"));
}

TEST_F(Exchange, DataPackets)
{
    // Without waiting for an answer SendDataPacket returns 0 and writes only the command packet.
    EXPECT_EQ(link.SendDataPacket("77", nullptr, 0, ptCommand, false, false), 0);
    EXPECT_EQ(text(peer->written()), "\x01" "77062");
    peer->written().clear();

    const std::uint8_t raw[3] = {0x00, 0x5C, 0x41};
    answer(buildPacket(ptAck, "00"));
    // The payload is escaped first and then framed with buildPacket's last flag set; the queued
    // ack makes the call return 1.
    EXPECT_EQ(link.SendDataPacket("56", raw, 3, ptData, true, true), 1);
    const Bytes expected = [&] {
        const Bytes e = escapeData(raw, 3);
        return buildPacket(ptData, "56", e.data(), e.size(), true);
    }();
    EXPECT_EQ(peer->written(), expected);

    // 1029 bytes escape to 2058 and throw, while 1028 escape to 2056 and pass, so the limit on the
    // escaped size falls at 2056 or 2057.
    const Bytes big(1029, 0x01);  // escapes to 2058 bytes
    EXPECT_THROW(link.SendDataPacket("73", big.data(), big.size(), ptData, false, true), LinkError);
    const Bytes fits(1028, 0x01);
    EXPECT_NO_THROW(link.SendDataPacket("73", fits.data(), fits.size(), ptData, false, true));
}

// Whether the link waits for an answer is the table's word, for a command and
// for the data packets of its transfer alike.
TEST_F(Exchange, OnlyAnsweredCommandsAreWaitedFor)
{
    // For every Commands entry and both packet types, the clock moves only when the entry's
    // answered flag asks the link to wait.
    for (const auto& command : Commands) {
        for (const std::uint8_t type : {std::uint8_t{ptCommand}, std::uint8_t{ptData}}) {
            peer->written().clear();
            const std::int64_t start = clock.monotonicMs();
            EXPECT_EQ(link.SendDataPacket(command.subtype, nullptr, 0, type, false, false), 0);
            EXPECT_EQ(peer->written(), buildPacket(type, command.subtype)) << command.subtype;
            EXPECT_EQ(clock.monotonicMs() > start, command.answered) << command.subtype << " type " << int{type};
        }
    }
}

TEST_F(Exchange, DamagedPacketsAreAskedForAgain)
{
    Bytes damaged = buildPacket(ptAck, "00");
    // Changing one checksum character makes the otherwise valid ack fail its check.
    damaged[4] = '1';  // wrong checksum
    // The calculator sends the damaged packet, then answers resend requests
    // from a list.
    std::vector<Bytes> resends = {buildPacket(ptAck, "00")};
    // Each NAK the link writes takes the next packet from resends, as a calculator answering
    // resend requests would.
    peer->onWrite = [&](MemoryChannel& self, const std::uint8_t* bytes, int) {
        if (bytes[0] == ptNak && !resends.empty()) {
            self.queue(resends.front());
            resends.erase(resends.begin());
        }
    };
    answer(damaged);
    // First round: one damaged packet, one NAK, then a good resend, so SendAck returns 1.
    EXPECT_EQ(link.SendAck(), 1);
    const std::string nak = "\x15" "0106F";
    EXPECT_EQ(text(peer->written()), "\x06" "00070" + nak);
    EXPECT_TRUE(sink().logContains("checksum error, resend request 1/" + std::to_string(TFX9860sio::MaxResends) + "..."));

    peer->written().clear();
    constexpr int n = TFX9860sio::MaxResends;
    // Second round: the first damaged packet plus MaxResends damaged resends makes n + 1 bad
    // packets and n NAKs, after which the link gives up and returns 0.
    resends.assign(n, damaged);
    answer(damaged);
    EXPECT_EQ(link.SendAck(), 0) << "a damaged packet is never taken as good";
    std::string naks;
    for (int i = 0; i < n; ++i) naks += nak;
    EXPECT_EQ(text(peer->written()), "\x06" "00070" + naks);
    const std::string last = std::to_string(n) + "/" + std::to_string(n);
    EXPECT_TRUE(sink().logContains("checksum error, resend request " + last + "..."));
    EXPECT_TRUE(sink().logContains("packet damaged " + std::to_string(n + 1) + " times, giving up"));
}

TEST_F(Exchange, OversizedDataPartIsRefused)
{
    // The header claims 0x0FFF (4095) data bytes, and 600 filler bytes follow it.
    Bytes header = bytesOf("\x02" "501" "0FFF");  // more than a block can hold
    header.resize(header.size() + 600, 'z');
    answer(header);
    EXPECT_EQ(link.SendAck(), 0);
    EXPECT_TRUE(sink().logContains("data size 4095 exceeds 520 bytes, packet refused"));
    EXPECT_LE(link.Data.size(), MaxIncomingData);

    const Bytes block(520, 'q');
    answer(buildPacket(ptData, "50", block.data(), block.size()));
    // 520 bytes is the largest block accepted, so the limit is inclusive.
    EXPECT_EQ(link.SendAck(), 520) << "the largest block still fits";
}

TEST(Link, WithoutAChannelNothingIsSent)
{
    // A link built without a channel reports itself closed and throws LinkError on any send or
    // receive.
    TFX9860sio link(channels::ckUsb);
    EXPECT_TRUE(link.FXClosed());
    try {
        link.SendAck();
        FAIL();
    } catch (const LinkError& e) {
        EXPECT_STREQ(e.what(), "comx not assigned");
    }
    EXPECT_THROW(link.ReceiveBytes(1), LinkError);
}

}  // namespace
}  // namespace qm::link
