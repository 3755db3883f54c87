#include "support/seam.h"

#include "support/numbers.h"

namespace qm::support {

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
    return strToIntDef(std::get<std::string>(value), 0);
}

}  // namespace

void StatusSink::addDiagnostic(std::string_view line)
{
    const bool emptied = diagnostics_.add(line);
    onDiagnosticLine(line, emptied);
}

std::int64_t StatusSink::HandleLinkMessage(int code, const LinkValue& value)
{
    onLinkMessage(code, value);
    switch (code) {
    case lmProgress1Max: onProgressMax(1, numberOf(value)); break;
    case lmProgress1Position: onProgressPosition(1, numberOf(value)); break;
    case lmLogTimed: addDiagnostic(elapsedPrefix(clock_.now(), startTime_) + textOf(value)); break;
    case lmLogPlain: addDiagnostic(textOf(value)); break;
    case lmLogClear:
        diagnostics_.clear();
        onDiagnosticCleared();
        break;
    case lmProgress2Max: onProgressMax(2, numberOf(value)); break;
    case lmProgress2Position: onProgressPosition(2, numberOf(value)); break;
    case lmInformationBox: MessageDlg(textOf(value), MsgKind::Information, MsgButtons::Ok); break;
    case lmErrorBox: MessageDlg(textOf(value), MsgKind::Error, MsgButtons::Ok); break;
    case lmFlashAddress:
        onFlashAddress(hexText(static_cast<std::uint32_t>(numberOf(value)), 8));
        break;
    case lmRamAddress: onRamAddress(hexText(static_cast<std::uint32_t>(numberOf(value)), 8)); break;
    case lmConfirmationBox:
        return MessageDlg(textOf(value), MsgKind::Confirmation, MsgButtons::OkCancel) == mrOk ? 1 : 2;
    case lmStatus: onStatus(textOf(value)); break;
    case lmWarningBox:
        return MessageDlg(textOf(value), MsgKind::Warning, MsgButtons::OkCancel) == mrOk ? 1 : 2;
    case lmCalcData: onCalcData(textOf(value)); break;
    case lmImageData: onImageData(textOf(value)); break;
    case lmResetAdvised: resetAdvised_ = static_cast<std::uint8_t>(numberOf(value) & 0xFF); break;
    case lmSpeed: onSpeed(textOf(value)); break;
    case lmLcdContrast: onLcdContrast(std::to_string(numberOf(value))); break;
    default: break;
    }
    return 0;
}

std::int64_t LinkMessage(int code, const LinkValue& value)
{
    return StatusWindow ? StatusWindow->HandleLinkMessage(code, value) : 0;
}

void ProcessPendingMessages()
{
    if (StatusWindow) StatusWindow->ProcessMessages();
}

int ShowMessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons)
{
    if (StatusWindow) return StatusWindow->MessageDlg(text, kind, buttons);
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
