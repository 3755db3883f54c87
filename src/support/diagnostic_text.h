#pragma once
// The rules of the diagnostic log that the window and the command line share:
// timed lines carry the time elapsed since the operation's start, and the text
// is emptied rather than trimmed once it holds more than 1000 lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/datetime.h"

namespace qm::support {

// "HH:NN:SS.ZZZ:" of now - start; a run over 24 hours wraps.
std::string elapsedPrefix(TDateTime now, TDateTime start);

class DiagnosticText {
public:
    static constexpr std::size_t MaxLines = 1000;

    // Adds a text (which may hold line breaks); true when the text was emptied first.
    bool add(std::string_view text);
    void clear();
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

}  // namespace qm::support
