/*
 * Tests sector write order and flash programming against a scripted loader peer. They cover the
 * erase-then-write run, blocks sent in pieces to a RAM buffer, progress, speed and log output,
 * cancels, refused or missing acknowledgements, and limits refused up front. The fixture's program
 * helper saves the image to a temporary file and calls programFlash with the fixture's link and
 * log; the result byte goes into runResult. Each test then reads what the peer recorded: commands
 * in order, per-sector erase and program counts, and the bytes each sector now holds.
 */
#include <gtest/gtest.h>

#include <set>

#include "maintenance/flash_programming.h"
#include "maintenance/loader_peer.h"
#include "maintenance/system_info.h"

namespace qm::maintenance {
namespace {

using support::MsgKind;
using testkit::LoaderPeer;
namespace sub = link::sub;

// No byte repeats within a piece, and none is 0xFF or 0x00 for long.
std::string imageOf(std::size_t size)
{
    // Masking to seven bits keeps every byte below 0x80, so no image byte equals the 0xFF of an
    // erased sector. Folding in i >> 8 and i >> 16 makes each 256-byte run differ from the one
    // before it.
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<char>(((i ^ (i >> 8) ^ (i >> 16)) * 31 + 1) & 0x7F);
    return image;
}

link::Bytes sectorOf(const std::string& image, int sector)
{
    // Expected flash contents of one sector. It starts as erased 0xFF and takes whatever part of
    // the image falls inside the sector. A sector wholly past the image end stays 0xFF, and a
    // partly filled last sector keeps a 0xFF tail.
    link::Bytes bytes(SectorSize, 0xFF);
    const std::size_t at = static_cast<std::size_t>(sector) * SectorSize;
    if (at < image.size())
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(SectorSize, image.size() - at),
                    bytes.begin());
    return bytes;
}

std::vector<std::uint32_t> addresses(const std::vector<int>& sectors)
{
    std::vector<std::uint32_t> out;
    // Start addresses in the same order as the sectors, for comparing with the first data word of
    // erase and write commands.
    for (const int s : sectors) out.push_back(sectorAddress(s));
    return out;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    // Inclusive on both ends; empty when first is greater than last.
    for (int s = first; s <= last; ++s) out.push_back(s);
    return out;
}

class FlashProgramming : public testkit::LoaderFixture {
protected:
    // Filled by programFlash. The tests expect 0 after a successful run and 1 after a failed RAM
    // write.
    std::uint8_t runResult = 0;

