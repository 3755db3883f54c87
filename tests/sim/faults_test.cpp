/*
 * Tests fault settings and the fault injector. Parsing turns a comma-separated list of items into
 * FaultSettings, and it rejects any bad item with a std::invalid_argument whose message quotes
 * that item. The injector then applies the settings to bytes passed through it. Positional faults
 * use one running position that carries over from one pass call to the next. Rate-based faults
 * come from a seeded generator, so the same settings always give the same output.
 */
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts from a default FaultSettings and applies one change, so each expected case states only
// the fields its string sets. Captureless lambdas convert to the function pointer taken here.
FaultSettings with(void (*change)(FaultSettings&))
{
    FaultSettings s;
    change(s);
    return s;
}

// Empty items and stray spaces leave the defaults. The expected flip list holds 7 before 120 even
// though the string gives 120 first. The largest 64-bit value is accepted as a seed.
TEST(FaultParse, ReadsEveryItem)
{
    const struct {
        const char* faults;
        FaultSettings expected;
    } cases[] = {
        {"", FaultSettings{}},
        {" , ,", FaultSettings{}},
        {"flip=0.001", with([](FaultSettings& s) { s.flipRate = 0.001; })},
        {"flip@120, flip@7", with([](FaultSettings& s) { s.flipAt = {7, 120}; })},
        {"drop=1,drop@0", with([](FaultSettings& s) {
             s.dropRate = 1;
             s.dropAt = {0};
         })},
        {"delay=0.25:40,delay@5:100,delay@6:0", with([](FaultSettings& s) {
             s.delayRate = 0.25;
             s.delayRateMs = 40;
             s.delayAt = {{5, 100}, {6, 0}};
         })},
        {"xor@9:3,xor@10:255", with([](FaultSettings& s) { s.xorAt = {{9, 3}, {10, 255}}; })},
        {"silent-after=3,cut-after=0,seed=18446744073709551615", with([](FaultSettings& s) {
             s.silentAfter = 3;
             s.cutAfter = 0;
             s.seed = 18446744073709551615ull;
         })},
    };
    // Streams the fault string into the failure message so a failing case identifies itself.
    for (const auto& c : cases) EXPECT_EQ(FaultSettings::parse(c.faults), c.expected) << c.faults;
}

// Covers malformed values, out-of-range rates, non-finite rates, an unknown name, a wrong form for
// a name, and a duplicate. For a duplicate, the item quoted is the second one, for example
// "drop=0.2".
TEST(FaultParseErrors, NameTheOffendingItem)
{
    const struct {
        const char* faults;
        const char* item;
    } cases[] = {
        {"flip", "flip"},
        {"flip=2", "flip=2"},
        {"flip=-0.1", "flip=-0.1"},
        {"flip=nan", "flip=nan"},
        {"flip=inf", "flip=inf"},
        {"seed=1,flip=0.5x", "flip=0.5x"},
        {"flip@-1", "flip@-1"},
        {"flip@", "flip@"},
        {"drop=0.1,drop=0.2", "drop=0.2"},
        {"flip@3,flip@3", "flip@3"},
        {"delay=0.5", "delay=0.5"},
        {"delay@4:abc", "delay@4:abc"},
        {"delay@4:1,delay@4:2", "delay@4:2"},
        {"silent-after@2", "silent-after@2"},
        {"cut-after=", "cut-after="},
        {"cut-after=99999999999999999999999", "cut-after=99999999999999999999999"},
        {"seed=1.5", "seed=1.5"},
        {"xor=1", "xor=1"},
        {"xor@4", "xor@4"},
        {"xor@4:0", "xor@4:0"},
        {"xor@4:256", "xor@4:256"},
        {"wobble=1", "wobble=1"},
    };
    for (const auto& c : cases) {
        try {
            FaultSettings::parse(c.faults);
            // Reached only when parse did not throw.
            ADD_FAILURE() << c.faults << " was accepted";
        } catch (const std::invalid_argument& e) {
            // The item must appear in the message wrapped in double quotes, not just as a
            // substring.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.item + "\""), std::string::npos)
                << c.faults << ": " << e.what();
        }
    }
}

// Keeps only the byte values and discards each byte's delay.
Bytes valuesOf(const std::vector<OutByte>& out)
{
    Bytes v;
    for (const auto& b : out) v.push_back(b.value);
    return v;
}

Bytes sample(std::size_t size, std::uint8_t first = 0)
{
    Bytes b(size);
    // Values wrap modulo 256. For example, sample(10, 100) starts 100, 113, 126.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i * 13);
    return b;
}

// Positions count across everything sent, not per packet.
TEST(FaultInjector, PositionalFaultsHitExactlyTheirByte)
{
    // The first pass covers positions 0 to 9 and the second covers 10 to 19. So xor@3 hits
    // first[3], flip@12 hits second[2], drop@15 removes second[5], and delay@17 lands on
    // second[7].
    FaultInjector injector(FaultSettings::parse("flip@12,drop@15,delay@17:250,xor@3:5"));
    const Bytes first = sample(10), second = sample(10, 100);
    const auto a = injector.pass(first);
    const auto b = injector.pass(second);

    Bytes expectedFirst = first;
    expectedFirst[3] ^= 5;
    EXPECT_EQ(valuesOf(a), expectedFirst);
    // Ten bytes sent, minus the one dropped at position 15.
    ASSERT_EQ(b.size(), 9u);
    for (std::size_t i = 0, from = 0; i < b.size(); ++i, ++from) {
        if (from == 5) ++from;  // position 15 was dropped
        // A flip changes exactly one bit, so the popcount of the XOR with the original is 1 at the
        // flipped byte and 0 elsewhere.
        const int changedBits = std::popcount(static_cast<unsigned>(b[i].value ^ second[from]));
        EXPECT_EQ(changedBits, from == 2 ? 1 : 0) << "byte " << from;
        EXPECT_EQ(b[i].delayMs, from == 7 ? 250u : 0u) << "byte " << from;
    }
    // Dropped bytes still advance the position, so 20 bytes were counted.
    EXPECT_EQ(injector.position(), 20u);
}

TEST(FaultInjector, PauseOfADroppedByteMovesToTheNext)
{
    // Byte 1 is dropped, and its 30 ms pause is added to byte 2's 5 ms. That byte comes out as
    // out[1] with 35 ms.
    FaultInjector injector(FaultSettings::parse("drop@1,delay@1:30,delay@2:5"));
    const auto out = injector.pass(sample(4));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].delayMs, 35u);
}

TEST(FaultInjector, RatesAreReproducibleAndSeedDependent)
{
    const Bytes data = sample(2000);
    // Builds a fresh injector for each run, so every run starts at position 0 with the seed its
    // settings give.
    const auto run = [&](const char* faults) { return valuesOf(FaultInjector(FaultSettings::parse(faults)).pass(data)); };

    EXPECT_EQ(run("flip=0"), data);
    EXPECT_TRUE(run("drop=1").empty());
    const Bytes allFlipped = run("flip=1");
    ASSERT_EQ(allFlipped.size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(std::popcount(static_cast<unsigned>(allFlipped[i] ^ data[i])), 1) << i;

    // The same string twice must give identical output, while a different seed must change it.
    // Dropping half of 2000 bytes must keep between 800 and 1200.
    const Bytes half = run("drop=0.5,flip=0.1");
    EXPECT_EQ(run("drop=0.5,flip=0.1"), half);
    EXPECT_NE(run("drop=0.5,flip=0.1,seed=99"), half);
    EXPECT_GT(half.size(), 800u);
    EXPECT_LT(half.size(), 1200u);
}

}  // namespace
}  // namespace qm::sim
