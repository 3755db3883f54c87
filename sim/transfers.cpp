#include "sim/transfers.h"

#include <algorithm>
#include <string>

namespace qm::sim {

using link::Packet;

namespace {

Bytes ack()
{
    return link::buildPacket(link::ptAck, "00");
}

Bytes nak(std::string_view code)
{
    return link::buildPacket(link::ptNak, code);
}

bool isAck(const Packet& packet, std::string_view subtype = "00")
{
    return packet.type == link::ptAck && packet.subtype == subtype && !packet.extended;
}

std::uint32_t blocksFor(std::size_t size)
{
    return static_cast<std::uint32_t>((size + BlockSize - 1) / BlockSize);
}

Bytes dataBlock(std::string_view subtype, std::uint32_t total, std::uint32_t number, const std::uint8_t* bytes,
                std::size_t count)
{
    const std::string numbers = link::hexDigits(total, 4) + link::hexDigits(number, 4);
    const Bytes escaped = link::escapeData(bytes, count);
    Bytes part;
    part.reserve(numbers.size() + escaped.size());
    part.assign(numbers.begin(), numbers.end());
    part.insert(part.end(), escaped.begin(), escaped.end());
    return link::buildPacket(link::ptData, subtype, part.data(), part.size());
}

// Which memory a request is about, and the subtype of what the calculator sends.
struct MemoryKind {
    std::string_view subtype;
    Bytes CalculatorModel::*memory;
};
constexpr MemoryKind flashMemory{"50", &CalculatorModel::flash};
constexpr MemoryKind ramMemory{"30", &CalculatorModel::ram};

class MemorySending final : public Activity {
public:
    explicit MemorySending(const MemoryKind& kind) : kind_(kind) {}

    Step begin(CalculatorModel& model) override
    {
        size_ = (model.*kind_.memory).size();
        total_ = blocksFor(size_);
        const std::string fields = link::commandFieldBlock(0, 0, static_cast<std::uint32_t>(size_),
                                                           {"", "", "", "", std::string(FlashDeviceName), ""});
        return {link::buildPacket(link::ptCommand, kind_.subtype, reinterpret_cast<const std::uint8_t*>(fields.data()),
                                  fields.size()),
                false};
    }

    Step next(CalculatorModel& model, const Packet& answer) override
    {
        // Only an acknowledgement moves on; the PC may still acknowledge after this.
        if (!isAck(answer)) return {nak("00"), false};
        if (sent_ == total_) return {link::buildPacket(link::ptRoleswap, "00"), true};
        const Bytes& memory = model.*kind_.memory;
        const std::size_t at = std::size_t{sent_} * BlockSize;
        // The size was fixed when the transfer began; the blocks never reach past it
        // nor past a memory someone shrank meanwhile.
        const std::size_t available = memory.size() > at ? memory.size() - at : 0;
        const std::size_t count = std::min({BlockSize, size_ - at, available});
        ++sent_;
        return {dataBlock(kind_.subtype, total_, sent_, count > 0 ? memory.data() + at : nullptr, count), false};
    }

private:
    const MemoryKind& kind_;
    std::size_t size_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t sent_ = 0;
};

CommandResult memoryRequest(const MemoryKind& kind, CalculatorModel& model, const Packet& command)
{
    const auto fields = parseCommandFields(command.data);
    if (!fields) return {nak("00"), {}, {}, {}};
    const Bytes& memory = model.*kind.memory;
    // "04": the requested file does not exist.
    if (fields->strings[4] != FlashDeviceName || memory.empty() || blocksFor(memory.size()) > MaxBlocks)
        return {nak("04"), {}, {}, {}};
    return {ack(), {}, std::make_unique<MemorySending>(kind), {}};
}

// Takes an upload's blocks in order and keeps the program once it is whole.
class UploadReception final : public Reception {
public:
    UploadReception(std::uint32_t size, std::uint32_t loadAddress, std::uint32_t startAddress, bool askOverwrite)
        : size_(size), loadAddress_(loadAddress), startAddress_(startAddress), total_(blocksFor(size)),
          asking_(askOverwrite)
    {
        program_.reserve(size);
    }

    Step take(CalculatorModel& model, const Packet& packet) override
    {
        if (asking_) {
            if (isAck(packet, "01")) {
                asking_ = false;
                return {ack()};
            }
            // "03": the PC does not want to overwrite; the upload is off.
            if (packet.type == link::ptNak && packet.subtype == "03") return {ack(), true};
            return {nak("00")};
        }
        if (packet.type != link::ptData || packet.subtype != "56" || !packet.extended || packet.data.size() < 8)
            return {nak("00")};
        const std::string_view text(reinterpret_cast<const char*>(packet.data.data()), 8);
        std::uint32_t total = 0, number = 0;
        if (!link::tryReadHex(text.substr(0, 4), total) || !link::tryReadHex(text.substr(4, 4), number) ||
            total != total_ || number != next_)
            return {nak("00")};
        const Bytes bytes = link::unescapeData(packet.data.data() + 8, packet.data.size() - 8);
        const std::size_t expected = std::min<std::size_t>(BlockSize, size_ - program_.size());
        if (bytes.size() != expected) return {nak("00")};
        program_.insert(program_.end(), bytes.begin(), bytes.end());
        if (number < total_) {
            ++next_;
            return {ack()};
        }
        model.uploadedProgram = std::move(program_);
        model.uploadLoadAddress = loadAddress_;
        model.uploadStartAddress = startAddress_;
        return {ack(), true, "started at " + link::hexDigits(startAddress_, 8)};
    }

private:
    const std::uint32_t size_;
    const std::uint32_t loadAddress_;
    const std::uint32_t startAddress_;
    const std::uint32_t total_;
    bool asking_;
    std::uint32_t next_ = 1;
    Bytes program_;
};

// Size, load address and start address, 8 hexadecimal digits each.
CommandResult uploadRequest(CalculatorModel& model, const Packet& command)
{
    constexpr std::size_t fieldWidth = 8;
    if (command.data.size() != 3 * fieldWidth) return {nak("00"), {}, {}, {}};
    const std::string_view text(reinterpret_cast<const char*>(command.data.data()), command.data.size());
    std::uint32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i)
        if (!link::tryReadHex(text.substr(i * fieldWidth, fieldWidth), values[i])) return {nak("00"), {}, {}, {}};
    const std::uint32_t size = values[0];
    if (size == 0) return {nak("00"), {}, {}, {}};
    if (size > MaxUploadSize) return {nak("05"), {}, {}, {}};  // memory is full
    auto reception = std::make_unique<UploadReception>(size, values[1], values[2], model.askOverwrite);
    // "02": overwrite? The PC answers with an acknowledgement "01".
    return {model.askOverwrite ? nak("02") : ack(), {}, {}, std::move(reception)};
}

}  // namespace

void registerTransferCommands(VirtualCalculator& calculator)
{
    calculator.registerCommand("4F", [](CalculatorModel& model, const Packet& command) {
        return memoryRequest(flashMemory, model, command);
    });
    calculator.registerCommand("2F", [](CalculatorModel& model, const Packet& command) {
        return memoryRequest(ramMemory, model, command);
    });
    calculator.registerCommand("56", uploadRequest);
}

}  // namespace qm::sim
