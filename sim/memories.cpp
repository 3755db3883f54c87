/*
 * Turns memory images into a calculator model: a flash or RAM file is read whole after its size
 * passes a check, then padded to the fixed FlashSize or RamSize, and any failure is thrown as
 * MemoryFileError naming the file. The generated flash and RAM are built once per process from
 * fixed seeds and copied out on each call. withMemories starts from the standard model, takes the
 * OS version shown in its device information from the flash when that flash carries a printable
 * one, and moves both images in.
 */
#include "sim/memories.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "maintenance/image_builder.h"
#include "sim/faults.h"
#include "sim/virtual_calculator.h"
#include "support/files.h"

namespace qm::sim {
namespace {

// The whole file, once its size is known to be one of those allowed.
Bytes readMemoryFile(const std::string& path, std::string_view what, bool (*sizeAllowed)(std::int64_t),
                     std::string_view allowedText)
{
    // A nonzero code from POpen or PRead is passed to strerror as an errno value.
    support::TBaseFile file(path);
    if (const int rc = file.POpen(support::TBaseFile::OpenMode::Read); rc != 0)
        throw MemoryFileError("cannot read the " + std::string(what) + " file " + path + ": " + std::strerror(rc));
    const std::int64_t size = file.PSize();
    // Checked before the buffer is allocated, so the cast below only ever sees a size the caller's
    // predicate accepted.
    if (!sizeAllowed(size))
        throw MemoryFileError("the " + std::string(what) + " file " + path + " has " + std::to_string(size) +
                              " bytes; it must have " + std::string(allowedText));
    Bytes bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // A read that succeeds but returns fewer bytes than PSize reported is taken to mean the file
    // changed in between.
    if (const int rc = file.PRead(bytes.data(), bytes.size(), done); rc != 0 || done != bytes.size())
        throw MemoryFileError("cannot read the " + std::string(what) + " file " + path + ": " +
                              (rc != 0 ? std::strerror(rc) : "it changed while it was read"));
    return bytes;
}

Bytes paddedTo(Bytes bytes, std::size_t size, std::uint8_t fill)
{
    // Growing pads with fill; a longer input would be cut to size.
    bytes.resize(size, fill);
    return bytes;
}

Bytes buildFlash()
{
    maintenance::ImageRecipe recipe;
    recipe.osVersion = std::string(GeneratedOsVersion);
    recipe.biosRow = 6;  // a GII boot code, as on the SH4A calculator the model is
    recipe.size = FlashSize;
    std::array<std::uint8_t, 8> id{};
    // GeneratedCalcId has eight characters, so it fills the array exactly, with no terminator.
    std::copy(GeneratedCalcId.begin(), GeneratedCalcId.end(), id.begin());
    recipe.calcId = id;
    recipe.seed = 0x9860;
    const std::string image = maintenance::buildImage(recipe);
    return Bytes(image.begin(), image.end());
}

Bytes buildRam()
{
    Random random(0x80000);
    Bytes ram(RamSize);
    for (auto& byte : ram) {
        const std::uint64_t draw = random.next();
        // The low three bits choose: 0, 1 and 2 give fixed bytes, each with one chance in eight;
        // the other five take bits 8 to 15, so draw 0x1234 (low bits 4) gives 0x12.
        switch (draw & 7) {
        case 0: byte = 0x00; break;
        case 1: byte = 0x5C; break;
        case 2: byte = 0xFF; break;
        default: byte = static_cast<std::uint8_t>(draw >> 8); break;
        }
    }
    return ram;
}

}  // namespace

std::string osVersionOf(const Bytes& flash)
{
    constexpr std::size_t at = maintenance::OsVersionOffset, size = maintenance::OsVersionSize;
    // A flash too short to hold the field has no version to show.
    if (flash.size() < at + size) return {};
    const auto begin = flash.begin() + static_cast<std::ptrdiff_t>(at);
    // One byte outside printable ASCII, such as erased 0xFF flash, gives an empty string, and the
    // caller keeps its default.
    const bool printable = std::all_of(begin, begin + size, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
    return printable ? std::string(begin, begin + size) : std::string();
}

Bytes flashFromFile(const std::string& path)
{
    return paddedTo(readMemoryFile(path, "flash", support::isFlashImageSize, "0x200000, 0x270000 or 0x400000 bytes"),
                    FlashSize, 0xFF);
}

Bytes ramFromFile(const std::string& path)
{
    const auto allowed = [](std::int64_t size) { return size > 0 && size <= RamSize; };
    // An empty file is rejected; a shorter one is padded with zeros up to RamSize.
    return paddedTo(readMemoryFile(path, "RAM", allowed, "1 to 0x80000 bytes"), RamSize, 0x00);
}

Bytes generatedFlash()
{
    // The static is built on first call; returning it by value gives each caller its own copy to
    // change.
    static const Bytes flash = buildFlash();  // built once: a few milliseconds each time otherwise
    return flash;
}

Bytes generatedRam()
{
    static const Bytes ram = buildRam();
    return ram;
}

CalculatorModel CalculatorModel::withMemories()
{
    return withMemories(generatedFlash(), generatedRam());
}

CalculatorModel CalculatorModel::withMemories(Bytes flash, Bytes ram)
{
    CalculatorModel model = standard();
    // osVersionOf must read flash before it is moved from below.
    if (const std::string version = osVersionOf(flash); !version.empty()) model.deviceInfo[diOsCodeVersion] = version;
    model.flash = std::move(flash);
    model.ram = std::move(ram);
    return model;
}

}  // namespace qm::sim