    FlashOutcome program(const std::string& image, int eraseLimit, int writeLimit,
                         std::optional<ProtectedArea> area = std::nullopt)
    {
        // Every call rewrites the same image.bin, so a loop of cases can reuse the fixture.
        const FlashJob job{dir.write("image.bin", image), eraseLimit, writeLimit, area};
        return programFlash(link, &log, job, runResult);
    }
    std::vector<int> sectorsWith(const std::vector<int>& counts) const
    {
        // Indexes of nonzero counts, ascending, so a count vector becomes a list of touched
        // sectors.
        std::vector<int> out;
        for (std::size_t s = 0; s < counts.size(); ++s)
            if (counts[s] != 0) out.push_back(static_cast<int>(s));
        return out;
    }
};

TEST(FlashWriteOrder, SectorTwoUpToTheLimitOrTheLastBlockThenSectorOne)
{
    // Per these cases, an image whose last byte is 0x26FFFF or 0x268000 reaches sector 38. A
    // 0x20000-byte image has nothing past sector 1, and 0x10000 bytes or fewer gives an empty
    // order. Sector 1 always comes last when it is written at all.
    const struct {
        std::int64_t size;
        int writeLimit;
        std::vector<int> order;
    } cases[] = {
        {0x270000, 38, [] { auto o = range(2, 38); o.push_back(1); return o; }()},
        {0x270000, 63, [] { auto o = range(2, 38); o.push_back(1); return o; }()},
        {0x400000, 38, [] { auto o = range(2, 38); o.push_back(1); return o; }()},
        {0x268001, 63, [] { auto o = range(2, 38); o.push_back(1); return o; }()},
        {0x30000, 38, {2, 1}},
        {0x20001, 38, {2, 1}},
        {0x20000, 38, {1}},  // no block past sector 1: no endless return to it
        {0x10001, 38, {1}},
        {0x10000, 38, {}},   // no OS sector at all
        {0, 38, {}},
        {0x270000, 1, {1}},  // a limit below sector 2 does not write sector 2 over and over
    };
    for (const auto& c : cases) EXPECT_EQ(writeOrder(c.size, c.writeLimit), c.order) << c.size << "/" << c.writeLimit;
}

TEST_F(FlashProgramming, WritesTheImageSectorOneLastAndLeavesTheRestAsTheLimitsSay)
{
    // Expected write order for a limit of 38 that the image reaches: sectors 2 through 38, then 1.
    const std::vector<int> upTo38 = [] { auto o = range(2, 38); o.push_back(1); return o; }();
    const struct {
        const char* name;
        std::size_t size;
        int eraseLimit, writeLimit;
        std::optional<ProtectedArea> area;
        std::vector<int> erased, written;
    } cases[] = {
        {"OS 2 image keeps its backup area", 0x270000, 38, 38, ProtectedArea{0xA0250000, 0x20000}, range(1, 36),
         [] { auto o = range(2, 36); o.push_back(1); return o; }()},
        {"storage erased", 0x270000, 63, 63, std::nullopt, range(1, 63), upTo38},
        {"storage untouched", 0x270000, 38, 63, std::nullopt, range(1, 38), upTo38},
        {"longer image cut", 0x400000, 38, 38, std::nullopt, range(1, 38), upTo38},
        {"short last block", 0x268000, 38, 38, std::nullopt, range(1, 38), upTo38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer per case, with its channel attached again, so erase and program counts
        // start from zero.
        peer = LoaderPeer{};
        link.AttachChannel(peer.channel());
        const std::string image = imageOf(c.size);
        ASSERT_EQ(program(image, c.eraseLimit, c.writeLimit, c.area), FlashOutcome::Written);
        const std::vector<int> erased = peer.eraseCounts(), programmed = peer.programCounts();
        EXPECT_EQ(sectorsWith(erased), c.erased);
        // Erase commands must name each erased sector exactly once and in ascending order.
        EXPECT_EQ(peer.firstWords(sub::ExEraseSector), addresses(c.erased)) << "each once, in order";
        EXPECT_EQ(peer.firstWords(sub::ExWriteFlash), addresses(c.written));
        std::set<int> written(c.written.begin(), c.written.end());
        // Sorts every sector into three kinds. Written sectors must match the image, sectors that
        // were erased but not written read 0xFF, and untouched sectors keep the peer's initial
        // 0x00 fill.
        for (int s = 0; s < 64; ++s) {
            const auto su = static_cast<std::size_t>(s);
            EXPECT_LE(programmed[su], 1) << s;
            if (written.count(s)) EXPECT_TRUE(peer.sectorBytes(s) == sectorOf(image, s)) << "sector " << s;
            else if (erased[su]) EXPECT_EQ(peer.sectorBytes(s), link::Bytes(SectorSize, 0xFF)) << s;
            else EXPECT_EQ(peer.sectorBytes(s), link::Bytes(SectorSize, 0x00)) << "untouched " << s;
        }
        // A successful run ends with the reboot command.
        EXPECT_EQ(peer.commands.back().subtype, sub::ExReboot);
        EXPECT_EQ(runResult, 0);
    }
}

TEST_F(FlashProgramming, BlocksTravelInPiecesIntoTheRamBuffer)
{
    // A three-sector image with limits of 3 erases sectors 1 to 3 and writes sector 2, then sector
    // 1.
    ASSERT_EQ(program(imageOf(0x30000), 3, 3), FlashOutcome::Written);
    std::vector<std::uint32_t> ram, counts;
    // Only the first block is collected: RAM writes up to the first write-flash command.
    for (const auto& c : peer.commands) {
        if (c.subtype == sub::ExWriteFlash) break;
        if (c.subtype != sub::ExWriteRam) continue;
        ram.push_back(c.word(0));
        counts.push_back(c.word(1));
        // Each RAM write carries two header words, the RAM address and the piece length, followed
        // by that many bytes.
        EXPECT_EQ(c.data.size(), c.word(1) + 8);
    }
    // 64 pieces of 1020 bytes make 65280, and one of 256 brings the block to 65536 = 0x10000
    // bytes, the length the flash command names.
    ASSERT_EQ(counts.size(), 65u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1020u), 64);
    EXPECT_EQ(counts.back(), 256u);
    // Pieces land back to back from 0x88030000, so the last starts 64 × 1020 bytes later.
    EXPECT_EQ(ram.front(), 0x88030000u);
    EXPECT_EQ(ram.back(), 0x88030000u + 64 * 1020);
    const auto flashCommand = std::find_if(peer.commands.begin(), peer.commands.end(),
                                           [](const auto& c) { return c.subtype == sub::ExWriteFlash; });
    ASSERT_NE(flashCommand, peer.commands.end());
    // Three words: the target address read by firstWords, the block length, and the RAM buffer to
    // copy from.
    EXPECT_EQ(flashCommand->data.size(), 12u);
    EXPECT_EQ(flashCommand->word(1), 0x10000u);
    EXPECT_EQ(flashCommand->word(2), 0x88030000u);

    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "fxEXcmdERASE_SECTOR: A0010000", "fxEXcmdERASE_SECTOR: A0020000",
                              "fxEXcmdERASE_SECTOR: A0030000", "Writing the flash...", "BlockRead: 00010000",
                              "fxEXcmdWRITE_FLASH: A0020000", "BlockRead: 00010000", "fxEXcmdWRITE_FLASH: A0010000",
                              "closefile", "fxEXcmdREBOOT"}));
    EXPECT_EQ(sink().textsOf(support::lmStatus),
              (std::vector<std::string>{"Erasing the flash...", "Writing the flash...", "Ready!"}));
    EXPECT_EQ(sink().textsOf(support::lmProgress1Max), (std::vector<std::string>{"3", "3"}));
    // While erasing, the position runs 0 to 3. While writing it runs 0, 1, 2. A final 0 follows.
    EXPECT_EQ(sink().textsOf(support::lmProgress1Position),
              (std::vector<std::string>{"0", "1", "2", "3", "0", "1", "2", "0"}));
    const auto& last = sink().messages();
    ASSERT_GE(last.size(), 4u);
    // The run ends with four messages that all read "0".
    for (std::size_t i = last.size() - 4; i < last.size(); ++i) EXPECT_EQ(last[i].text(), "0");
    // The fixture's clock only moves when code advances it, so this shows the run waits before
    // rebooting.
    EXPECT_GE(clock.monotonicMs(), 100) << "time for the reboot";
}

