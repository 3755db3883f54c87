#pragma once
// The terminal as a front end: log lines on standard output, boxes on standard
// error, questions answered at the prompt (or by --yes), and a one-line
// progress bar when the output is a terminal.

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/seam.h"

namespace qm::support {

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

class ConsoleSink : public StatusSink {
public:
    explicit ConsoleSink(ConsoleOptions options, const Clock& clock = systemClock());
    ~ConsoleSink() override;

    int MessageDlg(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial) override;

protected:
    void onProgressMax(int bar, std::int64_t value) override;
    void onProgressPosition(int bar, std::int64_t value) override;
    void onDiagnosticLine(std::string_view line, bool emptied) override;
    void onStatus(std::string_view text) override;
    void onCalcData(std::string_view text) override;
    void onImageData(std::string_view text) override;
    void onSpeed(std::string_view text) override;
    void onFlashAddress(std::string_view hex8) override;
    void onRamAddress(std::string_view hex8) override { onFlashAddress(hex8); }

private:
    void clearBar();
    void drawBar();
    void printBlock(std::string_view title, std::string_view text);
    bool ask(std::string_view question, std::string_view choices);
    static bool isChatter(std::string_view line);

    ConsoleOptions options_;
    std::int64_t max_ = 100;
    std::int64_t position_ = 0;
    std::int64_t bytesDone_ = -1;  // from the address field, when a transfer reports one
    long bytesPerSecond_ = 0;
    bool barShown_ = false;
};

}  // namespace qm::support
