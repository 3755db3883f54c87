/*
 * Renders the status sink's events on a terminal: log and status lines, titled data blocks,
 * questions and a one-line progress bar. Progress events set the bar's maximum and position. The
 * bytes done come either from reported addresses or from positions times the step size, and
 * measureRate turns them into a smoothed speed. barChanged decides whether to draw now, while
 * settleBar and wipeBar clear the way before any other output so that text never lands inside the
 * bar. Questions go to standard error and are answered by --yes, refused without a terminal, or
 * read from standard input.
 */
#include "cli/console_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace qm::cli {

using namespace support;

// Picks the largest unit, up to GiB, whose shown figure stays below 1024. Bytes and figures of 100
// and over print as whole numbers, the rest with one decimal. Example: 1536 gives 1.5 KiB. 1048550
// bytes is 1023.97 KiB, which rounds to 1024, so it moves on and reads 1.0 MiB. Negative input
// reads 0 B.
std::string humanBytes(double bytes)
{
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    double value = bytes > 0 ? bytes : 0;
    // The unit is chosen on the figure as shown, so 1023.97 KiB reads 1.0 MiB.
    const auto shown = [&] {
        const double tenths = std::round(value * 10) / 10;
        // Below 100 the figure is rounded to tenths, matching the one decimal printed, so the loop
        // tests exactly what will be printed.
        return unit == 0 || tenths >= 100 ? std::round(value) : tenths;
    };
    // The loop stops at GiB, so larger values print as whole GiB.
    while (unit + 1 < std::size(units) && shown() >= 1024) {
        value /= 1024;
        ++unit;
    }
    const double figure = shown();
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 || figure >= 100 ? "%.0f %s" : "%.1f %s", figure, units[unit]);
    return text;
}

std::string humanRate(double bytesPerSecond) { return humanBytes(bytesPerSecond) + "/s"; }

