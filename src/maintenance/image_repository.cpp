/*
 * Keeps a folder's image index up to date for one image. SaveImageInfo loads the index once,
 * erases the sections whose files are gone, parses the new ImageInfo into key/value pairs and
 * looks for a section with the same content: either the exact same text, or every key but CALCID
 * equal. The image's section then receives the full ImageInfo, or a CLONE key naming the matching
 * section (plus its own CALCID). It stays as it is when it matched itself. The index is saved only
 * if its serialized text changed; both sorted listings are then rebuilt, and on request the folder
 * is scanned for .G1S and .FLS files the index lacks.
 */
#include "maintenance/image_repository.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/ansi.h"
#include "support/file_utils.h"
#include "support/ini_file.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

// Texts and numbers for the status window; nothing is sent without one.
void notify(int code, std::string_view text) { support::LinkMessage(code, text); }

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// True only for an existing entry that is not a directory; a failing stat counts as absent.
bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The ImageInfo lines as key and value, in order.
KeyValues parseImageInfo(std::string_view info)
{
    KeyValues lines;
    for (std::size_t pos = 0; pos < info.size();) {
        // Each line runs to the next CR LF or to the end of the text. A line without '=' keeps its
        // whole text as key with an empty value, e.g. "A=1\r\nB" gives (A,1) and (B,"").
        std::size_t end = info.find("\r\n", pos);
        if (end == std::string_view::npos) end = info.size();
        const std::string_view line = info.substr(pos, end - pos);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) lines.emplace_back(std::string(line), std::string());
        else lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        // Skips the CR LF; after the last line pos reaches or passes the size and the loop ends,
        // so a trailing CR LF adds no empty pair.
        pos = end + 2;
    }
    return lines;
}

// The first pair whose key equals key regardless of letter case, or null; the pointer is valid
// only while lines stays unchanged.
const std::string* valueOf(const KeyValues& lines, std::string_view key)
{
    for (const auto& [k, v] : lines)
        if (support::sameTextIgnoringCase(k, key)) return &v;
    return nullptr;
}

// Rebuilds the ImageInfo text format, each pair ended by CR LF, so a whole section can be compared
// with the new ImageInfo as one string.
std::string joinedText(const KeyValues& lines)
{
    std::string text;
    for (const auto& [k, v] : lines) text += k + "=" + v + "\r\n";
    return text;
}

// Every key of the section has its value in the new ImageInfo, the
// calculator ID aside. A section with nothing but an ID (or nothing at all)
// says nothing about the content and matches no image.
bool matchesExceptId(const KeyValues& section, const KeyValues& info)
{
    // A section with more pairs than the new ImageInfo is rejected before any key is looked up.
    if (section.size() > info.size()) return false;
    bool compared = false;
    for (const auto& [key, value] : section) {
        if (support::sameTextIgnoringCase(key, "CALCID")) continue;
        const std::string* other = valueOf(info, key);
        if (!other || *other != value) return false;
        compared = true;
    }
    return compared;
}

// A section found for the image; exceptId is set when only the keys other than CALCID agreed, so
// the clone must carry its own calculator ID.
struct Match {
    std::string name;
    bool exceptId;
};

std::optional<Match> findMatch(const support::IniDocument& index, std::string_view imageInfo, const KeyValues& info)
{
    // Sections are tried in index order and the first hit wins; the image's own section is among
    // them, and within each section the exact text match is tried before the looser one.
    for (const std::string& section : index.sectionNames()) {
        const KeyValues values = index.sectionValues(section);
        if (joinedText(values) == imageInfo) return Match{section, false};
        if (matchesExceptId(values, info)) return Match{section, true};
    }
    return std::nullopt;
}

void dropVanishedImages(support::IniDocument& index, const std::string& folder)
{
    // Repeats whole passes until one erases nothing; section names are file names relative to
    // folder.
    for (bool erased = true; erased;) {
        erased = false;
        for (const std::string& section : index.sectionNames())
            if (!fileExists(folder + section)) erased = index.eraseSection(section) || erased;
    }
}

struct Section {
    std::string name;
    KeyValues values;
};

// Empty text for a missing key, so an entry without a date sorts the way a clone does.
std::string sectionValue(const Section& section, std::string_view key)
{
    const std::string* v = valueOf(section.values, key);
    return v ? *v : std::string();
}

