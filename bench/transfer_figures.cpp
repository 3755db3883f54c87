// Measures flash receptions from the virtual calculator and prints:
//  - serial (paced pty, 115200 baud): wall time / wire limit, where the wire
//    limit is every byte that crossed the line in both directions at 10 bits
//    per byte, and the link thread's CPU time as a share of the wall time;
//  - USB (virtual device, unpaced): bytes per second;
//  - peak memory of a 0x400000 reception against a 0x270000 one.
// Usage: transfer_figures [serial|serial-ram|usb|memory|all]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/fx9860sio.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string scratch()
{
    char pattern[] = "/tmp/qm-transfer-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return pattern;
}

// usbFolder: where a USB calculator's socket goes.
sim::SimulatorOptions withMemories(const std::string& usbFolder = {})
{
    sim::SimulatorOptions options;
    options.usbFolder = usbFolder;
    options.model = sim::CalculatorModel::withMemories();
    return options;
}

// ram: the RAM (0x80000 bytes), a quicker figure of the same kind.
int serialFigure(bool ram)
{
    sim::SerialSimulator calculator(withMemories());
    link::TFX9860sio sio(channels::ckSerial, calculator.portPath());
    if (sio.FStart(false, 0) != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    const std::string out = scratch() + "/serial.fls";
    const auto sentBefore = calculator.bytesSent();
    const auto writtenBefore = sio.bytesWritten();
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    const int result = ram ? sio.ReceiveRAM("fls0", out) : sio.ReceiveFlash("fls0", out, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wireBytes = static_cast<double>(calculator.bytesSent() - sentBefore)
                             + static_cast<double>(sio.bytesWritten() - writtenBefore);
    const double wireLimit = wireBytes * 10.0 / 115200.0;
    sio.FStop(false);
    std::printf("serial %s at 115200: result %d, %.0f bytes on the wire, wall %.2f s, "
                "wire limit %.2f s, ratio %.4f, link CPU %.2f s = %.2f%% of wall\n",
                ram ? "RAM 0x80000" : "flash 0x270000", result, wireBytes, wall, wireLimit, wall / wireLimit, cpu, 100.0 * cpu / wall);
    return result != 0 ? 0 : 1;
}

int usbFigure(std::uint16_t options, const char* label)
{
    const std::string dir = scratch();
    sim::UsbSimulator calculator(withMemories(dir));
    link::TFX9860sio sio(channels::ckUsb, calculator.devicePath());
    if (sio.FStart(false, 0) != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    const std::string out = dir + "/usb.fls";
    const auto start = Clock::now();
    const int result = sio.ReceiveFlash("fls0", out, options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    sio.FStop(false);
    const auto size = std::filesystem::file_size(out);
    std::printf("usb flash %s: result %d, %ju bytes in %.3f s = %.2f MiB/s\n", label, result,
                static_cast<std::uintmax_t>(size), wall, static_cast<double>(size) / wall / (1 << 20));
    return result != 0 ? 0 : 1;
}

long maxRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// How far a child process's peak resident memory rises during one USB
// reception from a calculator served by this process: a child starts with its
// parent's resident pages, so only the rise belongs to the reception.
long peakRiseKiB(const std::string& device, std::uint16_t options)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const long before = maxRssKiB();
        link::TFX9860sio sio(channels::ckUsb, device);
        long rise = -1;
        if (sio.FStart(false, 0) == 0 && sio.ReceiveFlash("fls0", scratch() + "/memory.fls", options) != 0)
            rise = maxRssKiB() - before;
        sio.FStop(false);
        if (write(pipeFds[1], &rise, sizeof rise) != sizeof rise) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    long rise = -1;
    if (read(pipeFds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return rise;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    int rc = 0;
    if (what == "usb" || what == "all") {
        rc |= usbFigure(0, "0x270000");
        rc |= usbFigure(link::OptionIncludeStorageMemory, "0x400000");
    }
    if (what == "memory" || what == "all") {
        const std::string dir = scratch();
        sim::UsbSimulator calculator(withMemories(dir));
        const long small = peakRiseKiB(calculator.devicePath(), 0);
        const long large = peakRiseKiB(calculator.devicePath(), link::OptionIncludeStorageMemory);
        std::printf("peak memory rise: 0x270000 reception %ld KiB, 0x400000 reception %ld KiB, difference %ld KiB\n",
                    small, large, large - small);
    }
    if (what == "serial" || what == "all") rc |= serialFigure(false);
    if (what == "serial-ram") rc |= serialFigure(true);
    return rc;
}
