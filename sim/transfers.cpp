/*
 * Serves the PC's memory requests and program uploads. memoryRequest checks a flash or RAM request
 * and answers with an acknowledgement plus a MemorySending activity, which runs only once the PC
 * hands over the role; from then on each acknowledgement draws the next 256-byte block.
 * uploadRequest checks an upload and returns an UploadReception that takes the following data
 * packets in order, optionally after an overwrite question. On the last block it stores the
 * program in the model and starts the loader.
 */
#include "sim/transfers.h"

#include <algorithm>
#include <string>

namespace qm::sim {

using link::Packet;

namespace sub = link::sub;

namespace {

bool isAck(const Packet& packet, std::string_view subtype = sub::Ack)
{
    return packet.type == link::ptAck && packet.subtype == subtype && !packet.extended;
}

// Rounds up: 600 bytes give (600 + 255) / 256 = 3 blocks, 512 give 2, and 0 gives 0.
std::uint32_t blocksFor(std::size_t size)
{
    return static_cast<std::uint32_t>((size + BlockSize - 1) / BlockSize);
}

// Which memory a request is about, and the subtype of what the calculator sends.
struct MemoryKind {
    std::string_view subtype;
    // Pointer to the member of CalculatorModel that holds the memory, so one class serves both
    // flash and RAM.
    Bytes CalculatorModel::*memory;
};
constexpr MemoryKind flashMemory{sub::FlashImage, &CalculatorModel::flash};
constexpr MemoryKind ramMemory{sub::RamImage, &CalculatorModel::ram};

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
        if (!isAck(answer)) return {nakPacket(), false};
        // The acknowledgement of the last block gets a role swap, and handsBack true makes the
        // calculator passive again.
        if (sent_ == total_) return {link::buildPacket(link::ptRoleswap, sub::Roleswap), true};
        const Bytes& memory = model.*kind_.memory;
        // sent_ counts the blocks already sent, so it is also this block's index. In a 600-byte
        // memory the third block starts at 512 and carries min(256, 88, 88) = 88 bytes.
        const std::size_t at = std::size_t{sent_} * BlockSize;
        // The size was fixed when the transfer began; the blocks never reach past it
        // nor past a memory someone shrank meanwhile.
        const std::size_t available = memory.size() > at ? memory.size() - at : 0;
        const std::size_t count = std::min({BlockSize, size_ - at, available});
        ++sent_;
        // Block numbers in the packet start at 1, so sent_ is counted up before it is used. If the
        // memory has shrunk below at, count is 0 and no data pointer is passed.
        const Bytes part = link::blockPart(total_, sent_, count > 0 ? memory.data() + at : nullptr, count);
        return {link::buildPacket(link::ptData, kind_.subtype, part), false};
    }

private:
    // Always flashMemory or ramMemory, namespace constants that outlive every activity.
    const MemoryKind& kind_;
    std::size_t size_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t sent_ = 0;
};

CommandResult memoryRequest(const MemoryKind& kind, CalculatorModel& model, const Packet& command)
{
    const auto fields = parseCommandFields(command.data);
    if (!fields) return {nakPacket(), {}, {}, {}};
    const Bytes& memory = model.*kind.memory;
    // The requested file does not exist; the boot code knows of no files at all.
    if (model.running == Running::BootCode || fields->strings[4] != FlashDeviceName || memory.empty() || blocksFor(memory.size()) > MaxBlocks)
        return {nakPacket(sub::NakNotPossible), {}, {}, {}};
    // The acknowledgement only accepts the request. The activity stays pending until the PC sends
    // a role swap.
    return {ackPacket(), {}, std::make_unique<MemorySending>(kind), {}};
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
        // With askOverwrite set, the PC's reply to the overwrite question comes first, and only
        // AckOverwrite lets the blocks begin.
        if (asking_) {
            if (isAck(packet, sub::AckOverwrite)) {
                asking_ = false;
                return {ackPacket()};
            }
            // The PC does not want to overwrite; the upload is off.
            if (packet.type == link::ptNak && packet.subtype == sub::NakNoOverwrite) return {ackPacket(), true};
            return {nakPacket()};
        }
        if (packet.type != link::ptData || packet.subtype != sub::Upload || !packet.extended) return {nakPacket()};
        const auto block = link::readBlock(packet.data);
        // Blocks must arrive numbered 1, 2, ... with the total that the size implies. Any other
        // number is refused, and next_ stays as it was.
        if (!block || block->total != total_ || block->number != next_) return {nakPacket()};
        const Bytes& bytes = block->bytes;
        // Every block is full except the last: for 600 bytes that is 256, 256 and then 600 - 512 =
        // 88.
        const std::size_t expected = std::min<std::size_t>(BlockSize, size_ - program_.size());
        if (bytes.size() != expected) return {nakPacket()};
        program_.insert(program_.end(), bytes.begin(), bytes.end());
        if (block->number < total_) {
            ++next_;
            return {ackPacket()};
        }
        model.uploadedProgram = std::move(program_);
        model.uploadLoadAddress = loadAddress_;
        model.uploadStartAddress = startAddress_;
        model.startLoader();
        return {ackPacket(), true, "started at " + link::hexDigits(startAddress_, 8)};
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
    // Exactly 24 characters: three 8-digit hexadecimal fields, with no field block as the memory
    // requests have.
    if (command.data.size() != 3 * fieldWidth) return {nakPacket(), {}, {}, {}};
    const std::string_view text(reinterpret_cast<const char*>(command.data.data()), command.data.size());
    std::uint32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i)
        if (!link::tryReadHex(text.substr(i * fieldWidth, fieldWidth), values[i])) return {nakPacket(), {}, {}, {}};
    const std::uint32_t size = values[0];
    if (size == 0) return {nakPacket(), {}, {}, {}};
    if (size > MaxUploadSize) return {nakPacket(sub::NakMemoryFull), {}, {}, {}};
    // The reception starts in the asking state only when the model asks before overwriting,
    // matching the answer below.
    auto reception = std::make_unique<UploadReception>(size, values[1], values[2], model.askOverwrite);
    // Overwrite? The PC answers with the acknowledgement that says yes.
    return {model.askOverwrite ? nakPacket(sub::NakOverwriteQuestion) : ackPacket(), {}, {}, std::move(reception)};
}

}  // namespace

void registerTransferCommands(VirtualCalculator& calculator)
{
    // These handlers go into the normal command table, so they are not found while the loader
    // runs.
    calculator.registerCommand(sub::FlashRequest, [](CalculatorModel& model, const Packet& command) {
        return memoryRequest(flashMemory, model, command);
    });
    calculator.registerCommand(sub::RamRequest, [](CalculatorModel& model, const Packet& command) {
        return memoryRequest(ramMemory, model, command);
    });
    calculator.registerCommand(sub::Upload, uploadRequest);
}

}  // namespace qm::sim
