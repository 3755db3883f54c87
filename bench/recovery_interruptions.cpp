// Recoveries of the virtual calculator's flash (USB cable) interrupted at a
// random moment, each followed by what a user would do: reset the calculator
// into its boot code and run the recovery again. The interruption is one of
//   cancel  the user presses Cancel at the k-th status message of the flash
//           programming
//   cable   the cable is pulled after the calculator answered k packets
//   silent  the calculator stops answering after k packets
// with k drawn over the whole of a clean recovery. The rerun, without faults,
// must leave the image in every sector it had to write, and neither run may
// touch the boot code's sector or the image's protected area. Prints per kind
// the runs, the reruns that left the flash right, and each failure with what
// reproduces it; exits 1 on any failure.
//
//   recovery_interruptions [--runs N] [--seed S] [--only KIND:K] [--verbose]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "link/link_factory.h"
#include "maintenance/flash_programming.h"
#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "maintenance/os_recovery.h"
#include "sim/faults.h"
#include "sim/usb_simulator.h"
#include "support/appenv.h"
#include "support/clock.h"
#include "support/seam.h"

namespace {

namespace fs = std::filesystem;
namespace mt = qm::maintenance;
namespace sim = qm::sim;
namespace support = qm::support;
using WallClock = std::chrono::steady_clock;

enum class Kind { Cancel, Cable, Silent };
constexpr Kind Kinds[] = {Kind::Cancel, Kind::Cable, Kind::Silent};

const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Cancel: return "cancel";
    case Kind::Cable: return "cable";
    case Kind::Silent: return "silent";
    }
    return "?";
}

std::optional<Kind> kindNamed(const std::string& name)
{
    for (const Kind k : Kinds)
        if (name == nameOf(k)) return k;
    return std::nullopt;
}

struct Options {
    int runs = 200;
    std::uint64_t seed = 1;
    std::optional<std::pair<Kind, std::uint64_t>> only;
    bool verbose = false;
};

constexpr const char* Usage =
    "recovery_interruptions [--runs N] [--seed S] [--only KIND:K] [--verbose]\n"
    "KIND: cancel (Cancel at the K-th status message of the flash programming),\n"
    "cable (cable pulled after K packets), silent (no answer after K packets).\n"
    "--only runs that one interruption once.\n";

[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr, "recovery_interruptions: %s\n%s", why.c_str(), Usage);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value after " + a);
            return argv[++i];
        };
        try {
            if (a == "--runs") o.runs = std::stoi(value());
            else if (a == "--seed") o.seed = std::stoull(value());
            else if (a == "--only") {
                const std::string v = value();
                const auto colon = v.find(':');
                const auto kind = kindNamed(v.substr(0, colon));
                if (colon == std::string::npos || !kind) usage("--only wants KIND:K, not " + v);
                o.only = {{*kind, std::stoull(v.substr(colon + 1))}};
            } else if (a == "--verbose") o.verbose = true;
            else if (a == "--help") {
                std::fputs(Usage, stdout);
                std::exit(0);
            } else usage("unknown option " + a);
        } catch (const std::logic_error&) {
            usage("bad value for " + a);
        }
    }
    if (o.runs < 1) usage("--runs must be at least 1");
    return o;
}

// A user who agrees to every question, presses Cancel when told to, and gives
// up on a calculator that will not connect, as someone at the window would.
class User final : public support::StatusSink {
public:
    explicit User(const support::Clock& clock) : StatusSink(clock) {}

    std::uint64_t flashMessages() const { return flashMessages_; }
    bool cancelled() const { return cancelled_; }
    bool gaveUp() const { return gaveUp_; }

    // For the next run; cancelAt 0: never press Cancel.
    void reset(std::uint64_t cancelAt)
    {
        cancelAt_ = cancelAt;
        programming_ = cancelled_ = gaveUp_ = false;
        flashMessages_ = 0;
        notConnected_ = 0;
    }

