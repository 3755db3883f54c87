#pragma once
// The front end of a test: records every status message, answers each dialog
// from a script given in advance, and fails the test on a dialog nobody
// expected or an expected one that never came.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/seam.h"

namespace qm::testkit {

struct RecordedMessage {
    int code;
    support::LinkValue value;
    std::string text() const;  // the value as text
};

struct ExpectedDialog {
    support::MsgKind kind;
    int answer;                 // mrOk, mrCancel, mrYes, mrNo
    std::string textContains;   // empty: any text
};

class ScriptedSink : public support::StatusSink {
public:
    explicit ScriptedSink(const support::Clock& clock = support::systemClock()) : StatusSink(clock) {}
    ~ScriptedSink() override;  // reports dialogs that were expected but never shown

    void expectDialog(support::MsgKind kind, int answer, std::string textContains = {});
    void expectInput(std::optional<std::string> answer);

    int MessageDlg(std::string_view text, support::MsgKind kind, support::MsgButtons buttons) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial) override;
    // Stands in for the user acting while the window processes its messages
    // (pressing Cancel, say); called with the running count.
    std::function<void(int)> whileProcessing;
    void ProcessMessages() override
    {
        ++processed_;
        if (whileProcessing) whileProcessing(processed_);
    }

    const std::vector<RecordedMessage>& messages() const { return messages_; }
    std::vector<std::string> textsOf(int code) const;
    std::vector<std::string> logLines() const;  // every line added with code 3 or 4, as shown
    bool logContains(std::string_view part) const;
    const std::vector<std::string>& dialogsShown() const { return dialogs_; }
    int processedCount() const { return processed_; }
    const std::string& status() const { return status_; }

protected:
    void onDiagnosticLine(std::string_view line, bool emptied, support::LogDetail detail) override;
    void onStatus(std::string_view text) override { status_ = std::string(text); }
    void onLinkMessage(int code, const support::LinkValue& value) override;

private:
    std::deque<ExpectedDialog> dialogsExpected_;
    std::deque<std::optional<std::string>> inputs_;
    std::vector<RecordedMessage> messages_;
    std::vector<std::string> shownLines_;
    std::vector<std::string> dialogs_;
    std::string status_;
    int processed_ = 0;
};

// Installs a ScriptedSink as StatusWindow for the life of the fixture.
class ScriptedWindow {
public:
    explicit ScriptedWindow(const support::Clock& clock = support::systemClock());
    ScriptedSink& sink() { return sink_; }

private:
    ScriptedSink sink_;
    support::StatusWindowScope scope_;
};

}  // namespace qm::testkit
