// Drives IniDocument with random text and random edits and checks that what
// was written reads back, and that nothing else changed.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/ansi.h"
#include "support/errors.h"
#include "support/ini_file.h"

using qm::support::IniDocument;

namespace {

// Prints the file, line and failing expression, then aborts so the fuzzer keeps the input. The
// do-while(0) wrapper makes the macro a single statement inside if/else.
#define FUZZ_CHECK(cond)                                                        \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

using Snapshot = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Each section name, in the order sectionNames gives, paired with that section's key/value pairs.
// It is taken before an edit so checkUntouched can compare against it afterwards.
Snapshot snapshot(const IniDocument& doc)
{
    Snapshot s;
    for (const auto& name : doc.sectionNames()) s.emplace_back(name, doc.sectionValues(name));
    return s;
}

// Names match after trimming blanks and ignoring case, so " Main " and "main" count as the same
// name.
bool same(std::string_view a, std::string_view b)
{
    return qm::support::sameTextIgnoringCase(qm::support::trimBlanks(a), qm::support::trimBlanks(b));
}

// Every entry of `before` outside (section, key) reads the same in `after`;
// key empty stands for the whole section.
void checkUntouched(const Snapshot& before, const IniDocument& after, std::string_view section, std::string_view key)
{
    for (const auto& [name, values] : before) {
        // An empty key excludes the whole section. Otherwise only the edited key is skipped, and
        // every other entry must still read back its old value.
        if (same(name, section) && key.empty()) continue;
        FUZZ_CHECK(after.hasSection(name));
        for (const auto& [k, v] : values) {
            if (same(name, section) && same(k, key)) continue;
            const auto now = after.value(name, k);
            FUZZ_CHECK(now && *now == v);
        }
    }
}

// When names exist, a consumed bool picks one of them half of the time, so edits hit entries that
// are present. Otherwise it returns up to 12 random characters, which may be empty or not a valid
// name.
std::string pickName(FuzzedDataProvider& fdp, const std::vector<std::string>& known)
{
    if (!known.empty() && fdp.ConsumeBool())
        return known[fdp.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
    return fdp.ConsumeRandomLengthString(12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const std::string text = fdp.ConsumeRandomLengthString(4096);
    IniDocument doc = IniDocument::parse(text);
    // Parsing and then serializing must give back the input byte for byte, whatever text it holds.
    FUZZ_CHECK(doc.serialize() == text);

    // At most 8 edits, and fewer if the input runs out first.
    for (int step = 0; step < 8 && fdp.remaining_bytes() > 0; ++step) {
        const Snapshot before = snapshot(doc);
        const std::string section = pickName(fdp, doc.sectionNames());
        const std::string key = pickName(fdp, doc.keyNames(section));
        const std::string serializedBefore = doc.serialize();

        switch (fdp.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            const std::string value = fdp.ConsumeRandomLengthString(3000);
            // Invalid names must throw SupportError and leave the serialized text unchanged; the
            // step then moves on without the checks below.
            if (!IniDocument::isValidSection(section) || !IniDocument::isValidKey(key)) {
                bool refused = false;
                try {
                    doc.setValue(section, key, value);
                } catch (const qm::support::SupportError&) {
                    refused = true;
                }
                FUZZ_CHECK(refused && doc.serialize() == serializedBefore);
                continue;
            }
            doc.setValue(section, key, value);
            // The value is expected to be cut to MaxValueLength, with each CR or LF turned into a
            // space.
            std::string expected = value.substr(0, IniDocument::MaxValueLength);
            for (char& c : expected)
                if (c == '\r' || c == '\n') c = ' ';
            // Reparsing the serialized text makes the checks test what was written out, not only
            // the document in memory.
            doc = IniDocument::parse(doc.serialize());
            const auto readBack = doc.value(section, key);
            FUZZ_CHECK(readBack && *readBack == expected);
            checkUntouched(before, doc, section, key);
            // A write may add at most one section.
            FUZZ_CHECK(doc.sectionNames().size() <= before.size() + 1);
            break;
        }
        case 1: {
            const bool removed = doc.deleteKey(section, key);
            doc = IniDocument::parse(doc.serialize());
            FUZZ_CHECK(!doc.value(section, key));
            // If deleteKey reports that nothing was removed, the text must be exactly as it was.
            FUZZ_CHECK(removed || doc.serialize() == serializedBefore);
            // An empty key would make checkUntouched skip the whole section, so "\n" is passed in
            // its place to keep the rest of the section checked.
            checkUntouched(before, doc, section, key.empty() ? std::string_view("\n") : key);
            break;
        }
        case 2: {
            const bool removed = doc.eraseSection(section);
            doc = IniDocument::parse(doc.serialize());
            FUZZ_CHECK(!doc.hasSection(section));
            FUZZ_CHECK(removed || doc.serialize() == serializedBefore);
            checkUntouched(before, doc, section, {});
            break;
        }
        default: {
            // Reading agrees with itself, whichever way it is asked.
            const auto v = doc.value(section, key);
            const auto values = doc.sectionValues(section);
            bool listed = false;
            for (const auto& [k, val] : values)
                if (same(k, key)) {
                    FUZZ_CHECK(v && *v == val);
                    listed = true;
                    break;
                }
            // A key has a value exactly when sectionValues lists it under a matching name, and
            // both must give the same text.
            FUZZ_CHECK(listed == v.has_value());
            FUZZ_CHECK(v.value_or("").size() <= IniDocument::MaxValueLength);
            break;
        }
        }
    }
    return 0;
}
