/*
 * Drives TFX9860sio against a scripted calculator over an in-memory channel. Each packet the link
 * writes is kept in sent and answered with the next packet queued in answers, so a test lists the
 * calculator's replies in the order the link asks for them. When the queue runs dry the link hears
 * nothing, which is how a calculator that stops answering is shown. The tests cover RAM and flash
 * reception (roleswap, refusal, damaged or misnumbered blocks, cancelling), uploads with their
 * request, escaping and header addresses, the overwrite question and the device-information text.
 * Each test reads the return value, the file written, the packets sent and the sink's log and
 * progress messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "channels/memory_channel.h"
#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"

namespace qm::link {
namespace {

using channels::MemoryChannel;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The RAM's blocks as the calculator sends them.
Bytes dataBlock(std::uint32_t total, std::uint32_t number, const Bytes& bytes)
{
    // A RAM block is a data packet whose data is a block part: hex total, hex number, escaped
    // bytes.
    return buildPacket(ptData, sub::RamImage, blockPart(total, number, bytes.data(), bytes.size()));
}

// A calculator that answers each packet the link writes with the next one of
// a list, and keeps what it was sent.
class ScriptedCalculator : public ::testing::Test {
protected:
    // The window and the link share this one ManualClock.
    support::ManualClock clock;
    testkit::ScriptedWindow window{clock};
    testkit::TempDir dir;
    // The link has no channel until SetUp attaches one.
    TFX9860sio link{channels::ckUsb, clock};
    std::deque<Bytes> answers;
    std::vector<Bytes> sent;

    void SetUp() override
    {
        // AbortState is global, so it is cleared before and after each test and a cancel cannot
        // leak into the next one.
        support::AbortState = 0;
        auto channel = std::make_unique<MemoryChannel>();
        // One answer per write, in queue order; a write made when the queue is empty gets no
        // answer at all.
        channel->onWrite = [this](MemoryChannel& self, const std::uint8_t* bytes, int count) {
            sent.emplace_back(bytes, bytes + count);
            if (!answers.empty()) {
                self.queue(answers.front());
                answers.pop_front();
            }
        };
        link.AttachChannel(std::make_unique<channels::THardware>(channels::ckUsb, std::move(channel)));
    }
    void TearDown() override { support::AbortState = 0; }
    testkit::ScriptedSink& sink() { return window.sink(); }
    void answer(Bytes b) { answers.push_back(std::move(b)); }
    // Queues the two replies a RAM reception begins with: the acknowledgement of the request, then
    // the calculator's RAM-image command, whose field block gives RamImageSize as its third number
    // and "fls0" as its fifth field.
    void ramStart()
    {
        answer(buildPacket(ptAck, sub::Ack));  // the request
        const std::string block = commandFieldBlock(0, 0, RamImageSize, {"", "", "", "", "fls0", ""});
        answer(buildPacket(ptCommand, sub::RamImage, reinterpret_cast<const std::uint8_t*>(block.data()),
                           block.size()));
    }
};

TEST_F(ScriptedCalculator, RoleswapRightAfterTheFirstAcknowledgementLeavesAnEmptyFile)
{
    ramStart();
    answer(buildPacket(ptRoleswap, sub::Roleswap));
    const std::string out = dir.file("ram.bin");
    EXPECT_EQ(link.ReceiveRAM("fls0", out), 1);
    EXPECT_TRUE(sink().logContains("Received roleswap!"));
    EXPECT_EQ(testkit::readFile(out), "");
    // 0x1C = 28 data characters: the 24-character fixed part of the field block plus "fls0".
    EXPECT_EQ(text(sent[0]).substr(0, 8), "\x01" "2F1" "001C") << "the request names the device";
    EXPECT_NE(text(sent[0]).find("fls0"), std::string::npos);
}

TEST_F(ScriptedCalculator, RefusedRequestShowsTheBackupHint)
{
    answer(buildPacket(ptNak, sub::NakNotPossible));
    sink().expectDialog(support::MsgKind::Error, support::mrOk, "Backup is supported by Link/receive-mode only!");
    const std::string out = dir.file("f.fls");
    EXPECT_EQ(link.ReceiveFlash("fls0", out, 0), 0);
    EXPECT_EQ(testkit::readFile(out), "");
    // Only the request went out.
    EXPECT_EQ(sent.size(), 1u) << "no roleswap after a refusal";
}

TEST_F(ScriptedCalculator, BlocksAreUnescapedAndAppendedAndProgressReported)
{
    ramStart();
    Bytes first(256), second(256);
    for (int i = 0; i < 256; ++i) {
        first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        second[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    }
    // A block of all 256 byte values escapes to 289 bytes (33 values gain one each). With the 8
    // block digits that is the 297 in the log.
    answer(dataBlock(2, 1, first));
    answer(dataBlock(2, 2, second));
    answer(buildPacket(ptRoleswap, sub::Roleswap));  // the calculator hands back early
    const std::string out = dir.file("ram.bin");
    EXPECT_EQ(link.ReceiveRAM("fls0", out), 1);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(testkit::readFile(out), text(both));
    // The progress maximum is the total from the first block; the address messages are running
    // counts of raw bytes written.
    EXPECT_EQ(sink().textsOf(support::lmProgress1Max), std::vector<std::string>{"2"});
    EXPECT_EQ(sink().textsOf(support::lmFlashAddress), (std::vector<std::string>{"256", "512"}));
    EXPECT_TRUE(sink().logContains("Received 297 bytes.")) << "the data size as it travelled";
}

TEST_F(ScriptedCalculator, FaultsInTheBlockStreamEndWithAClearErrorAndAPrefix)
{
    const Bytes block(256, 0x41);
    // One copy more than MaxResends, so the queue cannot run dry before the link gives up.
    constexpr std::size_t tries = TFX9860sio::MaxResends + 1;
    std::vector<Bytes> outOfSequence(tries, dataBlock(3, 3, block));
    // The out-of-sequence case opens with a good block 1, so its file holds one accepted block.
    outOfSequence.insert(outOfSequence.begin(), dataBlock(3, 1, block));
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        const char* error;
    } cases[] = {
        // Numbers that stay wrong however often the block is asked for again.
        {"out of sequence", outOfSequence, "out of sequence"},
        {"data after the last block", {dataBlock(1, 1, block), dataBlock(1, 2, block)}, "sync error"},
        // A block that cannot be right is asked for again, and again.
        {"block too large", std::vector<Bytes>(tries, dataBlock(2, 1, Bytes(300, 0x41))),
         "Damaged data block received 9 times"},
    };
    for (const auto& c : cases) {
        // The fixture is shared across cases, so both queues start empty each time.
        answers.clear();
        sent.clear();
        ramStart();
        for (const auto& b : c.blocks) answer(b);
        const std::string out = dir.file(std::string(c.name) + ".bin");
        try {
            // The return value is ignored: each case must end in a LinkError.
            link.ReceiveRAM("fls0", out);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LinkError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
        }
        const std::string file = testkit::readFile(out);
        // Only whole accepted blocks reach the file: its length is a multiple of 256 and every
        // byte is 'A'.
        EXPECT_EQ(file.size() % 256, 0u) << c.name;
        EXPECT_EQ(file, std::string(file.size(), 'A')) << c.name << ": the file holds whole accepted blocks";
    }

    // A calculator that stops answering: result 0, the file keeps what came.
    answers.clear();
    ramStart();
    // Block 1 of 5 arrives and the next write gets no answer, so the link returns 0 and keeps
    // those 256 bytes.
    answer(dataBlock(5, 1, block));
    const std::string out = dir.file("cut.bin");
    EXPECT_EQ(link.ReceiveRAM("fls0", out), 0);
    EXPECT_EQ(testkit::readFile(out), std::string(256, 'A'));
}

// The sum cannot see two changes that cancel; in the block numbers they would
// put a good block in the wrong place. Such a block is asked for again.
TEST_F(ScriptedCalculator, DamagedBlockNumbersAreAskedForAgain)
{
    Bytes first(256, 0x41), second(256, 0x42);
    // A NAK with subtype "01" is the resend request.
    const Bytes resend = buildPacket(ptNak, "01");
    struct Case {
        const char* name;
        Bytes damaged;  // in place of the second block
    } cases[] = {
        {"number", dataBlock(2, 3, second)},
        {"total", dataBlock(3, 2, second)},
        {"both", dataBlock(1, 1, second)},
    };
    for (const auto& c : cases) {
        answers.clear();
        sent.clear();
        ramStart();
        answer(dataBlock(2, 1, first));
        answer(c.damaged);
        answer(dataBlock(2, 2, second));  // the resend
        answer(buildPacket(ptRoleswap, sub::Roleswap));
        const std::string out = dir.file(std::string(c.name) + ".bin");
        EXPECT_EQ(link.ReceiveRAM("fls0", out), 1) << c.name;
        EXPECT_EQ(testkit::readFile(out), std::string(256, 'A') + std::string(256, 'B')) << c.name;
        // Exactly one resend request per case, answered by the good copy queued after the damaged
        // block.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), resend), 1) << c.name;
    }

    // A total that comes again in the resend is the calculator's own.
    answers.clear();
    ramStart();
    answer(dataBlock(2, 1, first));
    // Total 3 arrives twice running; after the repeat the link takes 3 as the total, expects a
    // third block and writes it.
    answer(dataBlock(3, 2, second));
    answer(dataBlock(3, 2, second));
    answer(dataBlock(3, 3, first));
    answer(buildPacket(ptRoleswap, sub::Roleswap));
    const std::string out = dir.file("new-total.bin");
    EXPECT_EQ(link.ReceiveRAM("fls0", out), 1);
    EXPECT_EQ(testkit::readFile(out), std::string(256, 'A') + std::string(256, 'B') + std::string(256, 'A'));
}

TEST_F(ScriptedCalculator, UploadSendsNumberedEscapedBlocks)
{
    // 257 bytes make two blocks, 256 and 1; the first two bytes need escaping.
    Bytes program(257, 0x30);
    program[0] = 0x0A;
    program[1] = 0x5C;
    const std::string path = dir.write("prog.bin", text(program));
    // Three acknowledgements: the request, block 1 and block 2.
    for (int i = 0; i < 3; ++i) answer(buildPacket(ptAck, sub::Ack));
    TransferSource source;
    source.path = path;
    source.firstBlockValue = "x";
    EXPECT_EQ(link.TransferFile(0, source), 1);
    ASSERT_EQ(sent.size(), 3u);
    // The request's data is 0x18 = 24 characters; its last three bytes, checksum and NUL, are
    // copied from what was sent.
    EXPECT_EQ(text(sent[0]), std::string("\x01" "561" "0018" "00000101" "88030000" "88030000") + text(Bytes{sent[0].end() - 3, sent[0].end()}));
    EXPECT_EQ(sent[0].back(), 0x00) << "the request ends with a NUL";
    const std::string b1 = text(sent[1]), b2 = text(sent[2]);
    // 0x10A = 266: 8 block digits, 256 bytes, and one extra byte each for 0x0A and 0x5C.
    EXPECT_EQ(b1.substr(0, 16), "\x02" "561" "010A" "00020001");
    EXPECT_EQ(b1.substr(16, 4), "\x5C\x2A\x5C\x5C") << "0x0A and 0x5C travel escaped";
    // Offset 50 = 16 header characters + 4 for escaped raw bytes 0 and 1 + 30 for raw bytes 2 to
    // 31, so raw byte 32 starts there.
    EXPECT_EQ(b1.substr(16 + 4 + 30, 4), "\xFF\xFF\xFF\xFF") << "first-block value -1 at bytes 32..35";
    // The last block carries its 8 digits and the one remaining byte, 0x30, i.e. '0'.
    EXPECT_EQ(b2.substr(0, 17), "\x02" "561" "0009" "00020002" "0");
    EXPECT_EQ(sink().textsOf(support::lmProgress1Max), std::vector<std::string>{"2"});
}

TEST_F(ScriptedCalculator, UploadAddressesComeFromTheHeader)
{
    // The load address comes from bytes 36–39 and the start address from 40–43, each as eight hex
    // digits in byte order.
    Bytes header(48, 0);
    const std::uint8_t load[4] = {0x88, 0x02, 0x40, 0x00}, start[4] = {0x88, 0x02, 0x41, 0x10};
    std::copy(load, load + 4, header.begin() + 36);
    std::copy(start, start + 4, header.begin() + 40);
    std::string l, s;
    ASSERT_TRUE(TFX9860sio::ReadUploadAddresses(dir.write("h.bin", text(header)), l, s));
    EXPECT_EQ(l, "88024000");
    EXPECT_EQ(s, "88024110");
    std::string sl, ss;
    // A 47-byte file is too short to hold the addresses, yet the call returns true with empty
    // strings.
    ASSERT_TRUE(TFX9860sio::ReadUploadAddresses(dir.write("short.bin", std::string(47, 'x')), sl, ss));
    EXPECT_EQ(sl, "");
    // A file that cannot be opened returns false.
    EXPECT_FALSE(TFX9860sio::ReadUploadAddresses(dir.file("missing.bin"), sl, ss));
    // "@@MEMFILE@@" is accepted though no file of that name was written, and yields load address
    // 88024000.
    ASSERT_TRUE(TFX9860sio::ReadUploadAddresses("@@MEMFILE@@", sl, ss));
    EXPECT_EQ(sl, "88024000");

    TransferSource empty;
    empty.path = dir.write("empty.bin", "");
    // An empty file throws LinkError with "filesize 0:" and the path.
    try {
        link.TransferFile(0, empty);
        FAIL();
    } catch (const LinkError& e) {
        EXPECT_EQ(std::string(e.what()), "filesize 0:" + empty.path);
    }
}

TEST_F(ScriptedCalculator, OverwriteQuestionIsAnsweredYes)
{
    answer(buildPacket(ptNak, sub::NakOverwriteQuestion));
    answer(buildPacket(ptAck, sub::Ack));  // after 0x06 "010"
    answer(buildPacket(ptAck, sub::Ack));  // the block
    TransferSource source;
    source.path = dir.write("p.bin", "abc");
    EXPECT_EQ(link.TransferFile(0, source), 1);
    ASSERT_EQ(sent.size(), 3u);
    // The overwrite question is answered with the fixed AckOverwrite packet, and the block
    // follows.
    EXPECT_EQ(text(sent[1]), "\x06" "0106F");
}

TEST(DeviceInfo, TextShowsEachFieldUpToItsEnd)
{
    std::uint8_t record[DeviceInfoSize];
    std::fill(std::begin(record), std::end(record), 0xFF);
    record[0] = 'A';
    record[1] = 'B';
    record[2] = 'C';
    // Text stops at the first 0xFF, so only "ABC" shows; a field of 0xFF alone prints an empty
    // value after its label.
    const std::string t = TFX9860sio::DeviceInfoText(record);
    EXPECT_EQ(t.substr(0, t.find("\r\n") + 2), "HardwareIdentifier: ABC\r\n");
    EXPECT_NE(t.find("ProcessorIdentifier: \r\n"), std::string::npos);
    // One line, ending in CRLF, per field: 16 in all.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 16);
}

}  // namespace
}  // namespace qm::link

namespace qm::link {
namespace {

TEST_F(ScriptedCalculator, CancelEndsTheReceptionWithoutSuccess)
{
    ramStart();
    const Bytes block(256, 0x41);
    answer(dataBlock(4, 1, block));
    answer(dataBlock(4, 2, block));
    // The sink's processing callback raises the global abort flag, and the link ends the reception
    // with 0.
    window.sink().whileProcessing = [](int) { support::AbortState = 1; };
    const std::string out = dir.file("cancelled.bin");
    EXPECT_EQ(link.ReceiveRAM("fls0", out), 0);
    EXPECT_EQ(testkit::readFile(out), std::string(256, 'A')) << "the block received before the cancel is kept";
}

}  // namespace
}  // namespace qm::link
