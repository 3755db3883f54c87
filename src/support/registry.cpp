/*
 * Looks up a value in the INI-style key file, reading and parsing the whole file on every call.
 * Section names and the wanted key both go through normalisedKey. That lets "SoftWare/quillmark/"
 * match [SoftWare\quillmark] regardless of case, and the first matching section wins.
 */
#include "support/registry.h"

#include <cstdlib>

#include "support/ansi.h"
#include "support/files.h"
#include "support/ini_file.h"

namespace qm::support {
namespace {

std::string normalisedKey(std::string_view key)
{
    std::string out(trimBlanks(key));
    for (char& c : out)
        if (c == '/') c = '\\';
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

std::string registryFilePath()
{
    const char* p = std::getenv("QUILLMARK_REGISTRY");
    return p && *p ? std::string(p) : std::string("/etc/quillmark/registry.ini");
}

std::string readRegistryValue(std::string_view keyPath, std::string_view valueName)
{
    // A FIFO or device named by $QUILLMARK_REGISTRY counts as no file at all.
    std::string bytes;
    if (readWholeFile(registryFilePath(), bytes) != 0) return {};
    const IniDocument doc = IniDocument::parse(bytes);
    const std::string wanted = normalisedKey(keyPath);
    for (const std::string& section : doc.sectionNames()) {
        if (sameTextIgnoringCase(normalisedKey(section), wanted))
            return doc.value(section, valueName).value_or(std::string());
    }
    return {};
}

}  // namespace qm::support
