/*
 * Keeps the process-wide table of NAME=VALUE text lines, together with a list of allowed names
 * that records which of them may not read as blank. Start-up fills the table in a fixed order: PD
 * and CD first, then the version fields, then parameter-file lines and arguments, then the
 * configuration file's AppEnv section, and last the defaults. Values from the parameter file, the
 * arguments and the AppEnv section are protected through PL, and PSetValue skips protected names.
 * The table lives in a function-local unique_ptr that AppEnv creates on first use, and ReadSetting
 * falls back to the registry key built from IN.
 */
#include "support/appenv.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/ansi.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "support/file_utils.h"
#include "support/files.h"
#include "support/free_and_nil.h"
#include "support/ini_file.h"
#include "support/numbers.h"
#include "support/platform.h"
#include "support/registry.h"
#include "support/text.h"

namespace qm::support {
namespace {

// PL holds the protected names joined by commas.
constexpr std::string_view PlSeparator = ",";
// ERROR gathers its notes one per CRLF-separated entry.
constexpr std::string_view ErrorSeparator = "\r\n";

}  // namespace

const std::vector<std::string_view>& programVariableNames()
{
    static const std::vector<std::string_view> names = {
        "IF", "PN", "FV", "IN", "FA", "OS", "OS_MJV", "UD", "UI", "PD", "CD", "PL", "ERROR",
        "LBT", "NLS_NC", "DRVHS", "DRVPRV", "DRVSH", "DD", "SDN", "FN", "FS", "CN", "STUID",
        "SBDIR", "SDIR"};
    return names;
}

const std::vector<std::string_view>& siteVariableNames()
{
    static const std::vector<std::string_view> names = {
        // database
        "DB_DRIVER", "DB_HOST", "DB_PORT", "DB_NAME", "DB_USER", "DB_SCHEMA", "DB_TIMEOUT",
        "DB_DSN", "DB_ROLE", "DB_CHARSET",
        // network
        "NET_DOMAIN", "NET_PROXY", "NET_PROXYPORT", "NET_GATEWAY", "NET_DNS", "NET_TIMEOUT",
        "NET_SHARE", "NET_PRINTER", "NET_MAILHOST", "NET_MAILFROM",
        // user
        "USR_NAME", "USR_FULLNAME", "USR_DEPT", "USR_PHONE", "USR_EMAIL", "USR_LANG",
        "USR_ROLE", "USR_HOME", "USR_TEMP", "USR_INITIALS",
        // display
        "DSP_WIDTH", "DSP_HEIGHT", "DSP_DPI", "DSP_THEME", "DSP_COLORS", "DSP_FONT",
        "DSP_FONTSIZE", "DSP_SCALE", "DSP_MONITOR", "DSP_LANG",
        // site
        "SITE_ID", "SITE_NAME", "SITE_COUNTRY", "SITE_TZ", "SITE_LOGDIR", "SITE_TEMPDIR",
        "SITE_ARCHIVE", "SITE_BACKUPDIR", "SITE_ADMIN", "SITE_MODE"};
    return names;
}

const std::vector<std::string_view>& notEmptySiteVariableNames()
{
    static const std::vector<std::string_view> names = {"DB_DRIVER", "NET_DOMAIN", "SITE_ID"};
    return names;
}

TAppEnv::TAppEnv()
{
    // Program names are optional; a site name is notEmpty only when it is in the short list, so
    // PGetValue throws for a blank DB_DRIVER, NET_DOMAIN or SITE_ID.
    for (auto name : programVariableNames()) RegisterID(name, false);
    const auto& notEmpty = notEmptySiteVariableNames();
    for (auto name : siteVariableNames())
        RegisterID(name, std::find(notEmpty.begin(), notEmpty.end(), name) != notEmpty.end());
}

void TAppEnv::RegisterID(std::string_view name, bool notEmpty)
{
    // The lookup ignores case, so registering "pd" after "PD" throws.
    if (findRegistered(name))
        throw SupportError("BASE_00.TAppEnv.RegisterID: " + std::string(name) + " already registered!");
    registered_.push_back({std::string(name), notEmpty});
}

bool TAppEnv::IsRegistered(std::string_view name) const { return findRegistered(name) != nullptr; }

// A linear, case-insensitive scan; the returned pointer points into registered_ and is invalidated
// by a later RegisterID that makes the vector grow.
const TAppEnv::Registered* TAppEnv::findRegistered(std::string_view name) const
{
    for (const auto& r : registered_)
        if (sameTextIgnoringCase(r.name, name)) return &r;
    return nullptr;
}

std::vector<std::string>::iterator TAppEnv::findLine(std::string_view name)
{
    // Only the part before '=' of each line is compared, ignoring case, and the first match wins.
    return std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return sameTextIgnoringCase(NameOfPair(line), name);
    });
}