    int MessageDlg(std::string_view text, support::MsgKind, support::MsgButtons buttons) override
    {
        if (text.find("starts flash erasure") != std::string_view::npos) programming_ = true;
        return buttons == support::MsgButtons::YesNo ? support::mrYes : support::mrOk;
    }
    std::optional<std::string> InputBox(std::string_view, std::string_view, std::string_view initial) override
    {
        return std::string(initial);
    }

protected:
    void onLinkMessage(int, const support::LinkValue& value) override
    {
        if (programming_ && ++flashMessages_ == cancelAt_) {
            support::AbortState = 1;
            cancelled_ = true;
        }
        // A pulled cable keeps the device but refuses the connection: the
        // link asks again every second until someone presses Cancel.
        if (const auto* text = std::get_if<std::string>(&value);
            text && text->find("Receive mode not activated") != std::string::npos && ++notConnected_ == 3) {
            support::AbortState = 1;
            gaveUp_ = true;
        }
    }

private:
    std::uint64_t cancelAt_ = 0;
    bool programming_ = false;
    bool cancelled_ = false;
    bool gaveUp_ = false;
    std::uint64_t flashMessages_ = 0;
    int notConnected_ = 0;
};

struct Setup {
    fs::path folder;
    std::string imagePath;
    std::string image;
    sim::CalculatorModel original;
    std::set<int> toWrite;     // 1..write limit without the protected area
    std::set<int> protected_;  // sectors the image's backup area covers
};

struct RunOutcome {
    std::string ending;  // what the recovery returned or raised
    mt::RecoveryReport report;
    sim::CalculatorModel model;
    std::size_t packets = 0;
    bool interrupted = false;  // the fault was reached or Cancel pressed
};

std::string endingOf(const std::function<mt::RecoveryResult()>& recover)
{
    try {
        return "result " + std::to_string(recover());
    } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();
    }
}

RunOutcome recover(const Setup& setup, const sim::CalculatorModel& model, const sim::FaultSettings& faults,
                   User& user, support::ScaledClock& clock)
{
    sim::SimulatorOptions options;
    options.usbFolder = setup.folder.string();
    options.model = model;
    options.faults = faults;
    sim::UsbSimulator usb(options);
    RunOutcome out;
    support::AbortState = 0;
    out.ending = endingOf([&] {
        return mt::FXOSRecovery(setup.imagePath, mt::FlagCableUSB, qm::link::linkFactory({"", usb.devicePath()}, clock),
                                mt::RecoveryOptions{{}, &out.report}, clock);
    });
    support::AbortState = 0;
    out.model = usb.model();
    out.packets = usb.packetsReceived();
    const sim::FaultCounts counts = usb.faultCounts();
    out.interrupted = counts.cut || counts.silenced || user.cancelled();
    if (user.gaveUp()) out.ending += ", user gave up connecting";
    if (const auto failure = usb.failure()) out.ending += ", simulator failed: " + *failure;
    return out;
}

sim::Bytes sectorOf(const sim::Bytes& bytes, int sector)
{
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(sector) * mt::SectorSize;
    return sim::Bytes(at, at + mt::SectorSize);
}

// Empty when the rerun left the flash as it must be; otherwise what is wrong.
std::string verdict(const Setup& setup, const RunOutcome& rerun)
{
    const sim::CalculatorModel& m = rerun.model;
    const sim::Bytes image(setup.image.begin(), setup.image.end());
    std::string wrong;
    const auto add = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
    if (!rerun.report.flashWritten) add("rerun did not report the flash written (" + rerun.ending + ")");
    const std::set<int> reported(rerun.report.sectorsWritten.begin(), rerun.report.sectorsWritten.end());
    if (rerun.report.flashWritten && reported != setup.toWrite) add("rerun reported other sectors written");
    std::string differing;
    for (const int s : setup.toWrite)
        if (sectorOf(m.flash, s) != sectorOf(image, s)) differing += " " + std::to_string(s);
    if (!differing.empty()) add("sectors unlike the image:" + differing);
    if (m.erasesOf(0) != 0 || m.programmingsOf(0) != 0) add("boot code sector erased or programmed");
    if (sectorOf(m.flash, 0) != sectorOf(setup.original.flash, 0)) add("boot code sector changed");
    for (const int s : setup.protected_) {
        if (m.erasesOf(static_cast<std::size_t>(s)) != 0 || m.programmingsOf(static_cast<std::size_t>(s)) != 0)
            add("protected sector " + std::to_string(s) + " erased or programmed");
        if (sectorOf(m.flash, s) != sectorOf(setup.original.flash, s))
            add("protected sector " + std::to_string(s) + " changed");
    }
    return wrong;
}

