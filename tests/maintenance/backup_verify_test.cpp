/*
 * Tests ImageVerifier, which takes an image's first reading from FILE.part and asks for further
 * readings until every block has two versions that agree. The fixture writes the first reading
 * into the file, opens it, and runs the verifier with a reader callback. The callback feeds the
 * next prepared reading block by block up to what the sink wants, and records how far each reading
 * went. When the prepared readings run out it returns 0. The file's final bytes and the log lines
 * show the verdict.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "maintenance/backup_verify.h"
#include "support/unique_fd.h"

namespace qm::maintenance {
namespace {

using link::Bytes;

constexpr std::uint32_t Block = link::ImageBlockSize;
// Eight blocks keep each image small while leaving room to damage different blocks.
constexpr std::uint32_t Size = 8 * Block;

Bytes image(std::uint8_t fill) { return Bytes(Size, fill); }

// The vector is taken by value, so each call returns a changed copy. Calls can be nested to damage
// two places.
Bytes with(Bytes b, std::uint32_t offset, std::uint8_t value)
{
    b[offset] = value;
    return b;
}

// FILE.part holding the first reading, and the readings that follow, each
// handed to the verifier's sink block by block as a reception would.
class Verify : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string part = dir.file("x.part");
    support::UniqueFd fd;
    std::vector<Bytes> readings;
    std::vector<std::uint32_t> bytesRead;  // how far each reading went
    std::vector<std::string> log;

    bool verify(const Bytes& first)
    {
        testkit::writeFile(part, std::string(first.begin(), first.end()));
        // fd is a member, so the descriptor stays open for the verifier's whole run.
        fd = support::UniqueFd(::open(part.c_str(), O_RDWR | O_CLOEXEC));
        ImageVerifier verifier(fd.get(), part, Size, [this](const std::string& line) { log.push_back(line); });
        std::size_t next = 0;
        return verifier.run([&](link::ImageSink& sink) {
            if (next == readings.size()) return 0;  // the calculator is gone
            const Bytes& r = readings[next++];
            // The min keeps the loop within the Size bytes each prepared reading holds, whatever
            // the sink asks for.
            const std::uint32_t wanted = std::min(sink.wanted(Size), Size);
            std::uint32_t at = 0;
            // Only whole blocks are appended, so at ends at wanted rounded up to a multiple of
            // Block.
            for (; at < wanted; at += Block) sink.append(at, r.data() + at, Block);
            bytesRead.push_back(at);
            return 1;
        });
    }
    std::string file() const { return testkit::readFile(part); }
    static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(Verify, SecondReadingThatAgreesConfirmsAtOnce)
{
    readings = {image('A')};
    EXPECT_TRUE(verify(image('A')));
    EXPECT_EQ(bytesRead, std::vector<std::uint32_t>{Size});
    EXPECT_EQ(log.back(), "Verification: the image is confirmed by a second reading");
}

TEST_F(Verify, ABlockIsSettledByTheFirstVersionTwoReadingsAgreeOn)
{
    const Bytes good = image('A');
    struct Case {
        const char* name;
        Bytes first;
        std::vector<Bytes> next;
        std::uint32_t lastReadingEnds;  // a settling reading stops after the last disputed block
    } cases[] = {
        {"first reading damaged", with(good, 3 * Block + 7, 'B'), {good, good}, 4 * Block},
        {"second reading damaged", good, {with(good, 5 * Block, 'C'), good}, 6 * Block},
        {"both damaged, differently", with(good, 2, 'B'), {with(good, 2, 'C'), good, good}, Block},
        {"two blocks", with(with(good, 0, 'B'), 7 * Block, 'B'), {good, with(good, 0, 'C'), good}, Block},
    };
    // Cases share the fixture, so the prepared readings, counts and log are reset first. In "two
    // blocks", blocks 0 and 7 differ between readings 1 and 2. Reading 3 agrees with reading 2 on
    // block 7 but brings a third version of block 0. Reading 4 matches reading 2 on block 0 and
    // stops after it, at Block.
    for (auto& c : cases) {
        readings = c.next;
        bytesRead.clear();
        log.clear();
        EXPECT_TRUE(verify(c.first)) << c.name;
        EXPECT_EQ(file(), text(good)) << c.name;
        EXPECT_EQ(bytesRead.size(), c.next.size()) << c.name;
        EXPECT_EQ(bytesRead.back(), c.lastReadingEnds) << c.name;
    }
}

TEST_F(Verify, BlocksThatDifferInEveryReadingFailAndKeepTheFirstVersion)
{
    const Bytes first = with(image('A'), Block, '0');
    // Each of the MaxReadings - 1 further readings gives block 1 a new value, so no two readings
    // ever agree on it.
    for (std::uint8_t v = '1'; v < '1' + ImageVerifier::MaxReadings; ++v) readings.push_back(with(image('A'), Block, v));
    EXPECT_FALSE(verify(first));
    EXPECT_EQ(bytesRead.size(), static_cast<std::size_t>(ImageVerifier::MaxReadings - 1));
    // The file keeps the first reading's version of the disputed block.
    EXPECT_EQ(file(), text(first));
    EXPECT_NE(log.back().find("differ in every one of 5 readings"), std::string::npos) << log.back();
}

TEST_F(Verify, AReadingThatFailsEndsTheVerification)
{
    readings = {};
    // With no further reading prepared, the verifier fails at the second reading.
    EXPECT_FALSE(verify(image('A')));
    EXPECT_EQ(log.back(), "Verification failed: the second reading did not come whole");

    readings = {with(image('A'), 0, 'B')};  // and then the calculator is gone
    log.clear();
    EXPECT_FALSE(verify(image('A')));
    // Reading 2 differs in block 0, so a third is asked for and never comes.
    EXPECT_EQ(log.back(), "Verification failed: reading 3 did not come whole");
    // The failure leaves the first reading in the file.
    EXPECT_EQ(file(), text(image('A')));
}

}  // namespace
}  // namespace qm::maintenance
