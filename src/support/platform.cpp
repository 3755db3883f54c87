/*
 * Answers questions about the running process and the Linux host from the environment, /proc,
 * uname, sysinfo and the password database. Each function falls back to a usable value instead of
 * failing. A missing /proc/self/exe link gives the program's base name, and a missing home gives
 * "/". A missing runtime folder gives "/tmp" and an unreadable current folder gives ".". A failed
 * uname gives kernel numbers of zero, and a failed sysinfo makes bootTime the current time.
 */
#include "support/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/clock.h"

namespace qm::support {
namespace {

std::string envOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void kernelVersion(int& major, int& minor)
{
    major = minor = 0;
    utsname u{};
    if (uname(&u) != 0) return;
    char* end = nullptr;
    // The release string starts with the major number, e.g. "6.1.0-x" gives major 6 and, after the
    // dot, minor 1.
    major = static_cast<int>(std::strtol(u.release, &end, 10));
    if (end && *end == '.') minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
}

}  // namespace

std::string executablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(ProgramFileName) : p.string();
}

std::string homeFolder()
{
    std::string home = envOrEmpty("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string runtimeFolder()
{
    const std::string runtime = envOrEmpty("XDG_RUNTIME_DIR");
    return runtime.empty() ? "/tmp" : runtime;
}

std::string perUserFolder()
{
    std::string base = envOrEmpty("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored; trailing slashes are trimmed but a lone "/" is kept,
    // giving "//quillmark".
    if (base.empty() || base.front() != '/') base = homeFolder() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + std::string(ProgramFileName);
}

std::string currentFolder()
{
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string(".") : p.string();
}

std::string osText()
{
    int major, minor;
    kernelVersion(major, minor);
    return "Linux " + std::to_string(major) + "." + std::to_string(minor);
}

int osMajorVersion()
{
    int major, minor;
    kernelVersion(major, minor);
    return major;
}

std::string hostName()
{
    char buf[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the name is truncated.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

TDateTime bootTime()
{
    struct sysinfo si {};
    const TDateTime now = systemClock().now();
    if (sysinfo(&si) != 0) return now;
    // The division by 86400 turns uptime seconds into days before they are subtracted from now.
    return now - static_cast<double>(si.uptime) / 86400.0;
}

bool ensureFolder(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Success is judged by the folder existing afterwards, so a folder that was already there
    // counts as made.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace qm::support