namespace {

// Rounds to whole seconds and prints m:ss, or h:mm:ss from one hour up: 75 s gives 1:15, and 3725
// s gives 1:02:05.
std::string timeLeftText(double seconds)
{
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

ConsoleOptions ConsoleOptions::detect(bool assumeYes, bool verbose)
{
    ConsoleOptions o;
    o.assumeYes = assumeYes;
    o.verbose = verbose;
    // The prompt goes to standard error and the answer comes from standard input, so questions
    // need both on a terminal. The bar needs only standard output to be one.
    o.interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    o.progressBar = isatty(STDOUT_FILENO);
    return o;
}

ConsoleSink::ConsoleSink(ConsoleOptions options, const Clock& clock)
    : StatusSink(clock), options_(options), clock_(clock)
{
}

// Leaves a drawn bar finished with a newline, so later output starts on its own line.
ConsoleSink::~ConsoleSink() { settleBar(); }

// Before a line of its own: the bar is brought up to date and left above it,
// so that the line does not hide where the transfer stood.
void ConsoleSink::settleBar()
{
    if (barPending_) drawBar();
    if (!barShown_) return;
    // The newline keeps the bar as a finished line; the next draw starts a fresh bar below
    // whatever is printed now.
    std::fputc('\n', options_.out);
    barShown_ = false;
}

// Before a per-packet line (--verbose): those come with every block, so the
// bar only makes room and is drawn again by its next change.
void ConsoleSink::wipeBar()
{
    if (!barShown_) return;
    // A carriage return plus erase-to-end-of-line blanks the bar's line, so the packet line is
    // written in its place.
    std::fputs("\r\x1b[K", options_.out);
    barShown_ = false;
}

// A negative bytesDone_ means no byte count was reported, so the position alone decides. Example:
// with max_ 8 and step 256, the end comes at position 8 only once 2048 bytes are reported.
bool ConsoleSink::barAtEnd() const
{
    // A transfer reports its bytes right after the block number: the end is
    // the moment both have arrived.
    return position_ >= max_ && (bytesDone_ < 0 || bytesDone_ >= max_ * stepBytes_);
}

void ConsoleSink::barChanged()
{
    // Marked pending first, so that settleBar can still draw a change the throttle skipped.
    barPending_ = true;
    if (!options_.progressBar) return;
    // The end is drawn once, at once, whatever the redraw interval, so a finished transfer is
    // never left showing short of 100 percent.
    if (barAtEnd() && !endDrawn_) {
        endDrawn_ = true;
        drawBar();
        return;
    }
    // A fast cable reports thousands of blocks a second: redraw a few times.
    if (!lastDrawMs_ || clock_.monotonicMs() - *lastDrawMs_ >= RedrawMs) drawBar();
}

void ConsoleSink::drawBar()
{
    // A zero or negative maximum would divide by zero below, so nothing is drawn.
    if (!options_.progressBar || max_ <= 0) return;
    constexpr int width = 30;
    const std::int64_t pos = std::clamp<std::int64_t>(position_, 0, max_);
    // Example: max_ 200 at position 50 gives 7 of 30 marks and 25 percent. The clamp shows a full
    // bar for an overshoot.
    const int filled = static_cast<int>(pos * width / max_);
    const int percent = static_cast<int>(pos * 100 / max_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    char head[64];
    std::snprintf(head, sizeof head, "\r\x1b[K[%s] %3d%%", bar.c_str(), percent);
    std::string line = head;
    const std::int64_t total = max_ * stepBytes_;
    if (bytesDone_ >= 0)
        line += "  " + humanBytes(static_cast<double>(bytesDone_)) + " / " + humanBytes(static_cast<double>(total));
    if (rate_ > 0) {
        line += "  " + humanRate(rate_);
        const double secondsLeft = static_cast<double>(total - bytesDone_) / rate_;
        // Time left is shown only with a byte count, bytes still to come and under 100 hours.
        // Example: 1 MiB left at 64 KiB/s gives 16 s, printed 0:16.
        if (bytesDone_ >= 0 && total > bytesDone_ && secondsLeft < 100 * 3600) line += "  ETA " + timeLeftText(secondsLeft);
    }
    std::fputs(line.c_str(), options_.out);
    std::fflush(options_.out);
    // Restarts the RedrawMs throttle in barChanged.
    lastDrawMs_ = clock_.monotonicMs();
    barShown_ = true;
    barPending_ = false;
}

void ConsoleSink::onProgressMax(int bar, std::int64_t value)
{
    // Only bar 1 is shown; events for other bars are ignored.
    if (bar != 1) return;
    // A new maximum starts a new transfer. The old bar is finished, and position, byte and rate
    // state are reset so that one transfer's speed does not carry into the next.
    settleBar();
    max_ = value;
    position_ = 0;
    bytesDone_ = -1;
    rate_ = 0;
    sampleMs_ = -1;
    barPending_ = false;
    endDrawn_ = false;
}

void ConsoleSink::setStepBytes(std::int64_t bytesPerStep, bool countPositions)
{
    // A zero or negative step falls back to the 256-byte transfer block.
    stepBytes_ = bytesPerStep > 0 ? bytesPerStep : TransferBlockBytes;
    countPositions_ = countPositions;
}

void ConsoleSink::onFlashAddress(std::uint32_t address)
{
    // The flash reception counts from the flash's address, the RAM from 0.
    onRamAddress(address >= 0xA0000000u ? address - 0xA0000000u : address);
}

void ConsoleSink::onRamAddress(std::uint32_t address)
{
    // In counting mode the bytes come from positions, so addresses are ignored.
    if (countPositions_) return;
    bytesDone_ = address;
    measureRate();
    barChanged();
}

// The rate over windows of at least RateSampleMs, smoothed exponentially with
// a weight that grows with the window's length: blocks arrive in bursts and
// gaps, and the time left should follow the trend, not the last block.
void ConsoleSink::measureRate()
{
    const std::int64_t now = clock_.monotonicMs();
    // The first sample, or a byte count that went backwards, only opens a new window.
    if (sampleMs_ < 0 || bytesDone_ < sampleBytes_) {
        sampleMs_ = now;
        sampleBytes_ = bytesDone_;
        return;
    }
    const std::int64_t span = now - sampleMs_;
    if (span < RateSampleMs) return;
    const double windowRate = static_cast<double>(bytesDone_ - sampleBytes_) * 1000.0 / static_cast<double>(span);
    // The weight is 1 − e^(−span/10000). A 250 ms window moves the rate about 2.5 percent of the
    // way toward the window's rate, and a 10 s gap about 63 percent. The first measured window is
    // taken as it is.
    const double weight = 1.0 - std::exp(-static_cast<double>(span) / RateSmoothingMs);
    rate_ = rate_ > 0 ? rate_ + weight * (windowRate - rate_) : windowRate;
    sampleMs_ = now;
    sampleBytes_ = bytesDone_;
}

void ConsoleSink::onProgressPosition(int bar, std::int64_t value)
{
    if (bar != 1) return;
    position_ = value;
    if (countPositions_) {
        // Example: position 40 with 512-byte steps is 20480 bytes done.
        bytesDone_ = value * stepBytes_;
        measureRate();
    }
    barChanged();
}

void ConsoleSink::onDiagnosticLine(std::string_view line, bool, LogDetail detail)
{
    // The link's lines of every packet; the bar tells the same.
    const bool chatter = detail == LogDetail::Packet;
    if (chatter && !options_.verbose) return;
    if (chatter) wipeBar();
    else settleBar();
    std::fwrite(line.data(), 1, line.size(), options_.out);
    std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void ConsoleSink::onStatus(std::string_view text)
{
    // A reception says "Ready!" instead of reporting its last block.
    if (text == "Ready!" && position_ > 0 && !endDrawn_) {
        // The bar is completed and marked pending and ended. settleBar below then draws it full,
        // and barChanged will not draw the end again.
        position_ = max_;
        if (bytesDone_ >= 0) bytesDone_ = max_ * stepBytes_;
        barPending_ = options_.progressBar;
        endDrawn_ = true;
    }
    settleBar();
    std::fprintf(options_.out, "status: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(options_.out);
}

void ConsoleSink::printBlock(std::string_view title, std::string_view text)
{
    settleBar();
    std::fprintf(options_.out, "%.*s:\n", static_cast<int>(title.size()), title.data());
    std::string body(text);
    // Carriage returns are dropped, and a final newline is added when missing, so even an empty
    // text ends its line.
    std::erase(body, '\r');
    std::fwrite(body.data(), 1, body.size(), options_.out);
    if (body.empty() || body.back() != '\n') std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void ConsoleSink::onCalcData(std::string_view text) { printBlock("Calculator data", text); }
void ConsoleSink::onImageData(std::string_view text) { printBlock("Image data", text); }
bool ConsoleSink::ask(std::string_view question, std::string_view choices)
{
    std::fprintf(options_.err, "%.*s %.*s ", static_cast<int>(question.size()), question.data(),
                 static_cast<int>(choices.size()), choices.data());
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
    // End of input counts as no. Otherwise only an answer beginning with y or Y is yes, so an
    // empty line takes the default N.
    if (!std::fgets(answer, sizeof answer, options_.in)) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

int ConsoleSink::MessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons)
{
    settleBar();
    // The kind's value indexes these four titles in order. Ok only prints, while OkCancel and
    // YesNo become questions mapped onto the dialog result codes.
    static constexpr const char* titles[] = {"Information", "Warning", "Error", "Confirmation"};
    const std::string question =
        std::string(titles[static_cast<int>(kind)]) + ": " + std::string(text);
    switch (buttons) {
    case MsgButtons::Ok:
        std::fprintf(options_.err, "%s\n", question.c_str());
        return mrOk;
    case MsgButtons::OkCancel: return ask(question, "[y = OK / N = Cancel]") ? mrOk : mrCancel;
    case MsgButtons::YesNo: return ask(question, "[y/N]") ? mrYes : mrNo;
    }
    // A buttons value outside the three cases gives mrCancel.
    return mrCancel;
}

std::optional<std::string> ConsoleSink::InputBox(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial)
{
    settleBar();
    std::fprintf(options_.err, "%.*s: %.*s [%.*s] ", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(prompt.size()), prompt.data(), static_cast<int>(initial.size()),
                 initial.data());
    // With --yes or without a terminal, the initial value is accepted unasked.
    if (options_.assumeYes || !options_.interactive) {
        std::fputs("\n", options_.err);
        return std::string(initial);
    }
    std::fflush(options_.err);
    char line[2048] = {};
    // End of input gives no value. A line longer than the buffer is read only up to 2047
    // characters.
    if (!std::fgets(line, sizeof line, options_.in)) return std::nullopt;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // After the line ending is trimmed, an empty answer takes the initial value.
    return answer.empty() ? std::string(initial) : answer;
}

}  // namespace qm::cli
