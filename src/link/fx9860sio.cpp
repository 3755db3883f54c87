/*
 * Implements the packet side of a link to the calculator over an assigned hardware channel.
 * Outgoing packets are built in out_ (header, optional data, two hex checksum digits) and written
 * in one block. Answers are read field by field: a 4-byte header, then the 4 size digits and data
 * when Header[3] is '1', then 2 checksum digits, while runningChecksum_ adds them up.
 * receivePacket classifies one answer, and ReceiveAnswer drains the line and asks for a resend of
 * a damaged one up to MaxResends times. Timeout is shared state: a silence wait sets it to 3,
 * packet reads lower it to InPacketTimeout, and ReceiveBytes puts it back to 5 for Kind 0 or 1.
 */
#include "link/fx9860sio.h"

#include <algorithm>

#include "support/seam.h"

namespace qm::link {

TFX9860sio::~TFX9860sio() = default;

void TFX9860sio::RequireChannel() const
{
    // Every method that uses hardware_ directly calls this first, so an unassigned channel shows
    // up as a LinkError.
    if (!hardware_) throw LinkError("comx not assigned");
}

void TFX9860sio::LogLine(std::string_view text, support::LogDetail detail) const
{
    // Without a status window nothing is logged and no pending messages are processed.
    if (!support::StatusWindow) return;
    support::LinkMessage(support::lmLogTimed, text, detail);
    support::ProcessPendingMessages();
}

int TFX9860sio::WriteBytes(const std::uint8_t* bytes, std::size_t count)
{
    RequireChannel();
    // Always returns 0; the count that WriteBlock reports only adds to bytesWritten_.
    bytesWritten_ += static_cast<std::uint64_t>(hardware_->WriteBlock(bytes, static_cast<int>(count)));
    return 0;
}

int TFX9860sio::ReceiveBytes(int count)
{
    RequireChannel();
    received_.clear();
    // A count of 0 or less means waiting for silence: bytes land in a one-byte buffer but got
    // never advances, so only a Timeout (3 s) with no byte ends the loop, and the result is 0.
    const bool silence = count <= 0;
    const std::size_t requested = silence ? 1 : static_cast<std::size_t>(count);
    if (silence) Timeout = 3;
    received_.assign(requested, 0);
    if (silence) LogLine("...waiting for silence!");
    else LogLine("...waiting for answer!", support::LogDetail::Packet);

    const std::int64_t timeoutMs = static_cast<std::int64_t>(Timeout) * 1000;
    std::int64_t deadline = clock_.monotonicMs() + timeoutMs;
    bool byteSinceDeadline = false;  // the deadline moves with the last byte; set it when we wait
    std::size_t got = 0;
    while (got < requested) {
        std::uint8_t byte = 0;
        // Every byte, even during a silence wait, adds to ReceivedCount; the deadline moves only
        // when the next read finds nothing, so a steady stream needs no clock reads.
        if (hardware_->ReadByte(byte) == 1) {
            received_[got] = byte;
            ++ReceivedCount;
            byteSinceDeadline = true;
            if (!silence) ++got;
            continue;
        }
        const std::int64_t now = clock_.monotonicMs();
        if (byteSinceDeadline) {
            // The deadline restarts from the first empty read after a byte: with Timeout 5, a last
            // byte at time t gives up at about t + 5 s.
            deadline = now + timeoutMs;
            byteSinceDeadline = false;
        }
        const std::int64_t left = deadline - now;
        if (left <= 0) {
            LogLine("...timeout!");
            break;
        }
        // Blocks until a byte is there or the deadline passes; no spinning.
        // A channel whose peer is gone answers at once: then wait a little.
        if (!clock_.waitFor([this](int ms) { return hardware_->WaitReadable(ms); }, left)
            && clock_.monotonicMs() - now < std::min<std::int64_t>(left, 5))
            clock_.sleepMs(std::min<std::int64_t>(left, 10));
    }
    received_.resize(got);
    // Kinds 0 and 1 get Timeout back to 5 after every read, undoing a silence wait's 3 or the
    // shorter in-packet limit; other kinds keep what was set.
    if (Kind == 0 || Kind == 1) Timeout = 5;
    return static_cast<int>(got);
}

int TFX9860sio::WaitForSilence()
{
    ReceiveBytes(0);
    return 0;
}

std::uint32_t TFX9860sio::TakeReceivedCount()
{
    // Read and reset, so each call returns the bytes received since the previous call.
    const std::uint32_t n = ReceivedCount;
    ReceivedCount = 0;
    return n;
}

void TFX9860sio::StartPacket(std::string_view text)
{
    out_.clear();
    AppendText(text);
}

void TFX9860sio::AppendText(std::string_view text)
{
    AppendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void TFX9860sio::AppendBytes(const std::uint8_t* bytes, std::size_t count)
{
    // The check comes before the insert, so an append that would overflow leaves out_ unchanged.
    if (out_.size() + count > MaxOutgoingPacket)
        throw LinkError("Packet of " + std::to_string(out_.size() + count) + " bytes is longer than "
                        + std::to_string(MaxOutgoingPacket) + " bytes");
    out_.insert(out_.end(), bytes, bytes + count);
}

void TFX9860sio::AppendChecksum()
{
    // The checksum covers every byte of out_ after the first; with one byte or none the sum is 0.
    const std::uint8_t sum = out_.size() > 1 ? checksumOf(out_.data() + 1, out_.size() - 1) : 0;
    AppendText(hexDigits(sum, 2));
}

int TFX9860sio::SendPacket(bool waitForAnswer)
{
    WriteBytes(out_.data(), out_.size());
    // Without waitForAnswer the result is 0, whatever the line does.
    return waitForAnswer ? ReceiveAnswer() : 0;
}

int TFX9860sio::SendBarePacket(std::uint8_t type, std::string_view subtype, bool waitForAnswer)
{
    // The header is built without a data part, so the packet is just header and checksum.
    StartPacket(packetHeader(type, subtype, false));
    AppendChecksum();
    return SendPacket(waitForAnswer);
}

int TFX9860sio::SendRoleswap()
{
    return SendBarePacket(ptRoleswap, sub::Roleswap, true);
}

int TFX9860sio::SendAck()
{
    return SendBarePacket(ptAck, sub::Ack, true);
}

int TFX9860sio::SendTerminate()
{
    return SendBarePacket(ptTerminate, sub::Terminate, true);
}

int TFX9860sio::SendDataPacket(std::string_view subtype, const std::uint8_t* data, std::size_t count,
                               std::uint8_t type, bool appendNul, bool escape)
{
    Bytes escaped;
    const std::uint8_t* part = data;
    std::size_t length = count;
    // Escaping happens only when asked and when there is data; the limit applies to the escaped
    // length, which can be larger than count.
    if (escape && count > 0) {
        escaped = escapeData(data, count);
        part = escaped.data();
        length = escaped.size();
    }
    if (length > MaxOutgoingData)
        throw LinkError("Data part of " + std::to_string(length) + " bytes is longer than "
                        + std::to_string(MaxOutgoingData) + " bytes");
    const Bytes packet = buildPacket(type, subtype, part, length, appendNul);
    out_.clear();
    AppendBytes(packet.data(), packet.size());
    // Whether to wait for an answer depends on the subtype alone.
    return SendPacket(isAnswered(subtype));
}

int TFX9860sio::SendCommand(std::string_view subtype, std::uint32_t overwriteMode, std::uint32_t dataType,
                            std::uint32_t fileSize, const std::array<std::string, 6>& strings)
{
    std::size_t total = 0;
    for (const auto& s : strings) total += s.size();
    // The limit is on the six strings together and is checked before the field block is built.
    if (total > MaxCommandStrings)
        throw LinkError("Command strings of " + std::to_string(total) + " bytes are longer than "
                        + std::to_string(MaxCommandStrings) + " bytes");
    const std::string block = commandFieldBlock(overwriteMode, dataType, fileSize, strings);
    // Command packets go out as ptCommand, with no trailing NUL and no escaping.
    return SendDataPacket(subtype, reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), ptCommand,
                          false, false);
}

int TFX9860sio::ReceiveHeader()
{
    RequireChannel();
    Header.fill(0);
    const int n = ReceiveBytes(4);
    if (n == 4) {
        std::copy(received_.begin(), received_.end(), Header.begin());
        // Byte 0 of the header stays out of the checksum; only bytes 1 to 3 are added.
        runningChecksum_.add(Header.data() + 1, 3);
        return 4;
    }
    LogLine("headerlength: " + std::to_string(n));
    return 0;
}

int TFX9860sio::ReceiveDataSize()
{
    if (ReceiveBytes(4) != 4) return 0;
    // The size digits are kept as text for ReceiveData to parse, and they enter the checksum
    // exactly as received.
    sizeChars_.assign(received_.begin(), received_.end());
    runningChecksum_.add(received_.data(), received_.size());
    return 4;
}

int TFX9860sio::ReceiveData()
{
    std::uint32_t size = 0;
    tryReadHex(sizeChars_, size);
    DataSize = size;
    // oversize_ lets receivePacket tell a refused size from an empty data part, since both return
    // 0.
    if (DataSize > MaxIncomingData) {
        // A size no calculator sends: most likely a damaged size field.
        LogLine("data size " + std::to_string(DataSize) + " exceeds " + std::to_string(MaxIncomingData)
                + " bytes, packet refused");
        oversize_ = true;
        return 0;
    }
    if (DataSize == 0) {
        Data.clear();  // an empty data part; reading 0 bytes would wait for silence
        return 0;
    }
    if (ReceiveBytes(static_cast<int>(DataSize)) != static_cast<int>(DataSize)) return 0;
    Data = received_;
    runningChecksum_.add(received_.data(), received_.size());
    return static_cast<int>(DataSize);
}

int TFX9860sio::ReceiveChecksum()
{
    if (ReceiveBytes(2) != 2) return 0;
    checksumChars_.assign(received_.begin(), received_.end());
    std::uint32_t value = 0;
    const bool readable = tryReadHex(checksumChars_, value);
    receivedChecksum_ = static_cast<std::uint8_t>(value);
    // Returns 2 only when both digits parse as hex and their value equals the sum of the header,
    // size and data bytes read since receivePacket reset it.
    return readable && receivedChecksum_ == runningChecksum_.value() ? 2 : 0;
}

// One packet from the line: Good, Damaged (its checksum or size is wrong, or
// it stopped short: worth asking again) or Missing (nothing came at all).
TFX9860sio::Checked TFX9860sio::receivePacket()
{
    // Per-packet state is reset here, so a previous packet's sum or refusal never carries over.
    runningChecksum_ = ChecksumSum{};
    oversize_ = false;
    if (ReceiveHeader() == 0) return Checked::Missing;
    // The calculator sends a packet in one go: once its header is here, a
    // second of silence means the packet was shorter than it said.
    const auto inPacket = [this] { Timeout = std::min(Timeout, InPacketTimeout); };
    // A '1' in the fourth header byte marks a packet with size and data; any other goes straight
    // to its checksum.
    if (Header[3] == '1') {
        inPacket();
        if (ReceiveDataSize() == 0) return Checked::Damaged;
        inPacket();
        const int dataResult = ReceiveData();
        // A 0 from ReceiveData with DataSize 0 is an empty data part, not a failure.
        if (oversize_ || (dataResult == 0 && DataSize > 0)) return Checked::Damaged;
    }
    inPacket();
    const int sum = ReceiveChecksum();
    // Fewer than two checksum digits means the packet stopped short; that counts as Damaged, so it
    // is worth a resend.
    if (received_.size() != 2) return Checked::Damaged;
    return sum == 2 ? Checked::Good : Checked::Damaged;
}

void TFX9860sio::drainLine()
{
    // The calculator sends a packet in one go and then waits for us: once the
    // line has been quiet for a few byte times, nothing of the damaged packet is left.
    constexpr std::int64_t quietMs = 3;
    std::uint8_t byte;
    for (;;) {
        while (hardware_->ReadByte(byte) == 1) ++ReceivedCount;
        if (!clock_.waitFor([this](int ms) { return hardware_->WaitReadable(ms); }, quietMs)) break;
    }
}

void TFX9860sio::sendResendRequest()
{
    // Does not wait for an answer; the resent packet is read by the next receivePacket call.
    SendBarePacket(ptNak, sub::NakResend, false);
}

int TFX9860sio::ReceiveAnswer()
{
    int result = 0;
    Checked state = receivePacket();
    // With MaxResends N, a packet is read at most N + 1 times; Missing ends the loop at once
    // without a resend request.
    for (int attempt = 1; state == Checked::Damaged && attempt <= MaxResends; ++attempt) {
        drainLine();
        LogLine("checksum error, resend request " + std::to_string(attempt) + "/" + std::to_string(MaxResends) + "...");
        sendResendRequest();
        Timeout = std::min(Timeout, InPacketTimeout);  // a resend comes at once or not at all
        state = receivePacket();
    }

    if (state == Checked::Good) {
        const std::string subtype(reinterpret_cast<const char*>(Header.data()) + 1, 2);
        // A good packet with data starts out with its data size as the result; Roleswap and Ack
        // replace it with 1.
        if (Header[3] == '1') result = static_cast<int>(DataSize);
        switch (Header[0]) {
        case ptRoleswap:
        case ptAck: result = 1; break;
        case ptNak:
            // The overwrite question returns 2 at once, without logging success or failure.
            if (subtype == sub::NakOverwriteQuestion) return 2;
            // Any other NAK with a nonempty data part throws with its subtype; a NAK without one
            // returns 0.
            if (result != 0) throw LinkError("Error: " + subtype);
            break;
        default: break;
        }
    } else if (state == Checked::Damaged) {
        LogLine("packet damaged " + std::to_string(MaxResends + 1) + " times, giving up");
    }
    if (result != 0) LogLine("...successful!", support::LogDetail::Packet);
    else LogLine("...failed!");
    return result;
}

bool TFX9860sio::ExpectAnswer(std::string_view expected, bool showError, bool backupHint)
{
    const std::string header = headerText();
    // A prefix match against the received header; an expected text longer than the header never
    // matches.
    const bool match = expected.size() <= header.size() && header.compare(0, expected.size(), expected) == 0;
    if (!match && showError) {
        std::string message;
        if (Header[0] == ptNak) {
            const std::string code = header.substr(1, 2);
            // For a NAK, header characters 1 and 2 are the error code looked up for the text.
            message = "Error " + code + ": " + nakErrorText(code);
            if (code == sub::NakNotPossible && backupHint)
                message += "\r\nBackup is supported by Link/receive-mode only!";
        } else {
            message = "wrong answer on:" + std::string(expected);
        }
        // The dialog appears only with showError; the match result is returned either way.
        support::ShowMessageDlg(message, support::MsgKind::Error, support::MsgButtons::Ok);
    }
    return match;
}

}  // namespace qm::link
