/*
 * Prints the status events of a long transfer to a terminal: a progress bar redrawn in place on
 * the output stream, diagnostic lines and data blocks written above it, and questions asked on the
 * error stream. Every write to the output stream other than the bar first clears a shown bar, so
 * text never shares its line; the bar returns with the next position. detect uses isatty to decide
 * whether questions can be asked and whether the bar is drawn.
 */
#include "support/console_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/ansi.h"

namespace qm::support {

ConsoleOptions ConsoleOptions::detect(bool assumeYes, bool verbose)
{
    ConsoleOptions o;
    o.assumeYes = assumeYes;
    o.verbose = verbose;
    // Questions go to stderr and answers come from stdin, so both must be terminals.
    o.interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    o.progressBar = isatty(STDOUT_FILENO);
    return o;
}

ConsoleSink::ConsoleSink(ConsoleOptions options, const Clock& clock)
    : StatusSink(clock), options_(options)
{
}

ConsoleSink::~ConsoleSink()
{
    // Ends the bar's line so that later output starts on a fresh one.
    if (barShown_) std::fputc('\n', options_.out);
}

void ConsoleSink::clearBar()
{
    if (!barShown_) return;
    // A carriage return and then erase-to-end-of-line, leaving the cursor at the start of the
    // emptied line.
    std::fputs("\r\x1b[K", options_.out);
    barShown_ = false;
}

void ConsoleSink::drawBar()
{
    // No bar without a terminal or before a positive maximum, which also keeps the divisions below
    // off zero.
    if (!options_.progressBar || max_ <= 0) return;
    constexpr int width = 30;
    const std::int64_t pos = std::clamp<std::int64_t>(position_, 0, max_);
    // With max 200 and position 50, filled is 7 of 30 (7.5 truncated) and percent is 25.
    const int filled = static_cast<int>(pos * width / max_);
    const int percent = static_cast<int>(pos * 100 / max_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(options_.out, "\r\x1b[K[%s] %3d%%", bar.c_str(), percent);
    const std::int64_t total = max_ * 256;  // transfers count blocks of 256 bytes
    if (bytesDone_ >= 0) std::fprintf(options_.out, "  %lld/%lld bytes", static_cast<long long>(bytesDone_),
                                      static_cast<long long>(total));
    if (bytesPerSecond_ > 0) {
        std::fprintf(options_.out, "  %ld B/s", bytesPerSecond_);
        // ETA only when the byte count is known and bytes remain, e.g. 4000 bytes left at 1000 B/s
        // prints "ETA 0:04".
        if (bytesDone_ >= 0 && total > bytesDone_) {
            const long long left = (total - bytesDone_) / bytesPerSecond_;
            std::fprintf(options_.out, "  ETA %lld:%02lld", left / 60, left % 60);
        }
    }
    std::fflush(options_.out);
    barShown_ = true;
}

void ConsoleSink::onProgressMax(int bar, std::int64_t value)
{
    // Only bar 1 is drawn; a new maximum resets the position, the byte count and the speed.
    if (bar != 1) return;
    max_ = value;
    position_ = 0;
    bytesDone_ = -1;
    bytesPerSecond_ = 0;
}

void ConsoleSink::onFlashAddress(std::string_view hex8)
{
    std::uint64_t v = 0;
    // Reads digits 0-9 and upper-case A-F only.
    for (const char c : hex8) v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    // The flash reception counts from the flash's address, the RAM from 0.
    bytesDone_ = static_cast<std::int64_t>(v >= 0xA0000000u ? v - 0xA0000000u : v);
}

bool ConsoleSink::isChatter(std::string_view line)
{
    // Lines of the link that come with every packet; the bar tells the same.
    const std::string_view text = line.size() > 13 && line[12] == ':' ? line.substr(13) : line;
    return text == "...waiting for answer!" || text == "...successful!" || text == "Send acknowledge..."
           || (text.rfind("Received ", 0) == 0 && text.size() > 6 && text.substr(text.size() - 6) == "bytes.")
           || text.rfind("File transfer block: ", 0) == 0;
}

void ConsoleSink::onProgressPosition(int bar, std::int64_t value)
{
    if (bar != 1) return;
    position_ = value;
    drawBar();
}

void ConsoleSink::onDiagnosticLine(std::string_view line, bool)
{
    // Verbose mode prints every line, chatter included.
    if (!options_.verbose && isChatter(line)) return;
    clearBar();
    std::fwrite(line.data(), 1, line.size(), options_.out);
    std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void ConsoleSink::onStatus(std::string_view text)
{
    clearBar();
    std::fprintf(options_.out, "status: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(options_.out);
}

void ConsoleSink::printBlock(std::string_view title, std::string_view text)
{
    clearBar();
    std::fprintf(options_.out, "%.*s:\n", static_cast<int>(title.size()), title.data());
    std::string body(text);
    // CRs are removed, and a final newline is added when missing.
    std::erase(body, '\r');
    std::fwrite(body.data(), 1, body.size(), options_.out);
    if (body.empty() || body.back() != '\n') std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void ConsoleSink::onCalcData(std::string_view text) { printBlock("Calculator data", text); }
void ConsoleSink::onImageData(std::string_view text) { printBlock("Image data", text); }
void ConsoleSink::onSpeed(std::string_view text)
{
    // "A/B/C/D": A is the rate at which the image grows.
    bytesPerSecond_ = std::strtol(std::string(trimBlanks(text)).c_str(), nullptr, 10);
}

bool ConsoleSink::ask(std::string_view question, std::string_view choices)
{
    std::fprintf(options_.err, "%.*s %.*s ", static_cast<int>(question.size()), question.data(),
                 static_cast<int>(choices.size()), choices.data());
    // --yes answers yes even without a terminal; otherwise, without a terminal the answer is no.
    if (options_.assumeYes) {
        std::fputs("yes (--yes)\n", options_.err);
        return true;
    }
    if (!options_.interactive) {
        std::fputs("no (no terminal to ask; use --yes)\n", options_.err);
        return false;
    }
    std::fflush(options_.err);
    char answer[64] = {};
    // End of input counts as no, and only a first character of y or Y counts as yes, so "yes" is
    // yes and an empty line is no.
    if (!std::fgets(answer, sizeof answer, options_.in)) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

int ConsoleSink::MessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons)
{
    clearBar();
    // The title is picked by kind's integer value.
    static constexpr const char* titles[] = {"Information", "Warning", "Error", "Confirmation"};
    const std::string question =
        std::string(titles[static_cast<int>(kind)]) + ": " + std::string(text);
    switch (buttons) {
    case MsgButtons::Ok:
        // An OK-only message is printed and returns mrOk without waiting.
        std::fprintf(options_.err, "%s\n", question.c_str());
        return mrOk;
    case MsgButtons::OkCancel: return ask(question, "[y = OK / N = Cancel]") ? mrOk : mrCancel;
    case MsgButtons::YesNo: return ask(question, "[y/N]") ? mrYes : mrNo;
    }
    // Reached only for a buttons value outside the three cases.
    return mrCancel;
}

std::optional<std::string> ConsoleSink::InputBox(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial)
{
    clearBar();
    std::fprintf(options_.err, "%.*s: %.*s [%.*s] ", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(prompt.size()), prompt.data(), static_cast<int>(initial.size()),
                 initial.data());
    // With --yes or without a terminal, the initial value is taken without asking.
    if (options_.assumeYes || !options_.interactive) {
        std::fputs("\n", options_.err);
        return std::string(initial);
    }
    std::fflush(options_.err);
    char line[2048] = {};
    // End of input gives nullopt, while an empty line gives the initial value.
    if (!std::fgets(line, sizeof line, options_.in)) return std::nullopt;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer.empty() ? std::string(initial) : answer;
}

}  // namespace qm::support
