#pragma once
// A recovery loader at the far end of an in-memory channel: it reads the
// packets the link writes, keeps a NOR flash (erasing sets bytes to 0xFF,
// programming can only clear bits) and its RAM buffer, and answers as the
// loader does. Tests bend single answers with answerOverride and act on a
// command (press Cancel, let time pass) with onCommand.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/hardware.h"
#include "channels/memory_channel.h"
#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "link/packet.h"
#include "support/mini_logger.h"

namespace qm::testkit {

class LoaderPeer {
public:
    static constexpr std::uint32_t FlashBase = 0xA0000000;
    static constexpr std::uint32_t Sector = 0x10000;
    static constexpr std::uint32_t RamBase = 0x88030000;

    struct Command {
        std::string subtype;
        link::Bytes data;  // unescaped
        std::uint32_t word(std::size_t index) const
        {
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | data.at(index * 4 + i);
            return v;
        }
    };

    std::vector<Command> commands;
    link::Bytes flash = link::Bytes(64 * Sector, 0x00);  // an old OS everywhere
    link::Bytes ram = link::Bytes(Sector, 0x00);
    std::vector<int> eraseCount = std::vector<int>(64, 0);
    std::vector<int> programCount = std::vector<int>(64, 0);
    link::Bytes systemInfo;  // plain; sent escaped in the "761" packet
    std::uint32_t contrast = 0;

    // Returns the bytes to answer with instead of the loader's (empty: silence),
    // or nullopt to let the loader answer.
    std::function<std::optional<link::Bytes>(const Command&)> answerOverride;
    std::function<void(const Command&)> onCommand;
    // Answers packets that are no command (resend requests...); none by default.
    std::function<link::Bytes(const link::Packet&)> otherAnswer;

    std::unique_ptr<channels::THardware> channel()
    {
        auto memory = std::make_unique<channels::MemoryChannel>();
        memory->onWrite = [this](channels::MemoryChannel& self, const std::uint8_t* bytes, int count) {
            for (int i = 0; i < count; ++i)
                if (auto packet = reader_.push(bytes[i])) self.queue(take(*packet));
        };
        return std::make_unique<channels::THardware>(channels::ckUsb, std::move(memory));
    }

    std::vector<std::string> subtypes() const
    {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(c.subtype);
        return out;
    }
    // The first words of every command of a subtype (the addresses, mostly).
    std::vector<std::uint32_t> firstWords(std::string_view subtype) const
    {
        std::vector<std::uint32_t> out;
        for (const auto& c : commands)
            if (c.subtype == subtype) out.push_back(c.word(0));
        return out;
    }
    link::Bytes sectorBytes(int sector) const
    {
        const auto at = flash.begin() + static_cast<std::ptrdiff_t>(sector) * Sector;
        return link::Bytes(at, at + Sector);
    }

    static link::Bytes ack() { return link::buildPacket(link::ptAck, link::sub::Ack); }

private:
    link::Bytes take(const link::Packet& packet)
    {
        if (packet.type != link::ptCommand) return otherAnswer ? otherAnswer(packet) : link::Bytes{};
        Command c{packet.subtype, link::unescapeData(packet.data.data(), packet.data.size())};
        commands.push_back(c);
        if (onCommand) onCommand(c);
        if (answerOverride)
            if (auto answer = answerOverride(c)) return *answer;
        return loaderAnswer(c);
    }

    static int sectorOf(std::uint32_t address) { return static_cast<int>((address - FlashBase) / Sector); }

    link::Bytes loaderAnswer(const Command& c)
    {
        namespace sub = link::sub;
        if (c.subtype == sub::ExWriteRam) {
            const std::uint32_t count = c.word(1);
            std::copy_n(c.data.begin() + 8, count, ram.begin() + (c.word(0) - RamBase));
        } else if (c.subtype == sub::ExWriteFlash) {
            const int sector = sectorOf(c.word(0));
            ++programCount.at(static_cast<std::size_t>(sector));
            for (std::uint32_t i = 0; i < c.word(1); ++i) flash.at(c.word(0) - FlashBase + i) &= ram.at(c.word(2) - RamBase + i);
        } else if (c.subtype == sub::ExEraseSector) {
            const int sector = sectorOf(c.word(0));
            ++eraseCount.at(static_cast<std::size_t>(sector));
            std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(sector) * Sector, Sector, 0xFF);
        } else if (c.subtype == sub::ExSystemInfo) {
            link::Bytes both = ack();
            const link::Bytes part = link::escapeData(systemInfo.data(), systemInfo.size());
            const link::Bytes record = link::buildPacket(link::ptData, sub::ExSystemInfo, part);
            both.insert(both.end(), record.begin(), record.end());
            return both;
        } else if (c.subtype == sub::ExLcdContrast) {
            contrast = c.word(0);
        } else if (c.subtype == sub::ExBiosStartup || c.subtype == sub::ExReboot) {
            return {};
        }
        return ack();
    }

    link::PacketReader reader_;
};

// A link to a LoaderPeer, a scripted window on a manual clock, and the run's
// log file.
class LoaderFixture : public ::testing::Test {
protected:
    support::ManualClock clock;
    ScriptedWindow window{clock};
    TempDir dir;
    LoaderPeer peer;
    link::TFX9860sio link{channels::ckUsb, clock};
    support::TMiniLogger log{"recovery", dir.path().string(), clock};

    void SetUp() override
    {
        support::AbortState = 0;
        link.AttachChannel(peer.channel());
        log.Enabled = true;
        log.InProgramDir = true;
    }
    void TearDown() override { support::AbortState = 0; }
    ScriptedSink& sink() { return window.sink(); }

    // The texts of the log file's lines, without program name and time.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        if (log.FileName.empty()) return lines;
        const std::string file = readFile(log.FileName);
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t end = file.find("\r\n", at);
            std::string line = file.substr(at, end - at);
            for (int field = 0; field < 3; ++field) line = line.substr(line.find(' ') + 1);
            lines.push_back(line);
            at = end == std::string::npos ? file.size() : end + 2;
        }
        return lines;
    }
    bool logged(std::string_view text) const
    {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

}  // namespace qm::testkit
