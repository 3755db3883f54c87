/*
 * Turns a fault list into FaultSettings and applies it byte by byte through FaultInjector, whose
 * Random starts from the settings' seed. The constructor seeds random_ from settings_.seed, which
 * is only valid because settings_ is declared before random_. parse splits the list at commas and
 * dispatches on the text before the first '=' or '@'. Any bad item goes through reject as
 * std::invalid_argument. pass keeps its stream position and generator between calls, so
 * consecutive packets continue one position count and one random sequence.
 */
#include "sim/faults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "support/ansi.h"

namespace qm::sim {

// --- Random ----------------------------------------------------------------------

std::uint64_t Random::next()
{
    // SplitMix64: tiny, and every platform computes the same sequence.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::unit()
{
    // The top 53 bits of next() times 2^-53 give a double evenly spaced in [0, 1); 1.0 itself is
    // never reached.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

bool Random::chance(double probability)
{
    // Rates of 0 and 1 return without drawing, so they leave the generator's sequence untouched.
    if (probability <= 0) return false;
    if (probability >= 1) return true;
    return unit() < probability;
}

std::uint32_t Random::below(std::uint32_t bound)
{
    // The remainder of next() divided by bound, e.g. bound 8 gives a bit index 0..7.
    return static_cast<std::uint32_t>(next() % bound);
}

// --- FaultSettings ----------------------------------------------------------------

namespace {

// Every parse error goes through here, so each message quotes the whole offending item.
[[noreturn]] void reject(std::string_view item, std::string_view why)
{
    throw std::invalid_argument("invalid fault \"" + std::string(item) + "\": " + std::string(why));
}

template <typename T>
T readCount(std::string_view item, std::string_view text, std::string_view what)
{
    T value{};
    const char* end = text.data() + text.size();
    // from_chars would take a leading minus for signed types only; none are used.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed: "12x" and "" are rejected, and a value too large for T
    // fails with out-of-range.
    if (text.empty() || ec != std::errc{} || ptr != end) reject(item, std::string(what) + " must be a whole number");
    return value;
}

double readRate(std::string_view item, std::string_view text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "nan" and "inf", hence the isfinite check; "1.5" and "-0.1" fail the
    // range test.
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value) || value < 0 || value > 1)
        reject(item, "rate must be a number from 0 to 1");
    return value;
}

// "RATE:MS" or "POS:MS": the part before the colon and the milliseconds.
std::pair<std::string_view, std::uint32_t> splitDelay(std::string_view item, std::string_view text)
{
    // Splits at the first colon: "0.25:40" gives head "0.25" and 40 ms; "0.25" alone is rejected.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) reject(item, "expected a pause as :MS");
    return {text.substr(0, colon), readCount<std::uint32_t>(item, text.substr(colon + 1), "pause")};
}

}  // namespace

FaultSettings FaultSettings::parse(std::string_view list)
{
    FaultSettings out;
    // Holds the names of non-positional items, so "flip=0.1,flip=0.2" is rejected while
    // "flip@3,flip@4" is accepted.
    std::set<std::string> seen;  // items that may appear once
    const auto once = [&](std::string_view item, const std::string& key) {
        if (!seen.insert(key).second) reject(item, "given twice");
    };
    const auto addPosition = [](std::string_view item, std::set<std::uint64_t>& positions, std::uint64_t position) {
        if (!positions.insert(position).second) reject(item, "position given twice");
    };

    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = support::trimBlanks(list.substr(0, comma));
        // An item with no comma after it takes the rest of the list, which ends the loop.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (item.empty()) continue;

        // The first '=' or '@' decides the form, so in "xor@10:128" the name is "xor" and the
        // value "10:128".
        const auto mark = item.find_first_of("=@");
        if (mark == std::string_view::npos) reject(item, "expected NAME=VALUE or NAME@POSITION");
        const std::string_view name = item.substr(0, mark);
        const bool positional = item[mark] == '@';
        const std::string_view value = item.substr(mark + 1);

        if (name == "flip" || name == "drop") {
            auto& rate = name == "flip" ? out.flipRate : out.dropRate;
            auto& positions = name == "flip" ? out.flipAt : out.dropAt;
            if (positional) {
                // Positional flips and drops can be combined with a rate of the same kind, e.g.
                // "drop=0.1,drop@7".
                addPosition(item, positions, readCount<std::uint64_t>(item, value, "position"));
            } else {
                once(item, std::string(name));
                rate = readRate(item, value);
            }
        } else if (name == "xor") {
            if (!positional) reject(item, "expected xor@POS:MASK");
            const auto colon = value.find(':');
            if (colon == std::string_view::npos) reject(item, "expected a mask as :MASK");
            const auto mask = readCount<std::uint32_t>(item, value.substr(colon + 1), "mask");
            // A mask of 0 would leave the byte unchanged, and masks above 255 do not fit a byte.
            // "xor@10:128" maps position 10 to 0x80.
            if (mask == 0 || mask > 255) reject(item, "mask must be from 1 to 255");
            if (!out.xorAt.emplace(readCount<std::uint64_t>(item, value.substr(0, colon), "position"),
                                   static_cast<std::uint8_t>(mask))
                     .second)
                reject(item, "position given twice");
        } else if (name == "delay") {
            const auto [head, ms] = splitDelay(item, value);
            if (positional) {
                if (!out.delayAt.emplace(readCount<std::uint64_t>(item, head, "position"), ms).second)
                    reject(item, "position given twice");
            } else {
                // The rate and its pause are stored as one item, so "delay=0.5:20" may appear only
                // once; "delay@POS:MS" items are unlimited.
                once(item, "delay");
                out.delayRate = readRate(item, head);
                out.delayRateMs = ms;
            }
        } else if (name == "silent-after" || name == "cut-after" || name == "seed") {
            if (positional) reject(item, "takes no position");
            once(item, std::string(name));
            const auto n = readCount<std::uint64_t>(item, value, "value");
            // Setting the optional field marks the limit as present, so "cut-after=0" differs from
            // no cut-after at all.
            if (name == "seed") out.seed = n;
            else (name == "cut-after" ? out.cutAfter : out.silentAfter) = n;
        } else {
            reject(item, "unknown fault");
        }
    }
    return out;
}

