#pragma once
// The one way the core talks to whatever shows it: the window, the terminal or
// a test. Operations report through LinkMessage, let the front end process its
// pending events, and ask questions through modal dialogs; they never print.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/clock.h"
#include "support/diagnostic_text.h"

namespace qm::support {

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgButtons { Ok, OkCancel, YesNo };
enum MsgResult : int { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

using LinkValue = std::variant<std::int64_t, std::string>;

// Codes of the window's status message.
enum LinkCode : int {
    lmProgress1Max = 1,
    lmProgress1Position = 2,
    lmLogTimed = 3,
    lmLogPlain = 4,
    lmLogClear = 5,
    lmProgress2Max = 7,
    lmProgress2Position = 8,
    lmInformationBox = 9,
    lmErrorBox = 10,
    lmFlashAddress = 11,
    lmRamAddress = 12,
    lmConfirmationBox = 13,
    lmStatus = 14,
    lmWarningBox = 15,
    lmCalcData = 16,
    lmImageData = 17,
    lmResetAdvised = 19,
    lmSpeed = 20,
    lmLcdContrast = 21,
};

// How much a log line tells: a step of the operation, or one of the lines the
// link writes for every packet (which a terminal shows only when asked to).
enum class LogDetail { Step, Packet };

// The speed text of code 20 and the whole numbers in it, in the order sent
// (bytes per second).
struct SpeedReport {
    std::string_view text;
    std::vector<std::int64_t> figures;
};

// A front end. HandleLinkMessage applies the code table once for all front
// ends and calls the hooks; the front end decides how each is shown.
class StatusSink {
public:
    explicit StatusSink(const Clock& clock = systemClock()) : clock_(clock) {}
    virtual ~StatusSink() = default;
    StatusSink(const StatusSink&) = delete;
    StatusSink& operator=(const StatusSink&) = delete;

    std::int64_t HandleLinkMessage(int code, const LinkValue& value, LogDetail detail = LogDetail::Step);

    virtual void ProcessMessages() {}
    virtual int MessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons) = 0;
    virtual std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                                std::string_view initial) = 0;

    // Log lines carry the time elapsed since this moment; zero until an
    // operation sets it, so that early lines show the time of day.
    void setStartTime(TDateTime t) { startTime_ = t; }
    TDateTime startTime() const { return startTime_; }
    std::uint8_t resetAdvised() const { return resetAdvised_; }
    void setResetAdvised(std::uint8_t v) { resetAdvised_ = v; }
    const DiagnosticText& diagnostics() const { return diagnostics_; }

protected:
    // Sees every message before the code table is applied.
    virtual void onLinkMessage(int /*code*/, const LinkValue& /*value*/) {}
    virtual void onProgressMax(int /*bar*/, std::int64_t /*value*/) {}
    virtual void onProgressPosition(int /*bar*/, std::int64_t /*value*/) {}
    // A line has been added to the diagnostics; emptied tells that the text was cleared first.
    virtual void onDiagnosticLine(std::string_view /*line*/, bool /*emptied*/, LogDetail /*detail*/) {}
    virtual void onDiagnosticCleared() {}
    // Where a transfer is: flash addresses count from 0xA0000000, RAM ones from 0.
    virtual void onFlashAddress(std::uint32_t /*address*/) {}
    virtual void onRamAddress(std::uint32_t /*address*/) {}
    virtual void onStatus(std::string_view /*text*/) {}
    virtual void onCalcData(std::string_view /*text*/) {}
    virtual void onImageData(std::string_view /*text*/) {}
    virtual void onSpeed(const SpeedReport& /*speed*/) {}
    virtual void onLcdContrast(std::int64_t /*value*/) {}

private:
    void addDiagnostic(std::string_view line, LogDetail detail);

    const Clock& clock_;
    TDateTime startTime_ = 0;
    std::uint8_t resetAdvised_ = 0;
    DiagnosticText diagnostics_;
};

// The current front end; unset means that nothing is sent.
extern StatusSink* StatusWindow;
// 0 no cancel, 1 cancelled by the user, 2 cancelled automatically. Atomic so
// that a terminal's interrupt handler may set it.
extern std::atomic<std::uint8_t> AbortState;

// Sends a status message to StatusWindow; 0 when none is set.
std::int64_t LinkMessage(int code, const LinkValue& value);
inline std::int64_t LinkMessage(int code, std::string_view text)
{
    return LinkMessage(code, LinkValue(std::string(text)));
}
inline std::int64_t LinkMessage(int code, const char* text) { return LinkMessage(code, std::string_view(text)); }
inline std::int64_t LinkMessage(int code, const std::string& text) { return LinkMessage(code, std::string_view(text)); }
inline std::int64_t LinkMessage(int code, std::int64_t number) { return LinkMessage(code, LinkValue(number)); }
inline std::int64_t LinkMessage(int code, int number) { return LinkMessage(code, LinkValue(std::int64_t{number})); }
inline std::int64_t LinkMessage(int code, std::uint32_t number)
{
    return LinkMessage(code, LinkValue(std::int64_t{number}));
}
// A log line (lmLogTimed or lmLogPlain) of the detail given.
std::int64_t LinkMessage(int code, std::string_view text, LogDetail detail);

// Lets the front end repaint and take a click on Cancel.
void ProcessPendingMessages();

// A modal dialog through StatusWindow. Without a front end nobody can agree,
// so two-button questions come back as Cancel or No.
int ShowMessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons);
std::optional<std::string> ShowInputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial);

// Installs a sink as StatusWindow for a scope and puts the previous one back.
class StatusWindowScope {
public:
    explicit StatusWindowScope(StatusSink* sink) : previous_(StatusWindow) { StatusWindow = sink; }
    ~StatusWindowScope() { StatusWindow = previous_; }
    StatusWindowScope(const StatusWindowScope&) = delete;
    StatusWindowScope& operator=(const StatusWindowScope&) = delete;

private:
    StatusSink* previous_;
};

}  // namespace qm::support
