/*
 * Tests VirtualCalculator directly, without a channel. Packets are built as bytes, parsed back
 * into link::Packet, and handed to answer(); the Reply's packet bytes and lineSpeedAfter are
 * compared. The cases cover passive answers, the device information layout and padding, model
 * checks in the constructor, the resend limit, and a registered command whose Activity takes over
 * after a roleswap. Each case uses a fresh calculator, so one case's session state cannot leak
 * into the next.
 */
#include "sim/virtual_calculator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc_side.h"

namespace qm::sim {
namespace {

using link::ptAck;
using link::ptCheck;
using link::ptCommand;
using link::ptData;
using link::ptNak;
using link::ptRoleswap;
using link::ptTerminate;
using pc::linkSettings;
using pc::packetOf;
using pc::withBadChecksum;

// Pushes bytes until the reader completes a packet and returns that first one, ignoring any bytes
// after it. If nothing completes it throws logic_error, so malformed test input fails loudly.
link::Packet parsed(const Bytes& bytes)
{
    link::PacketReader reader;
    for (const auto b : bytes)
        if (auto p = reader.push(b)) return *p;
    throw std::logic_error("not a whole packet");
}

// The string's characters are passed as the payload bytes unchanged.
Bytes dataPacket(std::uint8_t type, std::string_view subtype, std::string_view data)
{
    return link::buildPacket(type, subtype, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Builds a command "02" block by hand: the fixed zero prefix, then the lengths text and the
// strings text exactly as given. A case can thus make the declared lengths disagree with the
// strings, or not be hex at all, which commandFieldBlock would not produce.
Bytes blockWithLengths(std::string_view lengths, std::string_view strings)
{
    const std::string block = "0000" "00000000" + std::string(lengths) + std::string(strings);
    return dataPacket(ptCommand, "02", block);
}

// lineSpeedAfter is empty when the reply asks for no speed change.
struct AnswerCase {
    const char* what;
    Bytes packet;
    Bytes answer;
    std::optional<std::uint32_t> lineSpeedAfter;
};

// Every case starts from the standard model at 9600. Even accepted link settings leave
// model().lineSpeed there; the new speed travels only in lineSpeedAfter.
TEST(VirtualCalculator, PassiveAnswers)
{
    const Bytes ack = packetOf(ptAck, "00");
    const Bytes nak00 = packetOf(ptNak, "00");
    const AnswerCase cases[] = {
        {"start check", packetOf(ptCheck, "00"), ack, {}},
        {"check in a session", packetOf(ptCheck, "01"), ack, {}},
        {"other check", packetOf(ptCheck, "02"), nak00, {}},
        {"terminate", packetOf(ptTerminate, "00"), ack, {}},
        {"roleswap with nothing to send", packetOf(ptRoleswap, "00"), packetOf(ptRoleswap, "00"), {}},
        {"unknown command", packetOf(ptCommand, "7E"), packetOf(ptNak, "04"), {}},
        {"data without a transfer", dataPacket(ptData, "00", "0001ab"), nak00, {}},
        {"acknowledge out of turn", ack, nak00, {}},
        {"negative acknowledge 00", nak00, nak00, {}},
        {"resend request before anything was sent", packetOf(ptNak, "01"), nak00, {}},
        {"bad checksum", withBadChecksum(packetOf(ptCheck, "01")), packetOf(ptNak, "01"), {}},
        {"bad checksum on a command", withBadChecksum(linkSettings("115200")), packetOf(ptNak, "01"), {}},
        {"link settings 115200", linkSettings("115200"), ack, 115200u},
        {"link settings 9600", linkSettings("9600"), ack, 9600u},
        {"unsupported speed", linkSettings("12345"), nak00, {}},
        {"speed not a number", linkSettings("115k"), nak00, {}},
        {"parity", linkSettings("115200", "EVEN"), nak00, {}},
        {"stop bits", linkSettings("115200", "NONE", "2"), nak00, {}},
        {"link settings without data", packetOf(ptCommand, "02"), nak00, {}},
        {"strings shorter than their lengths", blockWithLengths("060401000000", "115200NONE"), nak00, {}},
        {"strings longer than their lengths", blockWithLengths("060401000000", "115200NONE1x"), nak00, {}},
        {"length not hex", blockWithLengths("0G0401000000", "115200NONE1"), nak00, {}},
        {"device information with data", dataPacket(ptCommand, "01", "x"), nak00, {}},
    };
    for (const auto& c : cases) {
        VirtualCalculator calculator(CalculatorModel::standard());
        const Reply reply = calculator.answer(parsed(c.packet));
        EXPECT_EQ(reply.packet, c.answer) << c.what;
        EXPECT_EQ(reply.lineSpeedAfter, c.lineSpeedAfter) << c.what;
        EXPECT_EQ(calculator.model().lineSpeed, 9600u) << c.what << ": the speed changes only once the answer is out";
    }
}

// Both padding values are tried, so a fill byte matching the padding by chance cannot pass the
// test. Each field must read back as its text, and every byte after the text up to the field's
// size must equal the padding.
TEST(VirtualCalculator, DeviceInformationCarriesTheModel)
{
    for (const std::uint8_t padding : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
        CalculatorModel model = CalculatorModel::standard();
        model.deviceInfoPadding = padding;
        model.deviceInfo[diProcessor] = "SH4A-QM";
        model.deviceInfo[diUserName] = "Quill \xE9t\xE9";  // Windows-1252 bytes travel as they are
        model.deviceInfo[diProductId2] = "";
        VirtualCalculator calculator(model);

        const Reply reply = calculator.answer(parsed(packetOf(ptCommand, "01")));
        const link::Packet answer = parsed(reply.packet);
        EXPECT_EQ(answer.header(), link::packetHeader(ptAck, "02", true));
        EXPECT_TRUE(answer.checksumOk);
        ASSERT_EQ(answer.data.size(), link::DeviceInfoSize);
        for (std::size_t i = 0; i < link::DeviceInfoFields.size(); ++i) {
            const auto& field = link::DeviceInfoFields[i];
            EXPECT_EQ(link::deviceInfoFieldText(answer.data.data(), field), model.deviceInfo[i]) << field.label;
            // The loop starts at the text's length, so only the bytes after the text are checked.
            // For the empty diProductId2, that means every byte of the field.
            for (std::size_t at = model.deviceInfo[i].size(); at < field.size; ++at)
                EXPECT_EQ(answer.data[field.offset + at], padding) << field.label << at;
        }
    }
}

// Each case puts one value the calculator must refuse into a field, including a 0xFF byte and an
// embedded NUL. The explicit length keeps the NUL in the string. Construction must throw
// invalid_argument naming the field's label; if it returns instead, ADD_FAILURE records a failure.
TEST(VirtualCalculator, RefusesDeviceInformationItCannotSend)
{
    const struct {
        DeviceInfoIndex field;
        std::string text;
        const char* label;
    } cases[] = {
        {diHardware, "Gy3630001", "HardwareIdentifier"},
        {diProtocolVersion, "1.000", "Protocolversion"},
        {diUserName, std::string("AB\xFF", 3), "NamesetbyuserinSYSTEM"},
        {diProductId1, std::string("A\0B", 3), "ProductID1"},
    };
    for (const auto& c : cases) {
        CalculatorModel model = CalculatorModel::standard();
        model.deviceInfo[c.field] = c.text;
        try {
            VirtualCalculator calculator(model);
            ADD_FAILURE() << c.label << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.label), std::string::npos) << e.what();
        }
    }
}

// After the device information answer, MaxResends resend requests each repeat it, and any further
// ones get NAK "00". Answering a new packet restores the budget: after a fresh check's ACK, the
// resend request repeats that ACK.
TEST(VirtualCalculator, ResendsTheLastPacketThreeTimes)
{
    VirtualCalculator calculator(CalculatorModel::standard());
    const link::Packet resendRequest = parsed(packetOf(ptNak, "01"));
    const Bytes info = calculator.answer(parsed(packetOf(ptCommand, "01"))).packet;
    for (int i = 0; i < VirtualCalculator::MaxResends; ++i) EXPECT_EQ(calculator.answer(resendRequest).packet, info) << i;
    EXPECT_EQ(calculator.answer(resendRequest).packet, packetOf(ptNak, "00"));
    EXPECT_EQ(calculator.answer(resendRequest).packet, packetOf(ptNak, "00")) << "nothing left to repeat";

    // A new packet may be asked for again.
    const Bytes ack = calculator.answer(parsed(packetOf(ptCheck, "01"))).packet;
    EXPECT_EQ(calculator.answer(resendRequest).packet, ack);
}

// A transfer in miniature: the calculator's own command, two data blocks,
// and the roleswap that makes it passive again.
class SendTwoBlocks final : public Activity {
public:
    // Holds a reference, so the vector must outlive the activity; the test's local vector does.
    explicit SendTwoBlocks(std::vector<std::string>& seen) : seen_(seen) {}
    Step begin(CalculatorModel&) override { return {dataPacket(ptCommand, "7E", "head"), false}; }
    Step next(CalculatorModel&, const link::Packet& answer) override
    {
        seen_.push_back(answer.header());
        // sent_ counts answers: the first two bring block1 and block2, and the third brings the
        // roleswap.
        if (++sent_ <= 2) return {dataPacket(ptData, "7E", "block" + std::to_string(sent_)), false};
        return {packetOf(ptRoleswap, "00"), true};
    }

private:
    std::vector<std::string>& seen_;
    int sent_ = 0;
};

// The registered "7E" handler replies ACK and hands over SendTwoBlocks. The activity stays pending
// through other packets and starts only when the PC's roleswap arrives; the calculator then sends
// the head command and is active.
TEST(VirtualCalculator, CommandActivityRunsAfterTheRoleswap)
{
    std::vector<std::string> seen;
    VirtualCalculator calculator(CalculatorModel::standard());
    calculator.registerCommand("7E", [&seen](CalculatorModel&, const link::Packet&) {
        return CommandResult{packetOf(ptAck, "00"), {}, std::make_unique<SendTwoBlocks>(seen)};
    });
    const auto say = [&](const Bytes& packet) { return calculator.answer(parsed(packet)).packet; };
    const Bytes ack = packetOf(ptAck, "00");

    EXPECT_EQ(say(packetOf(ptCommand, "7E")), ack);
    EXPECT_EQ(say(packetOf(ptCheck, "01")), ack) << "the activity waits for the roleswap";
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), dataPacket(ptCommand, "7E", "head"));
    EXPECT_TRUE(calculator.active());
    EXPECT_EQ(say(ack), dataPacket(ptData, "7E", "block1"));
    // The core repeats block1 itself, so next is not called and sent_ stays at 1.
    EXPECT_EQ(say(packetOf(ptNak, "01")), dataPacket(ptData, "7E", "block1"));
    EXPECT_EQ(say(withBadChecksum(ack)), packetOf(ptNak, "01"));
    EXPECT_EQ(say(ack), dataPacket(ptData, "7E", "block2"));
    // A NAK other than "01" goes to the activity like any answer. Arriving third, it brings the
    // roleswap that ends the activity.
    EXPECT_EQ(say(packetOf(ptNak, "03")), packetOf(ptRoleswap, "00"));
    EXPECT_FALSE(calculator.active());
    EXPECT_EQ(say(packetOf(ptCheck, "01")), ack);
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), packetOf(ptRoleswap, "00"));
    // Resend requests and bad checksums were the core's; the activity saw the rest.
    EXPECT_EQ(seen, (std::vector<std::string>{link::packetHeader(ptAck, "00", false), link::packetHeader(ptAck, "00", false),
                                              link::packetHeader(ptNak, "03", false)}));

    // A termination ends a running activity and a pending one alike.
    EXPECT_EQ(say(packetOf(ptCommand, "7E")), ack);
    // Running again: the roleswap starts a new SendTwoBlocks from the handler.
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), dataPacket(ptCommand, "7E", "head"));
    EXPECT_EQ(say(packetOf(ptTerminate, "00")), ack);
    EXPECT_FALSE(calculator.active());
    // Once the running activity is terminated, a roleswap gets a plain roleswap back, as a passive
    // calculator answers.
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), packetOf(ptRoleswap, "00"));
    // Here the activity is only pending, acknowledged but not started, when the termination
    // arrives.
    EXPECT_EQ(say(packetOf(ptCommand, "7E")), ack);
    EXPECT_EQ(say(packetOf(ptTerminate, "00")), ack);
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), packetOf(ptRoleswap, "00"));
    // So does the check that opens a new session.
    EXPECT_EQ(say(packetOf(ptCommand, "7E")), ack);
    // The check "00" opening a new session drops the pending activity, so the next roleswap gets a
    // plain roleswap back.
    EXPECT_EQ(say(packetOf(ptCheck, "00")), ack);
    EXPECT_EQ(say(packetOf(ptRoleswap, "00")), packetOf(ptRoleswap, "00"));
}

}  // namespace
}  // namespace qm::sim
