/*
 * Implements the scripted front end. Dialogs and input boxes are answered from FIFO queues filled
 * in advance by expectDialog and expectInput. Link messages and diagnostic lines are stored for
 * later queries, and the destructor turns any expectation still queued into a test failure.
 * ScriptedWindow builds the sink before the scope that installs it, because sink_ is declared
 * first.
 */
#include "kit/scripted_sink.h"

#include <gtest/gtest.h>

namespace qm::testkit {
namespace {

const char* kindName(support::MsgKind kind)
{
    switch (kind) {
    case support::MsgKind::Information: return "information";
    case support::MsgKind::Warning: return "warning";
    case support::MsgKind::Error: return "error";
    case support::MsgKind::Confirmation: return "confirmation";
    }
    // Reached only for a value outside the enum's named cases.
    return "?";
}

}  // namespace

std::string RecordedMessage::text() const
{
    // A string value is returned as stored, and an integer as decimal text.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::to_string(std::get<std::int64_t>(value));
}

ScriptedSink::~ScriptedSink()
{
    // ADD_FAILURE is non-fatal, so it can report from a destructor without leaving it early.
    for (const auto& d : dialogsExpected_)
        ADD_FAILURE() << "expected " << kindName(d.kind) << " dialog containing \"" << d.textContains
                      << "\" was never shown";
    if (!inputs_.empty()) ADD_FAILURE() << inputs_.size() << " expected input box(es) never shown";
}

void ScriptedSink::expectDialog(support::MsgKind kind, int answer, std::string textContains)
{
    dialogsExpected_.push_back({kind, answer, std::move(textContains)});
}

void ScriptedSink::expectInput(std::optional<std::string> answer) { inputs_.push_back(std::move(answer)); }

void ScriptedSink::onLinkMessage(int code, const support::LinkValue& value)
{
    messages_.push_back({code, value});
}

int ScriptedSink::MessageDlg(std::string_view text, support::MsgKind kind, support::MsgButtons buttons)
{
    dialogs_.emplace_back(text);
    if (dialogsExpected_.empty()) {
        ADD_FAILURE() << "unexpected " << kindName(kind) << " dialog: " << text;
        // An unexpected dialog gets the declining answer (No for Yes/No, otherwise Cancel), so the
        // code under test backs out.
        return buttons == support::MsgButtons::YesNo ? support::mrNo : support::mrCancel;
    }
    // Copied before pop_front, which would destroy the front element.
    const ExpectedDialog d = dialogsExpected_.front();
    dialogsExpected_.pop_front();
    // Kinds are compared as int so that a mismatch prints as numbers.
    EXPECT_EQ(static_cast<int>(d.kind), static_cast<int>(kind)) << "dialog kind for: " << text;
    // An empty textContains accepts any text.
    if (!d.textContains.empty()) {
        EXPECT_NE(std::string(text).find(d.textContains), std::string::npos)
            << "dialog text \"" << text << "\" lacks \"" << d.textContains << "\"";
    }
    return d.answer;
}

std::optional<std::string> ScriptedSink::InputBox(std::string_view caption, std::string_view prompt,
                                                  std::string_view)
{
    if (inputs_.empty()) {
        ADD_FAILURE() << "unexpected input box: " << caption << " / " << prompt;
        // An unexpected input box gets no answer after the failure is recorded.
        return std::nullopt;
    }
    auto answer = inputs_.front();
    inputs_.pop_front();
    return answer;
}

// Every line is kept, whatever its emptied flag and detail level.
void ScriptedSink::onDiagnosticLine(std::string_view line, bool, support::LogDetail) { shownLines_.emplace_back(line); }

// Matching messages in the order they were recorded.
std::vector<std::string> ScriptedSink::textsOf(int code) const
{
    std::vector<std::string> out;
    for (const auto& m : messages_)
        if (m.code == code) out.push_back(m.text());
    return out;
}

std::vector<std::string> ScriptedSink::logLines() const { return shownLines_; }

bool ScriptedSink::logContains(std::string_view part) const
{
    for (const auto& l : shownLines_)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// sink_ is constructed before scope_ and destroyed after it, so the installed sink is always
// alive.
ScriptedWindow::ScriptedWindow(const support::Clock& clock) : sink_(clock), scope_(&sink_) {}

}  // namespace qm::testkit
