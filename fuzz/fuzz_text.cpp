// Random bytes, split at 0x00 into arguments, through the text helpers and
// ParseDateTime. Beyond "no crash" it checks the promises the callers lean on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock.h"
#include "support/text.h"
#include "support/time_helpers.h"

namespace {

using namespace qm::support;

// std::abort ends the process, and libFuzzer reports that as a crash together with the input that
// caused it.
void check(bool ok)
{
    if (!ok) std::abort();
}

// Folds up to the first four bytes into one number and maps it to a small index, negatives
// included. An empty argument gives 0 % 64 - 8 = -8, and "A" (65) gives 65 % 64 - 8 = -7.
int smallInt(std::string_view arg)
{
    int value = 0;
    for (const char c : arg.substr(0, 4)) value = value * 256 + static_cast<unsigned char>(c);
    return value % 64 - 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    // Splits at each 0x00. "ab\0\0c" gives "ab", "" and "c"; input with no 0x00 is a single
    // argument, and a trailing 0x00 adds an empty one.
    for (std::size_t start = 0;;) {
        const auto end = input.find('\0', start);
        args.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (args.size() < 4) args.emplace_back();
    const std::string_view text = args[0], a = args[1], b = args[2], c = args[3];
    // The fourth argument supplies the index and both flags, so one input picks the text,
    // separator, second operand and mode together.
    const int n = smallInt(c);
    const bool flag1 = !c.empty() && (c[0] & 1) != 0;
    const bool flag2 = !c.empty() && (c[0] & 2) != 0;

    const int count = CountTokens(text, a);
    check(count >= 0);
    std::string field;
    // Overlapping occurrences count, so only one-character separators cut
    // exactly as many fields as are counted.
    if (count > 0 && a.size() == 1) {
        // With a one-character separator, the last counted field must come back with code 1 and
        // the field after it with code 2 and empty.
        check(GetToken(text, count, a, field) == 1);
        check(GetToken(text, count + 1, a, field) == 2 && field.empty());
    }
    const int code = GetToken(text, n, a, field);
    // Any index, negative or past the end, must still give a code from 0 to 2 and a field no
    // longer than the text.
    check(code >= 0 && code <= 2 && field.size() <= text.size());
    int index = n;
    NextToken(text, index, a, field);

    const int found = ListIndexOf(text, b, a);
    check(found == -1 || found == 0 || (found >= 1 && (count == 0 || found <= count)));
    const std::string added = AddToList(text, b, a);
    // Only when b is non-blank and contains no separator can the added list be expected to hold b
    // as a whole item.
    if (a.size() == 1 && !IsBlank(a) && !IsBlank(b) && b.find(a) == std::string_view::npos)
        check(ListContains(added, b, a));

    const std::string replaced = ReplaceText(text, a, b, flag1);
    // Replacing with text of equal length cannot change the size, whatever the case mode.
    if (!a.empty() && a.size() == b.size()) check(replaced.size() == text.size());
    ReplaceText(text, a, b, !flag1);

    const std::string stripped = StripMarked(text, a, b, flag1, flag2);
    check(stripped.size() <= text.size());

    const std::string deleted = DeleteText(text, n, smallInt(b));
    check(deleted.size() <= text.size());

    NameOfPair(text);
    ValueOfPair(text);
    TextToBool(text, flag1);
    ProgramBaseName(text);

    ManualClock clock(45'000.5);
    const TDateTime parsed = ParseDateTime(text, a, clock);
    // -1 marks text that is not a date; any other result must lie in the fixed day range.
    if (parsed != -1) check(parsed >= -700'000 && parsed < 3'000'000);
    return 0;
}