std::vector<std::string>::const_iterator TAppEnv::findLine(std::string_view name) const
{
    return std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return sameTextIgnoringCase(NameOfPair(line), name);
    });
}

std::string TAppEnv::PGetValue(std::string_view name) const
{
    const auto it = findLine(name);
    // An absent line reads as empty, and the blank check applies to it as well, so an unset
    // notEmpty name throws just as a blank one does.
    std::string value = it == lines_.end() ? std::string() : ValueOfPair(*it);
    const Registered* r = findRegistered(name);
    if (r && r->notEmpty && IsBlank(value))
        throw SupportError("BASE_00.TAppEnv.PGetValue: " + std::string(name) + ":empty not allowed!");
    return value;
}

void TAppEnv::storeRaw(std::string_view name, std::string_view value)
{
    auto it = findLine(name);
    // An empty value removes the line instead of storing "NAME=", so setting the name again
    // appends it at the end of Lines().
    if (value.empty()) {
        if (it != lines_.end()) lines_.erase(it);
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    // An existing line keeps its place but takes the spelling of the name as now given.
    if (it != lines_.end())
        *it = std::move(line);
    else
        lines_.push_back(std::move(line));
}

void TAppEnv::PSetValue(std::string_view name, std::string_view value)
{
    if (!findRegistered(name))
        throw SupportError("BASE_00.TAppEnv.PSetValue: " + std::string(name) + " not registered!");
    // Protected names are silently left unchanged, which is how start-up values survive
    // setDefaults.
    if (isProtected(name)) return;
    // The placeholders expand to the stored PD and CD, e.g. "@PROGRAMDIR@/logs" with PD "/opt/qm"
    // becomes "/opt/qm/logs"; while PD is still unset, the placeholder becomes empty.
    std::string v = ReplaceText(value, "@PROGRAMDIR@", PGetValue("PD"), false);
    v = ReplaceText(v, "@CURRENTDIR@", PGetValue("CD"), false);
    storeRaw(name, v);
}

int TAppEnv::GetInteger(std::string_view name) const
{
    // Both a blank name and a value that is not a decimal integer give -1.
    if (IsBlank(name)) return -1;
    int v;
    return tryDecimalToInt(PGetValue(name), v) ? v : -1;
}

// Writes through storeRaw, so neither registration nor PL protection is checked.
void TAppEnv::SetInteger(std::string_view name, int number) { storeRaw(name, std::to_string(number)); }

void TAppEnv::protect(std::string_view name)
{
    const auto it = findLine("PL");
    const std::string pl = it == lines_.end() ? std::string() : ValueOfPair(*it);
    // PL is written directly: a PL given at start-up protects itself too.
    storeRaw("PL", AddToList(pl, name, PlSeparator));
}

bool TAppEnv::isProtected(std::string_view name) const
{
    const auto it = findLine("PL");
    // Without a PL line, nothing is protected.
    return it != lines_.end() && ListContains(ValueOfPair(*it), name, PlSeparator);
}

std::vector<std::pair<std::string, std::string>> TAppEnv::sortedVariables() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : lines_) out.emplace_back(NameOfPair(line), ValueOfPair(line));
    // Sorts by the upper-cased name; stable_sort keeps ties in their Lines() order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return ansiUpperCase(a.first) < ansiUpperCase(b.first);
    });
    return out;
}