// The model counts per sector index, so its lists run up to the highest sector touched.
std::size_t sectorsErased(const sim::CalculatorModel& model)
{
    return static_cast<std::size_t>(
        std::count_if(model.sectorErases.begin(), model.sectorErases.end(), [](std::uint32_t n) { return n > 0; }));
}

struct KindTally {
    int runs = 0;
    int interrupted = 0;   // the first run stopped before the flash was written
    int flashTouched = 0;  // the first run had erased a sector
    int correct = 0;
    std::vector<std::string> failures;
    double seconds = 0;
};

Setup prepare(const fs::path& folder)
{
    Setup s;
    s.folder = folder;
    mt::ImageRecipe recipe;
    recipe.osVersion = "02.02.0000";  // for the processor the virtual loader reports
    recipe.biosRow = 6;               // the boot code of the virtual calculator's flash
    recipe.size = 0x270000;           // the smallest size this boot code's recovery takes
    recipe.seed = 0x4242;
    s.image = mt::buildImage(recipe);
    s.imagePath = (folder / "image.bin").string();
    std::ofstream(s.imagePath, std::ios::binary).write(s.image.data(), static_cast<std::streamsize>(s.image.size()));

    s.original = sim::CalculatorModel::withMemories();
    s.original.deviceInfo[sim::diOsCodeVersion] = "02.04.0201";
    s.original.running = sim::Running::BootCode;

    const mt::CheckedImage checked = mt::checkImage(s.imagePath, mt::FlagCableUSB);
    if (checked.result != mt::CheckOK) {
        std::fprintf(stderr, "recovery_interruptions: the image check refuses the image: %s\n",
                     std::string(mt::CheckResultText(checked.result)).c_str());
        std::exit(2);
    }
    const auto limits = mt::flashLimitsFor(static_cast<std::int64_t>(s.image.size()),
                                           static_cast<std::uint16_t>(checked.biosType), mt::FlagCableUSB);
    if (!limits) {
        std::fprintf(stderr, "recovery_interruptions: no flash limits for the image\n");
        std::exit(2);
    }
    const auto area = mt::protectedAreaOf(checked.backupAreaOffset, checked.backupAreaBlocks);
    for (int sector = 0; sector <= mt::HighestSector; ++sector)
        if (area && area->covers(mt::sectorAddress(sector))) s.protected_.insert(sector);
    for (int sector = 1; sector <= limits->writeLimit; ++sector)
        if (!s.protected_.count(sector)) s.toWrite.insert(sector);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    char pattern[] = "/tmp/qm-interruptions-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("recovery_interruptions: mkdtemp");
        return 2;
    }
    const fs::path folder = pattern;
    support::ShutdownAppEnv();
    support::AppEnv().PSetValue("IF", (folder / "q.INI").string());
    support::AppEnv().PSetValue("PD", folder.string());

    const Setup setup = prepare(folder);
    support::ScaledClock clock{100};  // the link's waits pass a hundred times faster
    User user(clock);
    support::StatusWindowScope scope(&user);

    // A clean recovery tells how many packets and flash messages there are to interrupt.
    const auto cleanStart = WallClock::now();
    user.reset(0);
    const RunOutcome clean = recover(setup, setup.original, {}, user, clock);
    const double cleanSeconds = std::chrono::duration<double>(WallClock::now() - cleanStart).count();
    const std::uint64_t packets = clean.packets;
    const std::uint64_t flashMessages = user.flashMessages();
    if (const std::string wrong = verdict(setup, clean); !wrong.empty()) {
        std::fprintf(stderr, "recovery_interruptions: a recovery without faults fails: %s\n", wrong.c_str());
        return 1;
    }
    std::printf("recovery_interruptions: image of %zu bytes, %zu sectors to write, %zu protected; a clean "
                "recovery takes %llu packets, %llu status messages while programming, %.2f s\n",
                setup.image.size(), setup.toWrite.size(), setup.protected_.size(),
                static_cast<unsigned long long>(packets), static_cast<unsigned long long>(flashMessages),
                cleanSeconds);
    std::fflush(stdout);

    sim::Random random(o.seed);
    std::map<Kind, KindTally> tallies;
    const auto started = WallClock::now();
    const int runs = o.only ? 1 : o.runs;
    for (int run = 1; run <= runs; ++run) {
        Kind kind{};
        std::uint64_t k = 0;
        if (o.only) {
            std::tie(kind, k) = *o.only;
        } else {
            kind = Kinds[random.below(3)];
            // Cancel from the first message on; the line faults from the first
            // answer on (none at all is no interruption but a missing cable).
            k = kind == Kind::Cancel ? 1 + random.below(static_cast<std::uint32_t>(flashMessages))
                                     : 1 + random.below(static_cast<std::uint32_t>(packets - 1));
        }
        sim::FaultSettings faults;
        if (kind == Kind::Cable) faults.cutAfter = k;
        if (kind == Kind::Silent) faults.silentAfter = k;

        const auto runStart = WallClock::now();
        user.reset(kind == Kind::Cancel ? k : 0);
        const RunOutcome first = recover(setup, setup.original, faults, user, clock);
        // The user resets the calculator: it comes up in its boot code. The
        // simulator keeps the version the last OS start put in the device
        // information; the boot code reports what it reported before.
        sim::CalculatorModel reset = first.model;
        reset.running = sim::Running::BootCode;
        reset.deviceInfo[sim::diOsCodeVersion] = setup.original.deviceInfo[sim::diOsCodeVersion];
        user.reset(0);
        const RunOutcome rerun = recover(setup, reset, {}, user, clock);
        const double seconds = std::chrono::duration<double>(WallClock::now() - runStart).count();

        KindTally& t = tallies[kind];
        ++t.runs;
        t.seconds += seconds;
        if (first.interrupted && !first.report.flashWritten) ++t.interrupted;
        if (sectorsErased(first.model) > 0) ++t.flashTouched;
        const std::string wrong = verdict(setup, rerun);
        const std::string reproduce = std::string("--only ") + nameOf(kind) + ":" + std::to_string(k);
        if (wrong.empty()) {
            ++t.correct;
        } else {
            t.failures.push_back(reproduce + "  first run: " + first.ending + "; " + wrong);
        }
        if (o.verbose || !wrong.empty())
            std::printf("run %4d  %-6s k=%-6llu %-5s %5.2f s  first: %s, %zu sectors erased%s%s\n", run, nameOf(kind),
                        static_cast<unsigned long long>(k), wrong.empty() ? "ok" : "FAIL", seconds,
                        first.ending.c_str(), sectorsErased(first.model),
                        wrong.empty() ? "" : "\n          ", wrong.c_str());
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(WallClock::now() - started).count();

    std::printf("\n%-8s %6s %12s %14s %14s %9s %10s\n", "kind", "runs", "interrupted", "flash touched",
                "rerun correct", "failures", "s a run");
    int failures = 0;
    for (const Kind kind : Kinds) {
        const KindTally& t = tallies[kind];
        failures += static_cast<int>(t.failures.size());
        std::printf("%-8s %6d %12d %14d %14d %9zu %10.2f\n", nameOf(kind), t.runs, t.interrupted, t.flashTouched,
                    t.correct, t.failures.size(), t.runs ? t.seconds / t.runs : 0.0);
    }
    for (const Kind kind : Kinds)
        for (const std::string& f : tallies[kind].failures)
            std::printf("failure (seed %llu): %s\n", static_cast<unsigned long long>(o.seed), f.c_str());
    std::printf("interrupted: the first run stopped before the flash was written; flash touched: it had erased "
                "a sector\nwall time %.1f s for %d runs\n",
                seconds, runs);
    support::ShutdownAppEnv();
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
