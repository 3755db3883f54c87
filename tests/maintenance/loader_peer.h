#pragma once
// A recovery loader at the far end of an in-memory channel: the virtual
// calculator, running the loader, answers the packets the link writes. Tests
// bend single answers with answerOverride (otherAnswer for packets that are
// no command) and act on a command (press Cancel, let time pass) with
// onCommand.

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
#include "sim/loader.h"
#include "sim/virtual_calculator.h"
#include "support/mini_logger.h"

namespace qm::testkit {

class LoaderPeer {
public:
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

    // Every command that arrived, answered or not.
    std::vector<Command> commands;

    // Returns the bytes to answer with instead of the loader's (empty: silence),
    // or nullopt to let the loader answer.
    std::function<std::optional<link::Bytes>(const Command&)> answerOverride;
    std::function<void(const Command&)> onCommand;
    // Answers packets that are no command (resend requests...) in place of the calculator.
    std::function<link::Bytes(const link::Packet&)> otherAnswer;

    sim::CalculatorModel& model() { return calculator_.model(); }
    const sim::CalculatorModel& model() const { return calculator_.model(); }
    // The loader runs again, as after an upload (a restart leaves it).
    void startLoader() { model().startLoader(); }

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
        const auto at = model().flash.begin() + static_cast<std::ptrdiff_t>(sector) * sim::SectorSize;
        return link::Bytes(at, at + sim::SectorSize);
    }
    // Per sector of the flash, how often it was erased or programmed.
    std::vector<int> eraseCounts() const { return perSector(&sim::CalculatorModel::erasesOf); }
    std::vector<int> programCounts() const { return perSector(&sim::CalculatorModel::programmingsOf); }
    std::optional<std::uint32_t> contrast() const { return model().contrast; }

    static link::Bytes ack() { return sim::ackPacket(); }
    // The acknowledgement and a SystemInfo record of any length, which the loader never sends.
    static link::Bytes systemInfoAnswer(const link::Bytes& record)
    {
        link::Bytes both = ack();
        const link::Bytes part = link::escapeData(record.data(), record.size());
        const link::Bytes packet = link::buildPacket(link::ptData, link::sub::ExSystemInfo, part);
        both.insert(both.end(), packet.begin(), packet.end());
        return both;
    }

private:
    // 64 sectors holding an old OS everywhere, and the loader started from it.
    static sim::CalculatorModel loaderModel()
    {
        sim::CalculatorModel model = sim::CalculatorModel::standard();
        model.flash.assign(64 * sim::SectorSize, 0x00);
        model.startLoader();
        return model;
    }

    link::Bytes take(const link::Packet& packet)
    {
        if (packet.type != link::ptCommand) return otherAnswer ? otherAnswer(packet) : calculator_.answer(packet).packet;
        Command c{packet.subtype, link::unescapeData(packet.data.data(), packet.data.size())};
        commands.push_back(c);
        if (onCommand) onCommand(c);
        if (answerOverride)
            if (auto answer = answerOverride(c)) return *answer;
        return calculator_.answer(packet).packet;
    }

    std::vector<int> perSector(std::uint32_t (sim::CalculatorModel::*countOf)(std::size_t) const) const
    {
        std::vector<int> out(model().flash.size() / sim::SectorSize);
        for (std::size_t s = 0; s < out.size(); ++s) out[s] = static_cast<int>((model().*countOf)(s));
        return out;
    }

    sim::VirtualCalculator calculator_{loaderModel()};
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