// PreLoadAppEnv reads only this struct, so any other StartupInputs can be passed in its place.
StartupInputs StartupInputs::fromMachine(std::vector<std::string> arguments)
{
    StartupInputs in;
    in.arguments = std::move(arguments);
    in.programPath = executablePath();
    in.programFolder = perUserFolder();
    in.currentFolder = qm::support::currentFolder();
    in.homeFolder = qm::support::homeFolder();
    return in;
}

namespace {

// A lone "/" is kept so the root stays a path; "a//" becomes "a".
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// None when the file cannot be read; a FIFO or device counts as such a file
// rather than holding up the start.
std::vector<std::string> readLines(const std::string& path)
{
    // Splits on LF and drops one trailing CR per line; a final line without LF is kept, and a file
    // ending in LF yields no empty last line.
    std::vector<std::string> lines;
    std::string bytes;
    if (readWholeFile(path, bytes) != 0) return lines;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

// The parameter file is used once: a found .TXT is renamed to .OLD and read
// under that name. A new .TXT replaces an older .OLD, so that the newest
// parameters are the ones read.
std::vector<std::string> parameterFileLines(const TAppEnv& env, const StartupInputs& in)
{
    // A path named by the setting IN + "_PARAMETER" is read in place and never renamed; for IN
    // "QM" the setting is QM_PARAMETER, otherwise the file looked for is the home folder's
    // QM_PARAMETER.TXT.
    const std::string in_name = env.PGetValue("IN");
    const std::string named = ReadSetting(in_name + "_PARAMETER");
    if (!IsBlank(named)) return readLines(named);
    const std::string base = withoutTrailingSlash(in.homeFolder) + "/" + in_name + "_PARAMETER";
    const std::string txt = base + ".TXT";
    std::error_code ec;
    // Without a .TXT there are no parameters, even when an .OLD is left over from before.
    if (!std::filesystem::is_regular_file(txt, ec)) return {};
    const std::string old = base + ".OLD";
    std::filesystem::rename(txt, old, ec);
    // A folder we cannot rename in still gets the parameters applied.
    return readLines(ec ? txt : old);
}

void setProtected(TAppEnv& env, const std::string& name, std::string value)
{
    // UD ends in a slash: "/data" and "/data/" both become "/data/".
    if (sameTextIgnoringCase(name, "UD")) {
        value += "/";
        value = ReplaceText(value, "//", "/", false);
    }
    // PSetValue runs before protect, because a name already in PL would be skipped; an
    // unregistered name throws SupportError out of PreLoadAppEnv.
    env.PSetValue(name, value);
    env.protect(name);
}

void applyStartParameter(TAppEnv& env, const std::string& item)
{
    const std::string name = NameOfPair(item);
    const std::string value = ValueOfPair(item);
    // Items with a blank value, and items whose name starts with '/', are ignored.
    if (IsBlank(value) || (!name.empty() && name.front() == '/')) return;
    setProtected(env, name, value);
}

// The per-user data folder; APPDATA may still name another one.
std::string userDataFolder(const StartupInputs& in)
{
    std::string appData = ReadSetting("APPDATA");
    if (IsBlank(appData)) appData = in.programFolder;
    return appData + "/";
}

void setDefaults(TAppEnv& env, const StartupInputs& in)
{
    // Each default is skipped for a protected name. Where one default reads another (SBDIR and
    // SDIR from PD and CD, UI from UD, STUID from CN), the source is read back after being set, so
    // a protected value is the one used.
    env.PSetValue("NLS_NC", ".,");  // our number formatting always writes a decimal point
    env.PSetValue("LBT", dateTimeToStr(bootTime()));
    // One file-system root on Linux stands for every drive letter.
    for (auto drive : {"DRVHS", "DRVPRV", "DRVSH", "DD", "SDN"}) env.PSetValue(drive, "/");
    env.PSetValue("SBDIR", env.PGetValue("PD"));
    env.PSetValue("SDIR", env.PGetValue("CD"));
    env.PSetValue("IF", withoutTrailingSlash(in.programFolder) + "/"
                            + ProgramBaseName(ProgramFileName) + ".INI");
    env.PSetValue("FN", "Arial");
    env.PSetValue("FS", "10");
    std::string ud = userDataFolder(in);
    // Collapses the doubled slash left when APPDATA already ends in "/".
    ud = ReplaceText(ud, "//", "/", false);
    env.PSetValue("UD", ud);
    env.PSetValue("UI", env.PGetValue("UD") + "USER.INI");
    std::string cn = ReadSetting("COMPUTERNAME");
    if (IsBlank(cn)) cn = hostName();
    env.PSetValue("CN", cn);
    env.PSetValue("STUID", env.PGetValue("CN"));
    env.PSetValue("OS", osText());
    env.PSetValue("OS_MJV", std::to_string(osMajorVersion()));
}

// Function-local static, so the pointer exists from the first call on and starts empty.
std::unique_ptr<TAppEnv>& processEnv()
{
    static std::unique_ptr<TAppEnv> env;
    return env;
}

}  // namespace

void PreLoadAppEnv(TAppEnv& env, const StartupInputs& in, bool existedBefore)
{
    // PD and CD come first because every later PSetValue expands @PROGRAMDIR@ and @CURRENTDIR@
    // from them; on a second run over the same table, names protected by the first run keep their
    // old values.
    env.PSetValue("PD", withoutTrailingSlash(in.programFolder));
    env.PSetValue("CD", withoutTrailingSlash(in.currentFolder));
    if (existedBefore)
        env.PSetValue("ERROR", AddToList(env.PGetValue("ERROR"), "BASE_00.PreLoadAppEnv", ErrorSeparator));

    std::string fv(FileVersion);
    // A nonzero VersionFileFlags appends one extra byte to FV.
    if (VersionFileFlags != 0) fv += "\xDF";
    env.PSetValue("FV", fv);
    env.PSetValue("PN", ProductName);
    env.PSetValue("IN", IsBlank(InternalName) ? ProgramBaseName(in.programPath) : std::string(InternalName));
    // FA is set only when the program file's time is nonzero, and is written day-first.
    if (const TDateTime fa = FileDateTime(in.programPath); fa != 0)
        env.PSetValue("FA", formatDateTime("dd.mm.yyyy hh:nn:ss", fa));

    // Parameter-file items come first and arguments after; since each item protects its name, the
    // first one wins. With "FN=Courier" in the file and "FN=Tahoma" as an argument, FN stays
    // Courier, and neither the AppEnv section nor the defaults can change it.
    std::vector<std::string> items = parameterFileLines(env, in);
    items.insert(items.end(), in.arguments.begin(), in.arguments.end());
    for (const auto& item : items) applyStartParameter(env, item);

    // At this point IF is set only if a parameter-file line or an argument gave it; the default IF
    // is written later by setDefaults, so without a given IF the AppEnv section is not read.
    if (const std::string iniPath = env.PGetValue("IF"); !IsBlank(iniPath)) {
        for (const auto& [name, value] : IniFile(iniPath).ReadSectionValues("AppEnv"))
            if (!IsBlank(value)) setProtected(env, name, value);
    }
    setDefaults(env, in);
}

TAppEnv& AppEnv()
{
    auto& env = processEnv();
    // The constructor only registers names; all values stay empty until StartAppEnv.
    if (!env) env = std::make_unique<TAppEnv>();
    return *env;
}

bool AppEnvExists() { return processEnv() != nullptr; }

void StartAppEnv(const StartupInputs& inputs)
{
    // Checked before AppEnv() because that call creates the table.
    const bool existed = AppEnvExists();
    PreLoadAppEnv(AppEnv(), inputs, existed);
}

void ShutdownAppEnv() { FreeAndNil3(processEnv()); }

std::string ReadSetting(std::string_view name)
{
    const std::string key(name);
    // A set but blank environment variable falls through to the registry.
    if (const char* v = std::getenv(key.c_str()); v && !IsBlank(v)) return v;
    // IN is taken from the table only when it already exists, so ReadSetting never creates it;
    // otherwise the compiled InternalName names the key, e.g. IN "QM" reads under "SoftWare\QM".
    std::string in = AppEnvExists() ? AppEnv().PGetValue("IN") : std::string();
    if (IsBlank(in)) in = InternalName;
    return readRegistryValue("SoftWare\\" + in, name);
}

}  // namespace qm::support
