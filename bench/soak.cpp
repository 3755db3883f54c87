// Many backups from the virtual calculator over an unreliable line, each run
// as a user runs it (quillmark-cli with --sim and --sim-faults), each result
// checked against the memory the calculator served. Prints what came of them:
// successes, clean failures (nothing wrong was left as FILE), wrong files the
// image check reported (exit 3), silent corruptions (any other FILE that
// differs from the memory, or exit 0 without one), crashes and hangs.
//
//   soak [--runs N] [--cable usb|serial] [--memory flash|ram] [--rate R]
//        [--drop-share D] [--delay-share L] [--events P] [--verify] [--jobs J]
//        [--seed S] [--cli PATH] [--hang-seconds T] [--verbose]
//
// R is the probability that a byte the calculator sends is damaged: flipped,
// or with the shares D and L (0.005 each) dropped or delayed by 10 ms; P
// (0.05) the probability that a run also gets one line event: the calculator
// falls silent, the cable is pulled, or one byte comes 1.5 seconds late.
// Runs wait more than they compute, so several at a time (--jobs) pay.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "maintenance/image_builder.h"
#include "sim/faults.h"
#include "sim/memories.h"
#include "support/flash_sizes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 20;
    bool serial = false;
    bool flash = true;
    double rate = 1.0 / 5000;
    double events = 0.05;
    // Of the damaged bytes, these shares are dropped or delayed instead of
    // flipped. A dropped byte costs a second's wait for the rest of its packet.
    double dropShare = 0.005;
    double delayShare = 0.005;
    bool verify = false;
    int jobs = 1;
    std::uint64_t seed = 1;
    std::string cli = QM_CLI_PATH;
    bool verbose = false;
    int hangSeconds = 900;
};

constexpr const char* Usage =
    "soak [--runs N] [--cable usb|serial] [--memory flash|ram] [--rate R]\n"
    "     [--drop-share D] [--delay-share L] [--events P] [--verify] [--jobs J]\n"
    "     [--seed S] [--cli PATH] [--hang-seconds T] [--verbose]\n"
    "R: chance that a byte the calculator sends is damaged (flipped, or with the\n"
    "shares D and L dropped or delayed); P: chance of one line event a run\n"
    "(silence, pulled cable, a byte 1.5 s late).\n";

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "soak: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--runs") o.runs = std::stoi(value());
        else if (a == "--cable") o.serial = value() == "serial";
        else if (a == "--memory") o.flash = value() != "ram";
        else if (a == "--rate") o.rate = std::stod(value());
        else if (a == "--events") o.events = std::stod(value());
        else if (a == "--drop-share") o.dropShare = std::stod(value());
        else if (a == "--delay-share") o.delayShare = std::stod(value());
        else if (a == "--verify") o.verify = true;
        else if (a == "--jobs") o.jobs = std::max(1, std::stoi(value()));
        else if (a == "--seed") o.seed = std::stoull(value());
        else if (a == "--cli") o.cli = value();
        else if (a == "--hang-seconds") o.hangSeconds = std::stoi(value());
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        else usage(("unknown option " + a).c_str());
    }
    return o;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run's line faults: byte faults at the rate, and now and then one event.
std::string faultList(const Options& o, qm::sim::Random& random, std::uint64_t packets)
{
    char text[256];
    const double flip = o.rate * (1 - o.dropShare - o.delayShare);
    std::snprintf(text, sizeof text, "flip=%.9f,drop=%.9f,delay=%.9f:10,seed=%llu", flip, o.rate * o.dropShare,
                  o.rate * o.delayShare, static_cast<unsigned long long>(random.next()));
    std::string list = text;
    if (random.chance(o.events)) {
        const std::uint64_t at = 1 + random.below(static_cast<std::uint32_t>(packets));
        switch (random.below(3)) {
        case 0: list += ",silent-after=" + std::to_string(at); break;
        case 1: list += ",cut-after=" + std::to_string(at); break;
        default: list += ",delay@" + std::to_string(at * 280) + ":1500"; break;
        }
    }
    return list;
}

struct Run {
    int number = 0;
    fs::path folder;
    std::string faults;
    pid_t pid = -1;
    Clock::time_point started;
};

struct Tally {
    int runs = 0;
    std::uint64_t faults = 0;
    int successes = 0;
    int cleanFailures = 0;
    int silentCorruptions = 0;
    int caughtByCheck = 0;
    int crashes = 0;
    int hangs = 0;
    std::map<int, int> exitCodes;
};

// "virtual calculator: 12 bytes flipped, 0 changed, 3 dropped, 4 delayed, went silent"
std::uint64_t faultsReported(const std::string& errors)
{
    const auto at = errors.rfind("virtual calculator: ");
    if (at == std::string::npos) return 0;
    unsigned long long flipped = 0, changed = 0, dropped = 0, delayed = 0;
    std::sscanf(errors.c_str() + at, "virtual calculator: %llu bytes flipped, %llu changed, %llu dropped, %llu delayed",
                &flipped, &changed, &dropped, &delayed);
    const auto lineEnd = errors.find('\n', at);
    const std::string line = errors.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
    return flipped + changed + dropped + delayed + (line.find("went silent") != std::string::npos)
           + (line.find("cable pulled") != std::string::npos);
}