// Rewrites one listing as a whole. The sort key is OSDATE;BIOSDATE;name (or
// BIOSDATE;OSDATE;name), compared without regard to letter case, with the
// separator before every other character, so that clones, whose dates are
// empty, come first. Comparing the three fields in turn does exactly that,
// and keeps a ";" inside a damaged date from naming another section.
void writeListing(const std::string& folder, std::string_view listingName, const std::vector<Section>& sections,
                  bool osDateFirst)
{
    // Entry points into sections, which must outlive the sort and the writing below.
    struct Entry {
        std::array<std::string, 3> key;
        const Section* section;
    };
    std::vector<Entry> entries;
    entries.reserve(sections.size());
    for (const Section& s : sections) {
        std::string osDate = support::asciiUpperCase(sectionValue(s, "OSDATE"));
        std::string biosDate = support::asciiUpperCase(sectionValue(s, "BIOSDATE"));
        // For the BIOS listing the first two fields swap, giving BIOSDATE;OSDATE;name.
        if (!osDateFirst) std::swap(osDate, biosDate);
        entries.push_back({{std::move(osDate), std::move(biosDate), support::asciiUpperCase(s.name)}, &s});
    }
    // std::array compares its strings field by field, and an empty field sorts before any
    // non-empty one; stable_sort keeps index order for equal keys.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    const std::string path = support::resolveCaseInsensitive(folder + std::string(listingName));
    notify(support::lmLogTimed, path);
    support::ProcessPendingMessages();
    // Progress 1 counts sections, one step per section written.
    support::LinkMessage(support::lmProgress1Max, static_cast<std::int64_t>(entries.size()));
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        support::LinkMessage(support::lmProgress1Position, static_cast<std::int64_t>(i + 1));
        support::ProcessPendingMessages();
        const Section& s = *entries[i].section;
        text += "[" + s.name + "]\r\n";
        for (const auto& [k, v] : s.values) text += k + "=" + v + "\r\n";
        text += "\r\n";
    }
    // Unchanged lines serialize back byte for byte, so the INI store's safe
    // replacement writes exactly this text.
    support::IniFile(path).save(support::IniDocument::parse(text));
}

void listUnknownImages(const support::IniDocument& index, const std::string& folder, std::string& out)
{
    // Section names upper-cased, so the lookup below ignores letter case in the same way.
    std::unordered_set<std::string> known;
    for (const std::string& section : index.sectionNames()) known.insert(support::ansiUpperCase(section));
    // The pattern only narrows to three-letter extensions ending in s; the exact .G1S or .FLS test
    // follows.
    for (const support::FileEntry& entry : support::findFiles(folder + "*.??s")) {
        if (support::IsDirectory(entry)) continue;
        const std::size_t dot = entry.name.rfind('.');
        const std::string extension = support::ansiUpperCase(std::string_view(entry.name).substr(dot));
        if (extension != ".G1S" && extension != ".FLS") continue;
        // A name the index cannot hold would come back at every scan.
        if (!isRecordableImageName(entry.name)) continue;
        if (known.count(support::ansiUpperCase(entry.name)) != 0) continue;
        out += folder + entry.name + "\r\n";
    }
}

}  // namespace

bool isRecordableImageName(std::string_view name)
{
    // Refuses an empty name, a name the INI document rejects as a section, and any name with
    // blanks at either end.
    return !name.empty() && support::IniDocument::isValidSection(name) && support::trimBlanks(name) == name;
}

void SaveImageInfo(const std::string& imagePath, std::string_view imageInfo, bool scan, std::string& unknownImages)
{
    unknownImages.clear();
    notify(support::lmLogTimed, "_SaveImageInfo");
    notify(support::lmLogTimed, imagePath);
    support::ProcessPendingMessages();

    // folder keeps its trailing slash so folder + name rebuilds the path; a path without '/' gives
    // an empty folder and the whole path as name.
    const std::size_t slash = imagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : imagePath.substr(0, slash + 1);
    const std::string name = imagePath.substr(folder.size());
    if (!isRecordableImageName(name))
        throw RepositoryError("Image-Repository: the file name \"" + name + "\" cannot be recorded in " +
                              std::string(IndexFileName));

    support::IniFile indexFile(support::resolveCaseInsensitive(folder + std::string(IndexFileName)));
    support::IniDocument index = indexFile.load();
    // The text before any change; the save below is skipped when the index ends up identical.
    const std::string before = index.serialize();

    dropVanishedImages(index, folder);

    const KeyValues info = parseImageInfo(imageInfo);
    std::optional<Match> match;
    // The search runs only when the image's current section holds as many keys as the new
    // ImageInfo.
    if (index.keyNames(name).size() == info.size()) match = findMatch(index, imageInfo, info);

    if (!match) {
        // Erasing first keeps keys of an older ImageInfo from surviving next to the new values.
        index.eraseSection(name);
        for (const auto& [key, value] : info) index.setValue(name, key, value);
    } else if (!support::sameTextIgnoringCase(match->name, name)) {
        index.eraseSection(name);
        index.setValue(name, "CLONE", match->name);
        if (match->exceptId) {
            if (const std::string* id = valueOf(info, "CALCID")) index.setValue(name, "CALCID", *id);
        }
    }
    if (index.serialize() != before) indexFile.save(index);

    // Taken from the updated index, so both listings include this image's entry.
    std::vector<Section> sections;
    for (std::string& section : index.sectionNames()) {
        KeyValues values = index.sectionValues(section);
        sections.push_back({std::move(section), std::move(values)});
    }
    writeListing(folder, OsDateListingName, sections, true);
    writeListing(folder, BiosDateListingName, sections, false);
    // Resets progress 1 once both listings are written.
    support::LinkMessage(support::lmProgress1Position, 0);
    support::ProcessPendingMessages();

    // The scan uses the updated index, so the image just recorded is never listed as unknown.
    if (scan) listUnknownImages(index, folder, unknownImages);
}

}  // namespace qm::maintenance
