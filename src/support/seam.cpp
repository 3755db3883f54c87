/*
 * Holds the global StatusWindow and AbortState and the free functions that forward to the current
 * sink. While no sink is set, they send nothing and dialogs refuse. HandleLinkMessage first shows
 * every message to onLinkMessage. It then reads the value as text or number, whichever the code
 * needs, and calls the matching hook or dialog. Log codes also add a line to the sink's
 * diagnostics.
 */
#include "support/seam.h"

#include "support/numbers.h"

namespace qm::support {

// Null until a front end installs itself, for instance through StatusWindowScope.
StatusSink* StatusWindow = nullptr;
std::atomic<std::uint8_t> AbortState{0};

namespace {

std::string textOf(const LinkValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::to_string(std::get<std::int64_t>(value));
}

std::int64_t numberOf(const LinkValue& value)
{
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    // Text that is no number counts as 0, e.g. "abc" gives 0 while "$1F" gives 31.
    return strToIntDef(std::get<std::string>(value), 0);
}

// The whole numbers of a text such as "19500/21000/20000"; a part that is no
// number counts as 0.
std::vector<std::int64_t> figuresOf(std::string_view text)
{
    std::vector<std::int64_t> figures;
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        // When no slash is left, substr with npos takes the rest; e.g. "5//x" gives 5, 0, 0.
        figures.push_back(strToIntDef(text.substr(start, slash == std::string_view::npos ? slash : slash - start), 0));
        if (slash == std::string_view::npos) return figures;
        start = slash + 1;
    }
}

}  // namespace

void StatusSink::addDiagnostic(std::string_view line, LogDetail detail)
{
    // add reports whether the diagnostic text was emptied before this line went in, and the hook
    // receives that flag.
    const bool emptied = diagnostics_.add(line);
    onDiagnosticLine(line, emptied, detail);
}

std::int64_t StatusSink::HandleLinkMessage(int code, const LinkValue& value, LogDetail detail)
{
    onLinkMessage(code, value);
    switch (code) {
    case lmProgress1Max: onProgressMax(1, numberOf(value)); break;
    case lmProgress1Position: onProgressPosition(1, numberOf(value)); break;
    // The prefix is built from the clock's current time and the start time set through
    // setStartTime.
    case lmLogTimed: addDiagnostic(elapsedPrefix(clock_.now(), startTime_) + textOf(value), detail); break;
    case lmLogPlain: addDiagnostic(textOf(value), detail); break;
    case lmLogClear:
        diagnostics_.clear();
        onDiagnosticCleared();
        break;
    case lmProgress2Max: onProgressMax(2, numberOf(value)); break;
    case lmProgress2Position: onProgressPosition(2, numberOf(value)); break;
    case lmInformationBox: MessageDlg(textOf(value), MsgKind::Information, MsgButtons::Ok); break;
    case lmErrorBox: MessageDlg(textOf(value), MsgKind::Error, MsgButtons::Ok); break;
    case lmFlashAddress: onFlashAddress(static_cast<std::uint32_t>(numberOf(value))); break;
    case lmRamAddress: onRamAddress(static_cast<std::uint32_t>(numberOf(value))); break;
    case lmConfirmationBox:
        // Only the two question codes answer: 1 for OK, 2 for any other button; every other code
        // returns 0.
        return MessageDlg(textOf(value), MsgKind::Confirmation, MsgButtons::OkCancel) == mrOk ? 1 : 2;
    case lmStatus: onStatus(textOf(value)); break;
    case lmWarningBox:
        return MessageDlg(textOf(value), MsgKind::Warning, MsgButtons::OkCancel) == mrOk ? 1 : 2;
    case lmCalcData: onCalcData(textOf(value)); break;
    case lmImageData: onImageData(textOf(value)); break;
    // Only the low byte is kept, e.g. 0x1FF gives 0xFF.
    case lmResetAdvised: resetAdvised_ = static_cast<std::uint8_t>(numberOf(value) & 0xFF); break;
    case lmSpeed: {
        const std::string text = textOf(value);
        // SpeedReport's text is a view of this local string, so it is valid only during onSpeed.
        onSpeed(SpeedReport{text, figuresOf(text)});
        break;
    }
    case lmLcdContrast: onLcdContrast(numberOf(value)); break;
    default: break;
    }
    return 0;
}

std::int64_t LinkMessage(int code, const LinkValue& value)
{
    return StatusWindow ? StatusWindow->HandleLinkMessage(code, value) : 0;
}

std::int64_t LinkMessage(int code, std::string_view text, LogDetail detail)
{
    return StatusWindow ? StatusWindow->HandleLinkMessage(code, LinkValue(std::string(text)), detail) : 0;
}

void ProcessPendingMessages()
{
    if (StatusWindow) StatusWindow->ProcessMessages();
}

int ShowMessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons)
{
    if (StatusWindow) return StatusWindow->MessageDlg(text, kind, buttons);
    // With no sink, an OK-only box counts as acknowledged.
    switch (buttons) {
    case MsgButtons::Ok: return mrOk;
    case MsgButtons::OkCancel: return mrCancel;
    case MsgButtons::YesNo: return mrNo;
    }
    return mrCancel;
}

std::optional<std::string> ShowInputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial)
{
    if (StatusWindow) return StatusWindow->InputBox(caption, prompt, initial);
    return std::nullopt;
}

}  // namespace qm::support
