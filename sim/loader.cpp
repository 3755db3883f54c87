/*
 * Simulates the loader's commands on a CalculatorModel. registerLoaderCommands binds each loader
 * sub-command to a handler. Each handler checks the command's unescaped data, changes the flash,
 * staging buffer, contrast or run state, and returns a CommandResult built around an ACK or NAK
 * packet. Writing flash takes two steps: ExWriteRam fills the staging buffer, then ExWriteFlash
 * ANDs one whole sector with it, so only an erased sector takes the staged bytes exactly.
 * systemInfoRecord builds the SystemInfo answer from the LoaderSettings overrides and falls back
 * to what the flash holds.
 */
#include "sim/loader.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "maintenance/image_check.h"
#include "sim/memories.h"
#include "support/replace_file.h"

namespace qm::sim {

using link::Packet;

namespace sub = link::sub;

namespace {

// A restarted calculator listens at the link's first speed again.
constexpr std::uint32_t RestartLineSpeed = 9600;

// Callers make sure four bytes exist at `at`. Bytes 12 34 56 78 give 0x12345678.
std::uint32_t bigEndianAt(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

// Writes the low `size` bytes of value, most significant first: 0x1234 with size 2 gives 12 34.
void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

// Command data arrives escaped, so numbers must be read from the unescaped bytes.
Bytes unescaped(const Packet& command)
{
    return link::unescapeData(command.data.data(), command.data.size());
}

// The numbers at the start of a command's data, when it has exactly that
// many (plus extra bytes, when allowed).
std::optional<std::vector<std::uint32_t>> numbersOf(const Bytes& data, std::size_t count, bool moreAllowed = false)
{
    // With count 2, ten bytes pass only when extra bytes are allowed, eight always pass, and six
    // never do.
    if (data.size() < 4 * count || (!moreAllowed && data.size() != 4 * count)) return std::nullopt;
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < count; ++i) numbers.push_back(bigEndianAt(data, 4 * i));
    return numbers;
}

// The sector starting at address, when the flash has it.
std::optional<std::size_t> sectorAt(const CalculatorModel& model, std::uint32_t address)
{
    // Testing for addresses below FlashBase first keeps the subtraction from wrapping. FlashBase +
    // 2 * SectorSize gives sector 2 if the flash has at least three sectors.
    if (address < FlashBase || (address - FlashBase) % SectorSize != 0) return std::nullopt;
    const std::size_t sector = (address - FlashBase) / SectorSize;
    if (sector >= model.flash.size() / SectorSize) return std::nullopt;
    return sector;
}

void count(std::vector<std::uint32_t>& counts, std::size_t sector)
{
    // The counters grow only on demand; countOf reads 0 for any sector never counted.
    if (counts.size() <= sector) counts.resize(sector + 1, 0);
    ++counts[sector];
}

std::uint32_t countOf(const std::vector<std::uint32_t>& counts, std::size_t sector)
{
    return sector < counts.size() ? counts[sector] : 0;
}

// A NAK with every other result field left empty.
CommandResult refused()
{
    return {nakPacket(), {}, {}};
}

CommandResult acknowledged(std::string note = {})
{
    return {ackPacket(), {}, {}, {}, std::move(note)};
}

std::string sectorText(std::size_t sector)
{
    return link::hexDigits(FlashBase + static_cast<std::uint32_t>(sector) * SectorSize, 8);
}

CommandResult systemInfo(CalculatorModel& model, const Packet&)
{
    // The record is escaped before packing, and the data packet is returned along with the ACK.
    const Bytes record = systemInfoRecord(model);
    const Bytes escaped = link::escapeData(record.data(), record.size());
    return {ackPacket(), {}, {}, {}, {}, link::buildPacket(link::ptData, sub::ExSystemInfo, escaped)};
}

CommandResult lcdContrast(CalculatorModel& model, const Packet& command)
{
    const auto numbers = numbersOf(unescaped(command), 1);
    // Exactly four data bytes are required, and the value must fit in a byte.
    if (!numbers || (*numbers)[0] > 0xFF) return refused();
    model.contrast = (*numbers)[0];
    return acknowledged("contrast " + std::to_string((*numbers)[0]));
}

CommandResult eraseSector(CalculatorModel& model, const Packet& command)
{
    const auto numbers = numbersOf(unescaped(command), 1);
    const auto sector = numbers ? sectorAt(model, (*numbers)[0]) : std::nullopt;
    if (!sector) return refused();
    const auto begin = model.flash.begin() + static_cast<std::ptrdiff_t>(*sector * SectorSize);
    // Erasing sets the whole sector to 0xFF, the state that a later programming can only clear
    // bits from.
    std::fill(begin, begin + SectorSize, std::uint8_t{0xFF});
    count(model.sectorErases, *sector);
    return acknowledged("erased " + sectorText(*sector));
}

CommandResult writeRam(CalculatorModel& model, const Packet& command)
{
    const Bytes data = unescaped(command);
    const auto numbers = numbersOf(data, 2, true);
    if (!numbers) return refused();
    const std::uint32_t address = (*numbers)[0], n = (*numbers)[1];
    // The end is computed in 64 bits so that address + n cannot wrap around and pass the staging
    // bound.
    const std::uint64_t end = std::uint64_t{address} + n;
    // The data must be exactly the 8-byte header plus n bytes, all inside the staging area:
    // address StagingAddress + 16 with n = 4 and 12 data bytes fills staging offsets 16 to 19.
    if (n > MaxRamWrite || data.size() != 8 + std::size_t{n} || address < StagingAddress ||
        end > std::uint64_t{StagingAddress} + StagingSize)
        return refused();
    // Growing to StagingSize keeps earlier contents and zero-fills a buffer that was never
    // written.
    model.stagingBuffer.resize(StagingSize, 0x00);
    std::copy(data.begin() + 8, data.end(),
              model.stagingBuffer.begin() + static_cast<std::ptrdiff_t>(address - StagingAddress));
    return acknowledged();
}

CommandResult writeFlash(CalculatorModel& model, const Packet& command)
{
    const auto numbers = numbersOf(unescaped(command), 3);
    // Only a whole sector programmed from the staging address is accepted.
    if (!numbers || (*numbers)[1] != SectorSize || (*numbers)[2] != StagingAddress) return refused();
    const auto sector = sectorAt(model, (*numbers)[0]);
    if (!sector) return refused();
    // If nothing was staged yet, the buffer is all zeros, and the AND clears the sector to 0x00.
    model.stagingBuffer.resize(StagingSize, 0x00);
    const auto target = model.flash.begin() + static_cast<std::ptrdiff_t>(*sector * SectorSize);
    // AND acts like flash programming, which can only clear bits: old 0xF0 with data 0x3C gives
    // 0x30.
    std::transform(target, target + SectorSize, model.stagingBuffer.begin(), target,
                   [](std::uint8_t old, std::uint8_t data) { return static_cast<std::uint8_t>(old & data); });
    count(model.sectorProgrammings, *sector);
    return acknowledged("programmed " + sectorText(*sector));
}

bool holdsAnOs(const Bytes& flash)
{
    const std::string_view marker = maintenance::OsMarker;
    const std::size_t at = maintenance::OsMarkerOffset;
    return flash.size() >= at + marker.size() &&
           std::equal(marker.begin(), marker.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
}

CommandResult restart(CalculatorModel& model, Bytes answer, bool reboot)
{
    // BiosStartup always returns to the boot code; a reboot reaches the OS only when its marker is
    // in the flash.
    model.running = reboot && holdsAnOs(model.flash) ? Running::Os : Running::BootCode;
    ++model.restarts;
    std::string note = "restarted into the boot code";
    if (model.running == Running::Os) {
        // An empty version string keeps the earlier device info.
        if (const std::string version = osVersionOf(model.flash); !version.empty())
            model.deviceInfo[diOsCodeVersion] = version;
        note = "rebooted into receive mode";
    } else if (reboot) {
        note = "rebooted into the boot code: no OS in the flash";
    }
    // The restarted side listens at RestartLineSpeed again, and the result passes that speed on
    // with the answer.
    return {std::move(answer), RestartLineSpeed, {}, {}, std::move(note)};
}

}  // namespace

void CalculatorModel::startLoader()
{
    // Entering from the boot code records invoker 0; otherwise the configured invoker is recorded.
    loaderInvokedBy = running == Running::BootCode ? 0 : loader.invokedBy;
    running = Running::Loader;
}

std::uint32_t CalculatorModel::erasesOf(std::size_t sector) const
{
    return countOf(sectorErases, sector);
}

std::uint32_t CalculatorModel::programmingsOf(std::size_t sector) const
{
    return countOf(sectorProgrammings, sector);
}

std::uint16_t biosTypeInFlash(const Bytes& flash)
{
    using maintenance::BiosChecksumOffset, maintenance::BiosDateOffset, maintenance::DateSize;
    // Flash too short to hold the checksum gives UnknownBiosType, as does a negative result from
    // biosTypeOf.
    if (flash.size() < BiosChecksumOffset + 4) return UnknownBiosType;
    const auto date = flash.begin() + BiosDateOffset;
    const std::int32_t type =
        maintenance::biosTypeOf(std::string(date, date + DateSize), bigEndianAt(flash, BiosChecksumOffset));
    return type < 0 ? UnknownBiosType : static_cast<std::uint16_t>(type);
}

Bytes systemInfoRecord(const CalculatorModel& model)
{
    const LoaderSettings& s = model.loader;
    // The record starts zero-filled, so bytes 4 to 15 and anything not set stay 0.
    Bytes record(SystemInfoSize, 0x00);
    putBigEndian(record, 0, model.loaderInvokedBy, 2);
    putBigEndian(record, 2, s.biosType ? *s.biosType : biosTypeInFlash(model.flash), 2);
    constexpr std::size_t idAt = maintenance::CalcIdOffset, idSize = maintenance::CalcIdSize;
    // The calculator ID comes from the override, otherwise from the flash, and is 0xFF bytes when
    // the flash is too short.
    if (s.calcId)
        std::copy(s.calcId->begin(), s.calcId->end(), record.begin() + 16);
    else if (model.flash.size() >= idAt + idSize)
        std::copy_n(model.flash.begin() + idAt, idSize, record.begin() + 16);
    else
        std::fill_n(record.begin() + 16, idSize, std::uint8_t{0xFF});
    putBigEndian(record, 28, s.flashDevice, 4);
    putBigEndian(record, 32, s.flashManufacturer, 4);
    putBigEndian(record, 36, s.processorVersion, 4);
    putBigEndian(record, 40, s.productRegister, 4);
    return record;
}

void registerLoaderCommands(VirtualCalculator& calculator)
{
    calculator.registerLoaderCommand(sub::ExSystemInfo, systemInfo);
    calculator.registerLoaderCommand(sub::ExLcdContrast, lcdContrast);
    calculator.registerLoaderCommand(sub::ExEraseSector, eraseSector);
    calculator.registerLoaderCommand(sub::ExWriteRam, writeRam);
    calculator.registerLoaderCommand(sub::ExWriteFlash, writeFlash);
    // The three restarts differ: BiosStartup sends no answer and enters the boot code, ForceReboot
    // answers with an ACK and reboots, and Reboot reboots without an answer.
    calculator.registerLoaderCommand(sub::ExBiosStartup,
                                     [](CalculatorModel& model, const Packet&) { return restart(model, {}, false); });
    calculator.registerLoaderCommand(sub::ExForceReboot, [](CalculatorModel& model, const Packet&) {
        return restart(model, ackPacket(), true);
    });
    calculator.registerLoaderCommand(sub::ExReboot,
                                     [](CalculatorModel& model, const Packet&) { return restart(model, {}, true); });
}

bool saveFlash(const CalculatorModel& model, const std::string& path, std::string* reason)
{
    const std::string_view bytes(reinterpret_cast<const char*>(model.flash.data()), model.flash.size());
    // The result of replaceFile is passed through, and reason receives its explanation.
    return support::replaceFile(path, bytes, {}, reason);
}

}  // namespace qm::sim
