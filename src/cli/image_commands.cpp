/*
 * Defines the make-image and check-image subcommands. Each keeps its parsed values in a shared
 * Options block, captured by both the option bindings and the action, so the values are still
 * there when the action runs after parsing. The validators reuse the same parsers as the actions,
 * so --size and --calc-id text has already been accepted before an action converts it. make-image
 * builds and writes a synthetic image and reports its size and layout. check-image prints the
 * check's text and exits with its result code.
 */
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "support/flash_sizes.h"
#include "support/numbers.h"
#include "support/replace_file.h"

namespace qm::cli {
namespace {

using maintenance::ImageRecipe;

// Text tryStrToInt cannot read, or a size isFlashImageSize rejects, gives no value.
std::optional<std::uint32_t> imageSize(const std::string& text)
{
    int value = 0;
    if (!support::tryStrToInt(text, value)) return std::nullopt;
    if (!support::isFlashImageSize(value)) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Exactly 16 hexadecimal digits, two per byte, high digit first: "0123456789ABCDEF" gives the
// bytes 0x01, 0x23 and so on up to 0xEF. Any other length, or any non-hex digit, gives no value.
std::optional<std::array<std::uint8_t, 8>> calcId(const std::string& text)
{
    if (text.size() != 16) return std::nullopt;
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = support::hexDigitValue(text[2 * i]), low = support::hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// Writes the whole image or reports why not.
bool writeImage(const std::string& path, const std::string& bytes)
{
    std::string reason;
    // On failure replaceFile fills in reason, which is printed with the path on standard error.
    if (support::replaceFile(path, bytes, {.inPlaceFallback = true}, &reason)) return true;
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), reason.c_str());
    return false;
}

std::string withoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

}  // namespace

void addMakeImageCommand(CLI::App& app, CommandContext& ctx)
{
    struct Options {
        std::string file;
        std::string osVersion;
        int biosRow = 0;
        std::string size;
        std::string calcId;
        std::uint64_t seed = 1;
        bool badChecksum = false;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = addCommand(app, ctx, "make-image",
                           "Write a synthetic flash image (made-up content, never a calculator's) that "
                           "check-image accepts, or rejects with --bad-checksum",
                           [o] {
                               ImageRecipe recipe;
                               recipe.osVersion = o->osVersion;
                               recipe.biosRow = o->biosRow;
                               // Empty text leaves the recipe's size and ID unset. Non-empty text
                               // has already passed the option validators, so these conversions
                               // yield a value.
                               if (!o->size.empty()) recipe.size = imageSize(o->size);
                               if (!o->calcId.empty()) recipe.calcId = calcId(o->calcId);
                               recipe.seed = o->seed;
                               recipe.badChecksum = o->badChecksum;
                               const std::string bytes = maintenance::buildImage(recipe);
                               if (!writeImage(o->file, bytes)) return 1;
                               const auto layout = maintenance::layoutOf(recipe);
                               // layoutOf gives no layout for an OS version it does not know, and
                               // the report then says so instead of showing a number.
                               const std::string layoutText =
                                   layout ? "layout " + std::to_string(static_cast<int>(*layout))
                                          : std::string("no layout (unknown OS version)");
                               // The byte count is printed as 8 hexadecimal digits.
                               std::printf("%s: %s bytes, %s\n", o->file.c_str(),
                                           support::hexText(bytes.size(), 8).c_str(), layoutText.c_str());
                               return 0;
                           });
    cmd->add_option("file", o->file, "Image file to write")->required();
    cmd->add_option("--os", o->osVersion, "OS version, 10 characters such as 02.01.0000")
        ->required()
        ->check(CLI::Validator(
            [](std::string& v) { return v.size() == 10 ? std::string() : "the OS version has 10 characters"; },
            "VERSION"));
    cmd->add_option("--bios-row", o->biosRow, "Row of the known-BIOS table whose date and checksum to use")
        ->check(CLI::Range(0, 10));
    cmd->add_option("--size", o->size, "0x200000, 0x270000 or 0x400000 (default: the layout's smallest)")
        ->check(CLI::Validator(
            [](std::string& v) {
                return imageSize(v) ? std::string() : "the size is 0x200000, 0x270000 or 0x400000";
            },
            "SIZE"));
    cmd->add_option("--calc-id", o->calcId, "Calculator ID as 16 hexadecimal digits (default: none set)")
        ->check(CLI::Validator(
            [](std::string& v) { return calcId(v) ? std::string() : "the ID has 16 hexadecimal digits"; },
            "16-HEX-DIGITS"));
    cmd->add_option("--seed", o->seed, "Seed of the pseudo-random content");
    cmd->add_flag("--bad-checksum", o->badChecksum, "Store a wrong OS checksum");
}

void addCheckImageCommand(CLI::App& app, CommandContext& ctx)
{
    struct Options {
        std::string file;
        bool ignoreChecksum = false;
        bool recoverBackupArea = false;
        bool updateRepository = false;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = addCommand(app, ctx, "check-image",
                           "Check a flash image: layout, identification fields and OS checksum; exits with the "
                           "result code",
                           [o] {
                               // The flags are combined bit by bit. The repository is always
                               // checked, but updated only with --update-repository.
                               maintenance::OperationFlags flags = 0;
                               if (o->ignoreChecksum) flags |= maintenance::FlagIgnoreChecksum;
                               if (o->recoverBackupArea) flags |= maintenance::FlagRecoverBackupArea;
                               const auto checked = maintenance::checkImage(
                                   o->file, flags,
                                   {.checkRepository = true, .updateRepository = o->updateRepository});
                               const std::uint8_t result = checked.result;
                               std::string info = withoutCarriageReturns(checked.info);
                               // The info loses its carriage returns and gains a final newline, so
                               // the result line starts on a line of its own.
                               if (!info.empty() && info.back() != '\n') info += '\n';
                               std::fwrite(info.data(), 1, info.size(), stdout);
                               std::printf("result: %d %s\n", result,
                                           std::string(maintenance::CheckResultText(result)).c_str());
                               // The check's result code becomes the process's exit status.
                               return static_cast<int>(result);
                           });
    cmd->add_option("file", o->file, "Image file to check")->required();
    cmd->add_flag("--ignore-checksum", o->ignoreChecksum, "Skip the check (result 0 without opening the file)");
    cmd->add_flag("--recover-backup-area", o->recoverBackupArea, "Report no main-memory backup area");
    cmd->add_flag("--update-repository", o->updateRepository,
                  "Record the image in the index of its folder and check the folder's unrecorded images");
}

}  // namespace qm::cli