pid_t start(const Options& o, const Run& run, const fs::path& image)
{
    std::vector<std::string> args = {o.cli, "--yes", o.flash ? "backup-flash" : "backup-ram", (run.folder / "backup").string(),
                                     "--sim=" + image.string(), std::string("--cable=") + (o.serial ? "serial" : "usb"),
                                     "--sim-faults=" + run.faults};
    if (o.verify) args.push_back("--verify");
    // A configuration of its own, so that the runs share nothing.
    args.push_back("IF=" + (run.folder / "soak.INI").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (run.folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (run.folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, o.cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "soak: cannot start %s: %s\n", o.cli.c_str(), std::strerror(rc));
        std::exit(2);
    }
    return pid;
}

void judge(const Options& o, const Run& run, int status, bool hung, const std::string& memory, Tally& tally)
{
    const std::string errors = readAll(run.folder / "err.txt");
    tally.faults += faultsReported(errors);
    const fs::path backup = run.folder / "backup";
    const bool exists = fs::exists(backup);
    const bool right = exists && readAll(backup) == memory;
    std::string verdict;
    if (hung) {
        ++tally.hangs;
        verdict = "HANG";
    } else if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) > 3) {
        ++tally.crashes;
        verdict = "CRASH";
    } else {
        const int code = WEXITSTATUS(status);
        ++tally.exitCodes[code];
        if (exists && !right && code == 3) {
            ++tally.caughtByCheck;  // a wrong FILE, but the image check said so
            verdict = "wrong file, check failed";
        } else if (exists && !right) {
            ++tally.silentCorruptions;
            verdict = "SILENT CORRUPTION";
        } else if (code == 0 && right) {
            ++tally.successes;
            verdict = "ok";
        } else if (code == 0) {
            ++tally.silentCorruptions;  // success claimed without the file
            verdict = "SILENT CORRUPTION (no file)";
        } else {
            ++tally.cleanFailures;
            verdict = "clean failure";
        }
    }
    ++tally.runs;
    const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
    const bool worthALine = verdict != "ok" && verdict != "clean failure";
    const bool keep = worthALine && verdict != "wrong file, check failed";
    if (o.verbose || worthALine)
        std::printf("run %4d  %-28s exit %-4d %6.1f s  faults %s\n", run.number, verdict.c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), seconds, run.faults.c_str());
    std::fflush(stdout);
    if (!keep) fs::remove_all(run.folder);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    const fs::path root = fs::temp_directory_path() / ("quillmark-soak-" + std::to_string(::getpid()));
    fs::create_directories(root);

    // The memory served: a generated image as flash (the RAM is the simulator's own).
    qm::maintenance::ImageRecipe recipe;
    recipe.size = qm::support::FlashSizeWithoutStorage;
    recipe.seed = o.seed;
    const std::string flash = qm::maintenance::buildImage(recipe);
    const fs::path image = root / "served.fls";
    std::ofstream(image, std::ios::binary).write(flash.data(), static_cast<std::streamsize>(flash.size()));
    const qm::sim::Bytes ram = qm::sim::generatedRam();
    const std::string memory = o.flash ? flash.substr(0, qm::support::FlashSizeWithoutStorage) : std::string(ram.begin(), ram.end());
    const std::uint64_t packets = memory.size() / 256 + 8;

    std::printf("soak: %d %s %s backups%s, byte-fault rate %.6g (1 in %.0f; %.1f%% dropped, %.1f%% delayed), "
                "event chance %.2f, %d at a time\n",
                o.runs, o.serial ? "serial" : "USB", o.flash ? "flash" : "RAM", o.verify ? " with --verify" : "", o.rate,
                o.rate > 0 ? 1 / o.rate : 0.0, o.dropShare * 100, o.delayShare * 100, o.events, o.jobs);
    std::fflush(stdout);

    qm::sim::Random random(o.seed);
    Tally tally;
    std::map<pid_t, Run> running;
    const auto started = Clock::now();
    int next = 1;
    while (next <= o.runs || !running.empty()) {
        while (next <= o.runs && static_cast<int>(running.size()) < o.jobs) {
            Run run;
            run.number = next++;
            run.folder = root / ("run-" + std::to_string(run.number));
            fs::create_directories(run.folder);
            run.faults = faultList(o, random, packets);
            run.started = Clock::now();
            run.pid = start(o, run, image);
            running.emplace(run.pid, run);
        }
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            const auto it = running.find(done);
            if (it == running.end()) continue;
            judge(o, it->second, status, false, memory, tally);
            running.erase(it);
            continue;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (Clock::now() - it->second.started > std::chrono::seconds(o.hangSeconds)) {
                ::kill(it->first, SIGKILL);
                ::waitpid(it->first, &status, 0);
                judge(o, it->second, status, true, memory, tally);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        ::usleep(20000);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("\n%-22s %d\n", "runs", tally.runs);
    std::printf("%-22s %llu\n", "faults injected", static_cast<unsigned long long>(tally.faults));
    std::printf("%-22s %d\n", "successes", tally.successes);
    std::printf("%-22s %d\n", "clean failures", tally.cleanFailures);
    std::printf("%-22s %d\n", "wrong file, check said", tally.caughtByCheck);
    std::printf("%-22s %d\n", "silent corruptions", tally.silentCorruptions);
    std::printf("%-22s %d\n", "crashes", tally.crashes);
    std::printf("%-22s %d\n", "hangs", tally.hangs);
    std::printf("%-22s", "exit codes");
    for (const auto& [code, count] : tally.exitCodes) std::printf(" %d:%d", code, count);
    std::printf("\n%-22s %.1f s (%.2f s a run)\n", "time", seconds, tally.runs ? seconds / tally.runs : 0.0);
    if (tally.silentCorruptions + tally.crashes + tally.hangs == 0) fs::remove_all(root);
    else std::printf("kept for inspection: %s\n", root.c_str());
    return tally.silentCorruptions + tally.crashes + tally.hangs == 0 ? 0 : 1;
}
