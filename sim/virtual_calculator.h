#pragma once
// The calculator's side of the link, without any cable: what a calculator in
// receive mode answers to each packet of the PC. A transport feeds it whole
// packets (read with link::PacketReader) and sends back what it returns.
//
// Passive, the calculator answers every packet with one packet. Commands are
// served from a table keyed by the command's subtype; a command may leave an
// Activity behind, which starts when the PC hands over the active role with a
// roleswap: the calculator then sends its own packets (a command, numbered
// data blocks), each answered by the PC, and ends with a roleswap that makes
// it passive again. A command may also open a Reception: the PC then sends a
// run of packets (an upload's data blocks), each answered by the calculator,
// which stays passive. Resend requests and terminations are handled here for
// every command alike.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"

namespace qm::sim {

using link::Bytes;

// Index of each text in CalculatorModel::deviceInfo, in the order of
// link::DeviceInfoFields.
enum DeviceInfoIndex : std::size_t {
    diHardware,
    diProcessor,
    diPreprogrammedRomCapacity,
    diFlashRomCapacity,
    diRamCapacity,
    diPreprogrammedRomVersion,
    diBootCodeVersion,
    diBootCodeOffset,
    diBootCodeSize,
    diOsCodeVersion,
    diOsCodeOffset,
    diOsCodeSize,
    diProtocolVersion,
    diProductId1,
    diProductId2,
    diUserName,
};

// What answers the link now: the OS's receive mode, the boot code's own
// receive mode (after a restart into it, or when the flash holds no OS), or
// an uploaded program, which the simulator takes for the recovery loader.
enum class Running { Os, BootCode, Loader };

// What the recovery loader finds out about the calculator (sim/loader.h).
struct LoaderSettings {
    // What a loader started from the OS reports (1..4); one started from the
    // boot code reports 0.
    std::uint16_t invokedBy = 1;
    // None: the loader looks up the boot code's date and checksum in the flash.
    std::optional<std::uint16_t> biosType;
    // None: the flash's bytes at 0xFFD0 (eight 0xFF without a flash).
    std::optional<std::array<std::uint8_t, 8>> calcId;
    std::uint32_t flashDevice = 0x007E0A00;
    std::uint32_t flashManufacturer = 0x00000001;
    std::uint32_t processorVersion = 0x10300B00;
    std::uint32_t productRegister = 0x00002C00;
};

// What a calculator is, as far as the link can tell.
struct CalculatorModel {
    std::array<std::string, 16> deviceInfo;
    std::uint8_t deviceInfoPadding = 0xFF;  // what fills each field after its text
    std::uint32_t lineSpeed = 9600;         // the serial line's speed now
    Bytes flash;  // what a flash request sends; empty: the request is refused
    Bytes ram;    // the same for a RAM request
    // The last program uploaded whole, and where it is to be loaded and started.
    Bytes uploadedProgram;
    std::uint32_t uploadLoadAddress = 0;
    std::uint32_t uploadStartAddress = 0;
    bool askOverwrite = false;  // ask the PC before taking an upload

    Running running = Running::Os;
    LoaderSettings loader;
    // Left by the loader: what the running one reports as its starter, its
    // RAM staging buffer, the contrast it was told last, what it did to each
    // 64 KiB flash sector, and the restarts it caused ("77", "78", "79").
    std::uint16_t loaderInvokedBy = 0;
    Bytes stagingBuffer;
    std::optional<std::uint32_t> contrast;
    std::vector<std::uint32_t> sectorErases;
    std::vector<std::uint32_t> sectorProgrammings;
    std::uint32_t restarts = 0;

    // What running an uploaded program does: the loader takes over the link.
    void startLoader();
    std::uint32_t erasesOf(std::size_t sector) const;
    std::uint32_t programmingsOf(std::size_t sector) const;

