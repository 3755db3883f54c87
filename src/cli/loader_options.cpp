/*
 * Turns the loader options, kept as raw text, into settings of a virtual calculator model.
 * addLoaderOptions only stores each given value in its optional field. applyLoaderOptions, called
 * once the model exists, parses each field that is set and throws OptionError naming the option
 * when a value is bad. Fields left unset keep the model's defaults.
 */
#include "cli/loader_options.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "link/packet.h"

namespace qm::cli {
namespace {

// 1 to 8 hexadecimal digits, "0x" allowed in front.
std::uint32_t hexOption(std::string_view name, std::string_view text)
{
    std::string_view digits = text;
    // The prefix is dropped only when something follows it, so "0x" alone is passed on whole.
    // Example: "0x7E0A00" reads as 0x7E0A00, while nine digits are refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    std::uint32_t value = 0;
    if (digits.empty() || digits.size() > 8 || !link::tryReadHex(digits, value))
        throw OptionError(std::string(name) + ": \"" + std::string(text) + "\" is not a hexadecimal number of up to 8 digits");
    return value;
}

std::uint16_t numberOption(std::string_view name, std::string_view text)
{
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be decimal digits, with nothing left over and no more than 65535.
    // Example: "12a" and "70000" are both refused.
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value > 0xFFFF)
        throw OptionError(std::string(name) + ": \"" + std::string(text) + "\" is not a number from 0 to 65535");
    return static_cast<std::uint16_t>(value);
}

std::array<std::uint8_t, 8> calcIdOption(std::string_view text)
{
    std::array<std::uint8_t, 8> id{};
    bool readable = text.size() == 2 * id.size();
    // Reading stops at the first pair that fails. A wrong length fails before any pair is read.
    for (std::size_t i = 0; readable && i < id.size(); ++i) {
        std::uint32_t byte = 0;
        readable = link::tryReadHex(text.substr(2 * i, 2), byte);
        id[i] = static_cast<std::uint8_t>(byte);
    }
    if (!readable) throw OptionError("--calc-id: \"" + std::string(text) + "\" is not 16 hexadecimal digits");
    return id;
}

}  // namespace

void applyLoaderOptions(const LoaderOptions& options, sim::CalculatorModel& model)
{
    sim::LoaderSettings& loader = model.loader;
    if (options.invokedBy) {
        const std::uint16_t by = numberOption("--invoked-by", *options.invokedBy);
        // 0: the calculator waits in its boot code, which starts what it is sent.
        if (by == 0)
            model.running = sim::Running::BootCode;
        else
            loader.invokedBy = by;
    }
    if (options.biosType) loader.biosType = numberOption("--bios-type", *options.biosType);
    if (options.calcId) loader.calcId = calcIdOption(*options.calcId);
    if (options.flashDevice) loader.flashDevice = hexOption("--flash-device", *options.flashDevice);
    if (options.flashMaker) loader.flashManufacturer = hexOption("--flash-maker", *options.flashMaker);
    if (options.processorVersion) loader.processorVersion = hexOption("--pvr", *options.processorVersion);
    if (options.productRegister) loader.productRegister = hexOption("--prr", *options.productRegister);
    // startLoader is called only after every setting above has been applied.
    if (options.loader) model.startLoader();
}

void addLoaderOptions(CLI::App& command, LoaderOptions& options)
{
    // Each option is bound through a pointer to its member, and its callback only copies the text
    // into that optional. options is captured by reference, which is why it must outlive the
    // command.
    const auto setting = [&](const char* name, std::optional<std::string> LoaderOptions::*field, const char* help) {
        command.add_option_function<std::string>(
            name, [&options, field](const std::string& value) { options.*field = value; }, help);
    };
    setting("--invoked-by", &LoaderOptions::invokedBy,
            "What starts the recovery loader: 1..4 an OS (default 1), 0 the boot code (the calculator then waits in "
            "its boot code)");
    setting("--bios-type", &LoaderOptions::biosType, "The loader's BIOS type; default: the flash's boot code");
    setting("--calc-id", &LoaderOptions::calcId,
            "The loader's calculator ID, 16 hexadecimal digits; default: the flash's bytes at 0xFFD0");
    setting("--flash-device", &LoaderOptions::flashDevice, "Flash device code, hexadecimal (default 007E0A00)");
    setting("--flash-maker", &LoaderOptions::flashMaker, "Flash manufacturer code, hexadecimal (default 00000001)");
    setting("--pvr", &LoaderOptions::processorVersion, "Processor version register, hexadecimal (default 10300B00)");
    setting("--prr", &LoaderOptions::productRegister, "Product register, hexadecimal (default 00002C00)");
}

}  // namespace qm::cli
