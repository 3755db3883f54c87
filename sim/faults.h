#pragma once
// Line faults the simulator can put on what it sends, so that the link's
// error handling can be exercised without a bad cable. Faults touch only the
// simulator's output (what the PC receives); packet-count faults stop the
// answers altogether.
//
// Syntax: a comma-separated list of items; blanks around items are ignored,
// empty items are skipped, "" means no faults.
//   flip=RATE        flip one random bit of each sent byte with probability RATE (0..1)
//   flip@POS         flip one random bit of the byte at POS of the output stream (0-based)
//   xor@POS:MASK     change the byte at POS to byte XOR MASK (1..255): two such
//                    changes in one packet can cancel in its 8-bit sum
//   drop=RATE        leave out each sent byte with probability RATE
//   drop@POS         leave out the byte at POS
//   delay=RATE:MS    pause MS milliseconds before each byte with probability RATE
//   delay@POS:MS     pause MS milliseconds before the byte at POS
//   silent-after=N   answer the first N packets, then read and ignore everything
//   cut-after=N      answer the first N packets, then pull the cable (USB: the
//                    connection closes and no new one is accepted; serial: the
//                    line goes dead both ways). N=0 pulls it from the start.
//   seed=N           seed of the pseudo-random choices (fixed by default, so a
//                    run repeats exactly)
// Every item but the positional ones may appear once; a position may appear
// once per kind. Anything else raises std::invalid_argument naming the item.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace qm::sim {

// A small generator with a fully defined sequence (unlike the standard
// distributions), so that a seed means the same run everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double unit();                     // [0, 1)
    bool chance(double probability);   // never for 0, always for 1
    std::uint32_t below(std::uint32_t bound);  // [0, bound), bound > 0

private:
    std::uint64_t state_;
};

struct FaultSettings {
    static constexpr std::uint64_t DefaultSeed = 0x51A7C0DE;

    double flipRate = 0;
    std::set<std::uint64_t> flipAt;
    std::map<std::uint64_t, std::uint8_t> xorAt;  // position -> mask
    double dropRate = 0;
    std::set<std::uint64_t> dropAt;
    double delayRate = 0;
    std::uint32_t delayRateMs = 0;
    std::map<std::uint64_t, std::uint32_t> delayAt;  // position -> milliseconds
    std::optional<std::uint64_t> silentAfter;
    std::optional<std::uint64_t> cutAfter;
    std::uint64_t seed = DefaultSeed;

    static FaultSettings parse(std::string_view list);
    bool operator==(const FaultSettings&) const = default;
};

// One byte on its way out, with the pause that comes before it.
struct OutByte {
    std::uint8_t value = 0;
    std::uint32_t delayMs = 0;
    bool operator==(const OutByte&) const = default;
};

// What the faults did to the output so far.
struct FaultCounts {
    std::uint64_t flipped = 0;
    std::uint64_t changed = 0;  // xor@
    std::uint64_t dropped = 0;
    std::uint64_t delayed = 0;
    bool silenced = false;      // silent-after was reached
    bool cut = false;           // cut-after was reached
    std::uint64_t total() const { return flipped + changed + dropped + delayed + (silenced ? 1 : 0) + (cut ? 1 : 0); }
    bool operator==(const FaultCounts&) const = default;
};

// Applies the byte faults to the output stream, counting positions across
// every packet the simulator sends.
class FaultInjector {
public:
    explicit FaultInjector(FaultSettings settings);

    // A dropped byte's pause moves on to the next byte that is sent.
    std::vector<OutByte> pass(const std::vector<std::uint8_t>& bytes);
    std::uint64_t position() const { return position_; }
    const FaultCounts& counts() const { return counts_; }
    const FaultSettings& settings() const { return settings_; }

private:
    FaultSettings settings_;
    Random random_;
    std::uint64_t position_ = 0;
    FaultCounts counts_;
};

}  // namespace qm::sim