    // A plausible calculator with empty memories.
    static CalculatorModel standard();
    // standard() with the generated flash and RAM of memories.h.
    static CalculatorModel withMemories();
    // standard() with these memories; the device information shows the flash's OS version.
    static CalculatorModel withMemories(Bytes flash, Bytes ram);
};

// The 164-byte device-information record. A text longer than its field, or
// one containing 0x00 or 0xFF (which would end it early when read back),
// raises std::invalid_argument naming the field.
Bytes deviceInfoRecord(const CalculatorModel& model);

// The fields of a command packet's data (see link::commandFieldBlock).
struct CommandFields {
    std::uint32_t overwriteMode = 0;
    std::uint32_t dataType = 0;
    std::uint32_t fileSize = 0;
    std::array<std::string, 6> strings;
};
// nullopt unless the data is exactly a well-formed field block.
std::optional<CommandFields> parseCommandFields(const Bytes& data);

// The plain acknowledgement, and a negative one with its code.
Bytes ackPacket();
Bytes nakPacket(std::string_view code = link::sub::NakDefault);

// Line speeds the link-settings command may choose.
bool isSupportedLineSpeed(std::uint32_t baud);

// What the calculator does while it holds the active role.
class Activity {
public:
    struct Step {
        Bytes packet;
        bool handsBack = false;  // the packet returns the active role to the PC
    };

    virtual ~Activity() = default;
    // The first packet, once the PC has handed over the active role.
    virtual Step begin(CalculatorModel& model) = 0;
    // The PC's answer to the last packet (resend requests and terminations
    // never get here).
    virtual Step next(CalculatorModel& model, const link::Packet& answer) = 0;
};

// What the calculator does with a run of packets the PC sends after a command
// (data blocks, the answer to a question), while it stays passive. A packet
// of another kind ends the run before it is served as usual.
class Reception {
public:
    struct Step {
        Bytes answer;
        bool done = false;   // the run is over
        std::string note{};  // a line for the simulator's log; empty: none
    };

    virtual ~Reception() = default;
    // A data packet, an acknowledgement or a negative acknowledgement other
    // than a resend request.
    virtual Step take(CalculatorModel& model, const link::Packet& packet) = 0;
};

// What a command handler decides.
struct CommandResult {
    Bytes answer;
    std::optional<std::uint32_t> lineSpeedAfter;  // switch once the answer is out
    std::unique_ptr<Activity> activity;           // runs after the PC's roleswap
    std::unique_ptr<Reception> reception{};       // takes the PC's next packets
    std::string note{};                           // for the simulator's log; empty: none
    // Sent right after the answer without waiting for the PC; a resend
    // request then repeats this one, the last packet sent.
    Bytes then{};
};
using CommandHandler = std::function<CommandResult(CalculatorModel& model, const link::Packet& command)>;

// One answer to the transport.
struct Reply {
    Bytes packet;                                 // empty: nothing to send
    std::optional<std::uint32_t> lineSpeedAfter;  // change the line once the packet is out
    std::string note{};                           // for the simulator's log; empty: none
};

class VirtualCalculator {
public:
    // A resend request is served this often for one packet.
    static constexpr int MaxResends = 8;

    // Raises std::invalid_argument when the model's device information cannot
    // be sent (see deviceInfoRecord).
    explicit VirtualCalculator(CalculatorModel model);

    Reply answer(const link::Packet& packet);

    // Adds or replaces the handler of a command subtype (link::sub::LinkSettings...)
    // in receive mode, and while the loader runs.
    void registerCommand(std::string_view subtype, CommandHandler handler);
    void registerLoaderCommand(std::string_view subtype, CommandHandler handler);
    // Back to a fresh start: no activity pending or running, no run of
    // packets being received, nothing to resend.
    void endSession();

    const CalculatorModel& model() const { return model_; }
    CalculatorModel& model() { return model_; }
    bool active() const { return running_ != nullptr; }
    bool receiving() const { return receiving_ != nullptr; }

private:
    Reply passiveAnswer(const link::Packet& packet);
    Reply activeAnswer(const link::Packet& packet);
    Reply receive(const link::Packet& packet);
    Reply step(Activity::Step next);
    Reply resend();
    Reply send(Bytes packet, std::optional<std::uint32_t> lineSpeedAfter = std::nullopt);

    CalculatorModel model_;
    using CommandTable = std::map<std::string, CommandHandler, std::less<>>;
    CommandTable commands_;
    CommandTable loaderCommands_;
    std::unique_ptr<Activity> pending_;  // set by a command, started by a roleswap
    std::unique_ptr<Activity> running_;
    std::unique_ptr<Reception> receiving_;
    Bytes lastSent_;
    int resends_ = 0;
};

}  // namespace qm::sim
