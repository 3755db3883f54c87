// Measures the flash programming of a recovery against the virtual
// calculator's loader and prints:
//  - USB (virtual device, unpaced): bytes of "70" traffic (image bytes plus
//    their 8 header bytes) per second of the write phase, and the program's
//    own speed text (average/highest/current);
//  - serial (paced pty, 115200 baud): wall time of erase and write against the
//    wire limit of every byte that crossed the line in both directions at 10
//    bits per byte, and the programming thread's CPU time as a share of it.
// Usage: flash_write_figures [usb|serial|all] [--serial-sectors N]
//   (the serial run writes sectors 2..N and 1; N=38 is a whole 0x270000
//   image and takes about four minutes)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "link/fx9860sio.h"
#include "link/loader_record.h"
#include "maintenance/flash_programming.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"
#include "support/seam.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t ImageSize = 0x270000;
constexpr std::uint64_t PieceHeaderBytes = 8;  // RAM address and count before each piece

double threadCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Answers every question and keeps the last speed text and when the write
// phase began.
class Watcher final : public support::StatusSink {
public:
    std::string speed;
    std::optional<Clock::time_point> writingSince;

    int MessageDlg(std::string_view, support::MsgKind, support::MsgButtons buttons) override
    {
        return buttons == support::MsgButtons::YesNo ? support::mrYes : support::mrOk;
    }
    std::optional<std::string> InputBox(std::string_view, std::string_view, std::string_view initial) override
    {
        return std::string(initial);
    }

protected:
    void onSpeed(const support::SpeedReport& report) override { speed = std::string(report.text); }
    void onStatus(std::string_view text) override
    {
        if (text == "Writing the flash...") writingSince = Clock::now();
    }
};

std::string writeImage(const std::string& folder)
{
    std::string bytes(ImageSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xFF);
    const std::string path = folder + "/image.fls";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A calculator waiting in its boot code, as a recovery finds it on its second pass.
sim::SimulatorOptions inBootCode(const std::string& folder)
{
    sim::SimulatorOptions options;
    options.usbFolder = folder;
    options.model = sim::CalculatorModel::withMemories();
    options.model.running = sim::Running::BootCode;
    return options;
}

// Connects (the serial line goes to 115200 here) and starts the loader.
bool connect(link::TFX9860sio& link)
{
    return link.FStart(false, 0) == 0 && link.FXUploadAndRun(std::string(link::MemFilePath), "0") == 0;
}

int usbFigure(const std::string& folder, const std::string& image)
{
    sim::UsbSimulator calculator(inBootCode(folder));
    link::TFX9860sio link(support::ckUsb, calculator.devicePath());
    Watcher watcher;
    const support::StatusWindowScope scope(&watcher);
    if (!connect(link)) return std::fprintf(stderr, "usb: start-up failed\n"), 1;
    std::uint8_t runResult = 0;
    const int sectors = 38;
    const auto outcome = maintenance::programFlash(link, nullptr, {image, sectors, sectors, std::nullopt}, runResult);
    const auto end = Clock::now();
    link.FStop(false);
    if (outcome != maintenance::FlashOutcome::Written || !watcher.writingSince)
        return std::fprintf(stderr, "usb: programming did not finish\n"), 1;
    const double seconds = std::chrono::duration<double>(end - *watcher.writingSince).count();
    // Each sector goes in pieces of RamPieceSize, the last one shorter.
    const std::uint64_t piecesPerSector =
        (maintenance::SectorSize + maintenance::RamPieceSize - 1) / maintenance::RamPieceSize;
    const std::uint64_t bytes = static_cast<std::uint64_t>(sectors) * (maintenance::SectorSize + piecesPerSector * PieceHeaderBytes);
    std::printf("usb write phase (\"70\" and \"71\"): %d sectors, %llu bytes of \"70\" traffic in %.3f s = "
                "%.2f MiB/s; the program's speed text at the end (average/highest/current bytes/s of \"70\" "
                "sending alone): %s\n",
                sectors, static_cast<unsigned long long>(bytes), seconds, static_cast<double>(bytes) / seconds / (1 << 20),
                watcher.speed.c_str());
    return 0;
}

int serialFigure(const std::string& folder, const std::string& image, int lastSector)
{
    sim::SerialSimulator calculator(inBootCode(folder));
    link::TFX9860sio link(support::ckSerial, calculator.portPath());
    Watcher watcher;
    const support::StatusWindowScope scope(&watcher);
    if (!connect(link)) return std::fprintf(stderr, "serial: start-up failed\n"), 1;
    if (calculator.lineSpeed() != 115200) return std::fprintf(stderr, "serial: the line is not at 115200\n"), 1;
    const std::uint64_t sentBefore = calculator.bytesSent();
    const std::uint64_t writtenBefore = link.bytesWritten();
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    std::uint8_t runResult = 0;
    const auto outcome =
        maintenance::programFlash(link, nullptr, {image, lastSector, lastSector, std::nullopt}, runResult);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const std::uint64_t bytes = (calculator.bytesSent() - sentBefore) + (link.bytesWritten() - writtenBefore);
    link.FStop(false);
    if (outcome != maintenance::FlashOutcome::Written)
        return std::fprintf(stderr, "serial: programming did not finish\n"), 1;
    // "79" is followed by a wait of 100 ms that no byte crosses.
    const double wire = static_cast<double>(bytes) * 10.0 / 115200.0;
    std::printf("serial erase+write (sectors 1..%d) at 115200: %llu bytes on the line, wire limit %.2f s, wall %.2f s "
                "(ratio %.3f), programming thread CPU %.2f s = %.2f%% of the wall time\n",
                lastSector, static_cast<unsigned long long>(bytes), wire, wall, wall / wire, cpu, 100.0 * cpu / wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string what = "all";
    int serialSectors = 6;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serial-sectors" && i + 1 < argc) serialSectors = std::atoi(argv[++i]);
        else what = arg;
    }
    if (serialSectors < 2 || serialSectors > 38) return std::fprintf(stderr, "--serial-sectors: 2 to 38\n"), 2;
    char pattern[] = "/tmp/qm-flash-write-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    const std::string folder = pattern;
    const std::string image = writeImage(folder);
    int rc = 0;
    if (what == "usb" || what == "all") rc |= usbFigure(folder, image);
    if (what == "serial" || what == "all") rc |= serialFigure(folder, image, serialSectors);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}
