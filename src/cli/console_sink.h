#pragma once
// The terminal as a front end: log lines on standard output, boxes on standard
// error, questions answered at the prompt (or by --yes), and a one-line
// progress bar when the output is a terminal.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "support/seam.h"

namespace qm::cli {

struct ConsoleOptions {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool assumeYes = false;
    bool interactive = false;  // questions may be asked at the terminal
    bool progressBar = false;  // out is a terminal: draw the bar in place
    bool verbose = false;      // also the link's per-packet lines
    static ConsoleOptions detect(bool assumeYes, bool verbose = false);
};

// "1023 B", "1.5 KiB", "2.4 MiB", "150 MiB": one decimal below 100 of a unit.
std::string humanBytes(double bytes);
std::string humanRate(double bytesPerSecond);  // humanBytes + "/s"

// The bar is drawn at most every RedrawMs of the sink's clock, at once when
// it reaches its end, and brought up to date before another line is printed,
// which then goes below it. Speed and time left come from the bytes done over
// the sink's clock, smoothed so that one fast or slow block does not make the
// time left jump.
class ConsoleSink : public support::StatusSink {
public:
    static constexpr std::int64_t RedrawMs = 100;
    static constexpr std::int64_t RateSampleMs = 250;  // shorter windows are mostly jitter
    static constexpr double RateSmoothingMs = 10000;   // time constant of the smoothed rate

    explicit ConsoleSink(ConsoleOptions options, const support::Clock& clock = support::systemClock());
    ~ConsoleSink() override;

    static constexpr std::int64_t TransferBlockBytes = 256;
    // What a step of the bar stands for: by default a transfer's 256-byte
    // block, with the bytes done taken from the addresses it reports. With
    // countPositions the bytes done are the steps times bytesPerStep and
    // addresses are ignored (a recovery counts sectors, not in address order).
    void setStepBytes(std::int64_t bytesPerStep, bool countPositions);

    int MessageDlg(std::string_view text, support::MsgKind kind, support::MsgButtons buttons) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial) override;

protected:
    void onProgressMax(int bar, std::int64_t value) override;
    void onProgressPosition(int bar, std::int64_t value) override;
    void onDiagnosticLine(std::string_view line, bool emptied, support::LogDetail detail) override;
    void onStatus(std::string_view text) override;
    void onCalcData(std::string_view text) override;
    void onImageData(std::string_view text) override;
    void onFlashAddress(std::uint32_t address) override;
    void onRamAddress(std::uint32_t address) override;

private:
    void settleBar();
    void wipeBar();
    void barChanged();
    void drawBar();
    bool barAtEnd() const;
    void measureRate();
    void printBlock(std::string_view title, std::string_view text);
    bool ask(std::string_view question, std::string_view choices);

    ConsoleOptions options_;
    const support::Clock& clock_;
    std::int64_t max_ = 100;
    std::int64_t position_ = 0;
    std::int64_t bytesDone_ = -1;  // from the address field, when a transfer reports one
    std::int64_t stepBytes_ = TransferBlockBytes;
    bool countPositions_ = false;
    double rate_ = 0;              // smoothed bytes per second; 0 until measured
    std::int64_t sampleMs_ = -1;   // start of the current rate window
    std::int64_t sampleBytes_ = 0;
    std::optional<std::int64_t> lastDrawMs_;
    bool barShown_ = false;
    bool barPending_ = false;  // changed since it was drawn
    bool endDrawn_ = false;
};

}  // namespace qm::cli