TEST_F(FlashProgramming, ProgressCountsProtectedSectorsOnlyWhileErasing)
{
    // The protected area 0xA0030000 plus 0x20000 covers sectors 3 and 4, so erasing goes 1, 2, 5
    // and writing goes 2, 5, 1.
    ASSERT_EQ(program(imageOf(0x60000), 5, 5, ProtectedArea{0xA0030000, 0x20000}), FlashOutcome::Written);
    EXPECT_EQ(peer.firstWords(sub::ExEraseSector), addresses({1, 2, 5}));
    EXPECT_EQ(peer.firstWords(sub::ExWriteFlash), addresses({2, 5, 1}));
    // Erase progress jumps from 2 to 5, stepping past the protected sectors. Write progress only
    // counts the three blocks actually written.
    EXPECT_EQ(sink().textsOf(support::lmProgress1Position),
              (std::vector<std::string>{"0", "1", "2", "5", "0", "1", "2", "3", "0"}));
    // Every sector's block is read, protected or not.
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BlockRead: 00010000"), 5);
}

TEST_F(FlashProgramming, SpeedIsAverageHighestAndCurrent)
{
    // 50 ms a piece for the first block, 100 ms for the second.
    int pieces = 0;
    peer.onCommand = [&](const LoaderPeer::Command& c) {
        // The first 65 pieces (one block) cost 50 ms each on the fake clock, and the next 65 cost
        // 100 ms each.
        if (c.subtype == sub::ExWriteRam) clock.advance(pieces++ < 65 ? 50 : 100);
    };
    ASSERT_EQ(program(imageOf(0x30000), 3, 3), FlashOutcome::Written);
    // 66056 bytes a block: 3.25 s, then 6.5 s.
    EXPECT_EQ(sink().textsOf(support::lmSpeed), (std::vector<std::string>{"20324/20324/20324", "13549/20324/10162"}));
}

TEST_F(FlashProgramming, CancelWhileErasingSectorFive)
{
    peer.onCommand = [](const LoaderPeer::Command& c) {
        // Sector 5 starts at 0xA0050000. The abort flag is raised while that erase command is
        // being answered.
        if (c.subtype == sub::ExEraseSector && c.word(0) == 0xA0050000) support::AbortState = 1;
    };
    EXPECT_EQ(program(imageOf(0x270000), 38, 38), FlashOutcome::Cancelled);
    // Sector 5's erase was still sent, so erasing stops only after the command during which the
    // cancel arrived.
    EXPECT_EQ(sectorsWith(peer.eraseCounts()), range(1, 5));
    EXPECT_EQ(peer.subtypes(), std::vector<std::string>(5, "72")) << "nothing written, no reboot";
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "fxEXcmdERASE_SECTOR: external_cancel");
    EXPECT_EQ(lines.back(), "closefile");
    EXPECT_TRUE(sink().dialogsShown().empty());
}