// --- FaultInjector ----------------------------------------------------------------

FaultInjector::FaultInjector(FaultSettings settings) : settings_(std::move(settings)), random_(settings_.seed) {}

std::vector<OutByte> FaultInjector::pass(const std::vector<std::uint8_t>& bytes)
{
    std::vector<OutByte> out;
    out.reserve(bytes.size());
    std::uint64_t pause = 0;
    for (const std::uint8_t byte : bytes) {
        // Positions count every byte handed in, dropped ones included, so a position refers to the
        // stream before any drops.
        const std::uint64_t at = position_++;
        // Each rate draws only when it is set, so that adding one fault does
        // not reshuffle what another one does with the same seed.
        bool delayed = false;
        // A positional pause and a drawn pause on the same byte add up.
        if (const auto it = settings_.delayAt.find(at); it != settings_.delayAt.end()) {
            pause += it->second;
            delayed = true;
        }
        if (settings_.delayRate > 0 && random_.chance(settings_.delayRate)) {
            pause += settings_.delayRateMs;
            delayed = true;
        }
        if (delayed) ++counts_.delayed;
        // Draws happen in a fixed order: delay, then drop, then flip plus its bit index. A dropped
        // byte skips the flip draw and keeps its pending pause for the next byte sent.
        const bool dropped =
            settings_.dropAt.contains(at) || (settings_.dropRate > 0 && random_.chance(settings_.dropRate));
        if (dropped) {
            ++counts_.dropped;
            continue;
        }
        std::uint8_t value = byte;
        if (settings_.flipAt.contains(at) || (settings_.flipRate > 0 && random_.chance(settings_.flipRate))) {
            // A random bit is flipped, e.g. below(8) returning 3 XORs the byte with 0x08.
            value = static_cast<std::uint8_t>(value ^ (1u << random_.below(8)));
            ++counts_.flipped;
        }
        // The XOR comes after any flip, so both can hit the same byte.
        if (const auto it = settings_.xorAt.find(at); it != settings_.xorAt.end()) {
            value = static_cast<std::uint8_t>(value ^ it->second);
            ++counts_.changed;
        }
        // Pauses collected over many dropped bytes are held in 64 bits and clamped to the largest
        // 32-bit value.
        const auto ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, std::numeric_limits<std::uint32_t>::max()));
        out.push_back({value, ms});
        pause = 0;
    }
    return out;
}

}  // namespace qm::sim
