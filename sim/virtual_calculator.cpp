/*
 * Answers the PC's packets for one simulated calculator and owns its model. answer() first handles
 * bad checksums, resend requests and terminations. It then passes a packet either to the running
 * activity, while the calculator holds the active role, or to passiveAnswer, which feeds an open
 * reception or handles checks, commands and role swaps. A command handler returns an answer and
 * may leave an activity pending until the next role swap, or a reception for the packets that
 * follow. Every answer goes out through send(), which keeps it so it can be repeated.
 */
#include "sim/virtual_calculator.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "sim/loader.h"
#include "sim/transfers.h"

namespace qm::sim {

using link::Packet;

namespace sub = link::sub;

Bytes ackPacket()
{
    return link::buildPacket(link::ptAck, sub::Ack);
}

Bytes nakPacket(std::string_view code)
{
    return link::buildPacket(link::ptNak, code);
}

namespace {

// Fields 0 to 2 give the speed, the parity and the stop bits. The new speed comes back as
// lineSpeedAfter, and the USB port applies it only after sending the acknowledgement.
CommandResult linkSettings(CalculatorModel&, const Packet& command)
{
    const auto fields = parseCommandFields(command.data);
    if (!fields) return {nakPacket(), {}, {}};
    const std::string& baudText = fields->strings[0];
    std::uint32_t baud = 0;
    const char* end = baudText.data() + baudText.size();
    // from_chars must consume the whole text: "9600" passes, while "9600x" does not.
    const auto [ptr, ec] = std::from_chars(baudText.data(), end, baud);
    // The simulated line is 8 data bits, no parity, one stop bit and nothing else.
    if (baudText.empty() || ec != std::errc{} || ptr != end || !isSupportedLineSpeed(baud) ||
        fields->strings[1] != "NONE" || fields->strings[2] != "1")
        return {nakPacket(), {}, {}};
    return {ackPacket(), baud, {}};
}

CommandResult deviceInformation(CalculatorModel& model, const Packet& command)
{
    if (!command.data.empty()) return {nakPacket(), {}, {}};
    const Bytes record = deviceInfoRecord(model);
    return {link::buildPacket(link::ptAck, sub::AckDeviceInfo, record), {}, {}};
}

}  // namespace

CalculatorModel CalculatorModel::standard()
{
    CalculatorModel m;
    m.deviceInfo[diHardware] = "Gy363000";
    m.deviceInfo[diProcessor] = "SH4A";
    m.deviceInfo[diPreprogrammedRomCapacity] = "00008192";
    m.deviceInfo[diFlashRomCapacity] = "00004096";
    m.deviceInfo[diRamCapacity] = "00000512";
    m.deviceInfo[diPreprogrammedRomVersion] = "01.00.0000";
    m.deviceInfo[diBootCodeVersion] = "01.03.0000";
    m.deviceInfo[diBootCodeOffset] = "80000000";
    m.deviceInfo[diBootCodeSize] = "00020000";
    m.deviceInfo[diOsCodeVersion] = "02.04.0201";
    m.deviceInfo[diOsCodeOffset] = "80020000";
    m.deviceInfo[diOsCodeSize] = "00300000";
    m.deviceInfo[diProtocolVersion] = "1.00";
    m.deviceInfo[diProductId1] = "QMSIM001";
    m.deviceInfo[diProductId2] = "00000000";
    m.deviceInfo[diUserName] = "";
    return m;
}

Bytes deviceInfoRecord(const CalculatorModel& model)
{
    // The record starts as all padding bytes, so a text shorter than its field leaves the rest of
    // that field padded.
    Bytes record(link::DeviceInfoSize, model.deviceInfoPadding);
    for (std::size_t i = 0; i < link::DeviceInfoFields.size(); ++i) {
        const auto& field = link::DeviceInfoFields[i];
        const std::string& text = model.deviceInfo[i];
        // Only the part of the label before any colon is used to name the field in error messages.
        const std::string label(field.label.substr(0, field.label.find(':')));
        if (text.size() > field.size)
            throw std::invalid_argument(label + " \"" + text + "\" is longer than " + std::to_string(field.size) +
                                        " characters");
        if (text.find_first_of(std::string_view("\x00\xFF", 2)) != std::string::npos)
            throw std::invalid_argument(label + " contains 0x00 or 0xFF");
        std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    return record;
}

std::optional<CommandFields> parseCommandFields(const Bytes& data)
{
    // Two hexadecimal digits each for the overwrite mode and the data type, eight for the file
    // size, then two for each of the six string lengths: 24 characters before the strings.
    constexpr std::size_t fixed = 2 + 2 + 8 + 6 * 2;
    if (data.size() < fixed) return std::nullopt;
    const std::string text(data.begin(), data.end());
    std::size_t at = 0;
    const auto field = [&](std::size_t width, std::uint32_t& value) {
        const bool ok = link::tryReadHex(std::string_view(text).substr(at, width), value);
        at += width;
        return ok;
    };
    CommandFields out;
    std::array<std::uint32_t, 6> lengths{};
    if (!field(2, out.overwriteMode) || !field(2, out.dataType) || !field(8, out.fileSize)) return std::nullopt;
    std::size_t total = fixed;
    for (auto& length : lengths) {
        if (!field(2, length)) return std::nullopt;
        total += length;
    }
    // The strings must fill the rest exactly. Lengths 0, 0, 0, 0, 4, 0 need 28 bytes, and the last
    // four become strings[4], such as "fls0".
    if (total != data.size()) return std::nullopt;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        out.strings[i] = text.substr(at, lengths[i]);
        at += lengths[i];
    }
    return out;
}

bool isSupportedLineSpeed(std::uint32_t baud)
{
    constexpr std::uint32_t speeds[] = {9600, 19200, 38400, 57600, 115200};
    return std::find(std::begin(speeds), std::end(speeds), baud) != std::end(speeds);
}

// --- VirtualCalculator ------------------------------------------------------------

VirtualCalculator::VirtualCalculator(CalculatorModel model) : model_(std::move(model))
{
    // A model with a field that is too long or that contains 0x00 or 0xFF throws here, before
    // anything is registered.
    deviceInfoRecord(model_);  // refuse a model that could not answer its own request
    registerCommand(sub::LinkSettings, linkSettings);
    registerCommand(sub::DeviceInfo, deviceInformation);
    registerTransferCommands(*this);
    registerLoaderCommands(*this);
}

void VirtualCalculator::registerCommand(std::string_view subtype, CommandHandler handler)
{
    // Registering the same subtype again replaces the earlier handler.
    commands_[std::string(subtype)] = std::move(handler);
}

void VirtualCalculator::registerLoaderCommand(std::string_view subtype, CommandHandler handler)
{
    loaderCommands_[std::string(subtype)] = std::move(handler);
}

void VirtualCalculator::endSession()
{
    pending_.reset();
    running_.reset();
    receiving_.reset();
    lastSent_.clear();
    resends_ = 0;
}

Reply VirtualCalculator::send(Bytes packet, std::optional<std::uint32_t> lineSpeedAfter)
{
    // Each new packet becomes the one to repeat, and the repeat count starts over.
    lastSent_ = packet;
    resends_ = 0;
    return {std::move(packet), lineSpeedAfter};
}

Reply VirtualCalculator::resend()
{
    // resend() does not go through send(), so lastSent_ stays and resends_ counts up. A packet
    // therefore goes out again at most MaxResends times.
    if (lastSent_.empty() || resends_ >= MaxResends) {
        // Given up on that packet: a further request has nothing to repeat.
        lastSent_.clear();
        return {nakPacket(), {}};
    }
    ++resends_;
    return {lastSent_, {}};
}

Reply VirtualCalculator::answer(const Packet& packet)
{
    // These checks come before the role test, so they work the same whether or not an activity
    // runs.
    if (!packet.checksumOk) return send(nakPacket(sub::NakResend));
    if (packet.type == link::ptNak && packet.subtype == sub::NakResend) return resend();
    if (packet.type == link::ptTerminate && packet.subtype == sub::Terminate) {
        endSession();
        return send(ackPacket());
    }
    return running_ ? activeAnswer(packet) : passiveAnswer(packet);
}

Reply VirtualCalculator::passiveAnswer(const Packet& packet)
{
    if (receiving_) {
        // Only data, acknowledgements and NAKs belong to the reception. Any other packet abandons
        // it and is then answered as usual.
        const bool partOfRun = packet.type == link::ptData || packet.type == link::ptAck || packet.type == link::ptNak;
        if (partOfRun) return receive(packet);
        receiving_.reset();
    }
    switch (packet.type) {
    case link::ptCheck:
        // A new session: whatever an abandoned one left pending goes.
        if (packet.subtype == sub::CheckStart) endSession();
        if (packet.subtype == sub::CheckStart || packet.subtype == sub::CheckInSession) return send(ackPacket());
        break;
    case link::ptCommand: {
        const CommandTable& table = model_.running == Running::Loader ? loaderCommands_ : commands_;
        const auto handler = table.find(packet.subtype);
        if (handler == table.end()) return send(nakPacket(sub::NakNotPossible));
        CommandResult result = handler->second(model_, packet);
        // A command without an activity leaves an earlier pending one in place. receiving_,
        // however, is always replaced, so a command without a reception closes any open one.
        if (result.activity) pending_ = std::move(result.activity);
        receiving_ = std::move(result.reception);
        Reply reply = send(std::move(result.answer), result.lineSpeedAfter);
        reply.note = std::move(result.note);
        // The follow-up packet goes out right after the answer in the same reply. It becomes the
        // packet to repeat, so a resend request repeats only the follow-up.
        if (!result.then.empty()) {
            reply.packet.insert(reply.packet.end(), result.then.begin(), result.then.end());
            lastSent_ = std::move(result.then);
        }
        return reply;
    }
    case link::ptRoleswap:
        if (packet.subtype != sub::Roleswap) break;
        // Nothing to send: the PC stays active.
        if (!pending_) return send(link::buildPacket(link::ptRoleswap, sub::Roleswap));
        // From here on, each packet reaches this activity through activeAnswer until it hands the
        // role back.
        running_ = std::move(pending_);
        return step(running_->begin(model_));
    default:
        break;
    }
    return send(nakPacket());
}

Reply VirtualCalculator::activeAnswer(const Packet& packet)
{
    return step(running_->next(model_, packet));
}

Reply VirtualCalculator::receive(const Packet& packet)
{
    Reception::Step next = receiving_->take(model_, packet);
    // Once the reception is dropped, further data packets fall through to the plain NAK in
    // passiveAnswer.
    if (next.done) receiving_.reset();
    Reply reply = send(std::move(next.answer));
    reply.note = std::move(next.note);
    return reply;
}

Reply VirtualCalculator::step(Activity::Step next)
{
    // Handing back ends the activity, so the next packet is answered passively.
    if (next.handsBack) running_.reset();
    return send(std::move(next.packet));
}

}  // namespace qm::sim