TEST_F(FlashProgramming, StopsOnAMissingAcknowledgementOrCancel)
{
    const link::Bytes nak = link::buildPacket(link::ptNak, sub::NakDefault);
    const link::Bytes roleswap = link::buildPacket(link::ptRoleswap, sub::Roleswap);
    const struct {
        const char* name;
        const char* subtype;
        // For example, 3 picks the third RAM write of a block.
        int nth;  // of that subtype, from 1
        std::optional<link::Bytes> answer;  // nullopt: the user presses Cancel
        FlashOutcome outcome;
        std::vector<std::string> lastLog;
        bool dialog;
        std::uint8_t runResult;
        // The total number of commands the peer records, counting the one that failed.
        std::size_t commands;
    } cases[] = {
        {"erase refused", "72", 2, nak, FlashOutcome::CommunicationFailed,
         {"fxEXcmdERASE_SECTOR: Communication failed!", "closefile"}, true, 0, 2},
        {"RAM write unanswered", "70", 3, link::Bytes{}, FlashOutcome::RamWriteFailed,
         {"fxEXcmdWRITE_RAM failed!", "result <> NONE", "closefile"}, false, 1, 6},
        {"RAM write refused", "70", 3, nak, FlashOutcome::RamWriteFailed,
         {"fxEXcmdWRITE_RAM failed!", "result <> NONE", "closefile"}, false, 1, 6},
        {"RAM write answered otherwise", "70", 3, roleswap, FlashOutcome::CommunicationFailed,
         {"Communication failed!", "closefile"}, true, 0, 6},
        {"programming refused", "71", 1, nak, FlashOutcome::CommunicationFailed,
         {"fxEXcmdWRITE_FLASH: A0020000", "Communication failed!", "closefile"}, true, 0, 3 + 65 + 1},
        {"cancel while writing", "70", 10, std::nullopt, FlashOutcome::Cancelled, {"external_cancel", "closefile"},
         false, 0, 3 + 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer is not rebuilt between cases, so its record, the abort flag and the result byte
        // are reset by hand.
        peer.commands.clear();
        support::AbortState = 0;
        runResult = 0;
        int seen = 0;
        peer.answerOverride = [&](const LoaderPeer::Command& command) -> std::optional<link::Bytes> {
            // Only the nth command of the chosen subtype gets a scripted answer. Returning nullopt
            // lets the peer answer as usual.
            if (command.subtype != c.subtype || ++seen != c.nth) return std::nullopt;
            // With no scripted answer the abort flag is raised, and the command itself is still
            // answered normally.
            if (!c.answer) support::AbortState = 1;
            return c.answer;
        };
        // Only the cases that end in CommunicationFailed show the error dialog.
        if (c.dialog) sink().expectDialog(MsgKind::Error, support::mrOk, "Communication failed!");
        EXPECT_EQ(program(imageOf(0x30000), 3, 3), c.outcome);
        const auto lines = logLines();
        ASSERT_GE(lines.size(), c.lastLog.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.lastLog.size()), lines.end()),
                  c.lastLog);
        EXPECT_EQ(runResult, c.runResult);
        EXPECT_EQ(peer.commands.size(), c.commands);
        // No failure path reaches the reboot command.
        EXPECT_NE(peer.commands.back().subtype, sub::ExReboot);
    }
}

TEST_F(FlashProgramming, RefusalsBeforeAnythingIsErased)
{
    sink().expectDialog(MsgKind::Error, support::mrOk, "Invalid filesize 00010000");
    // A 0x10000-byte image has no OS sector, so it is refused with a dialog naming its size.
    EXPECT_EQ(program(imageOf(0x10000), 38, 38), FlashOutcome::InvalidImage);

    const FlashJob missing{dir.file("missing.bin"), 38, 38, std::nullopt};
    // A missing image file throws instead of returning an outcome.
    EXPECT_THROW(programFlash(link, &log, missing, runResult), ImageFileError);

    const struct {
        int eraseLimit, writeLimit;
        std::size_t size;
    } limits[] = {
        {0, 0, 0x270000}, {64, 38, 0x270000}, {38, 64, 0x270000},
        {38, 63, 0x400000},  // would write sector 39, which was not erased
        {2, 38, 0x270000},
    };
    for (const auto& l : limits)
        EXPECT_THROW(program(imageOf(l.size), l.eraseLimit, l.writeLimit), std::invalid_argument)
            << l.eraseLimit << "/" << l.writeLimit;
    // All of these checks run before anything is sent over the link.
    EXPECT_TRUE(peer.commands.empty());
}

TEST(FlashProtectedArea, FromTheImageChecksBackupArea)
{
    // An offset of 0 gives no protected area.
    EXPECT_EQ(protectedAreaOf(0, 2), std::nullopt);
    const auto area = protectedAreaOf(0x250000, 2);
    ASSERT_TRUE(area);
    // covers is half open. Offset 0x250000 becomes 0xA0250000, and two 0x10000-byte blocks reach
    // up to, but not including, 0xA0270000.
    EXPECT_FALSE(area->covers(0xA0240000));
    EXPECT_TRUE(area->covers(0xA0250000));
    EXPECT_TRUE(area->covers(0xA0260000));
    EXPECT_FALSE(area->covers(0xA0270000));
}

}  // namespace
}  // namespace qm::maintenance
