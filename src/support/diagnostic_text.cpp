/*
 * Keeps the diagnostic log as lines, splitting each added text at its breaks and emptying the list
 * once it has grown past MaxLines.
 */
#include "support/diagnostic_text.h"

namespace qm::support {

std::string elapsedPrefix(TDateTime now, TDateTime start)
{
    // The difference is formatted as a time of day, so 90 seconds gives "00:01:30.000:".
    return formatDateTime("hh:nn:ss.zzz", now - start) + ":";
}

bool DiagnosticText::add(std::string_view text)
{
    const bool emptied = lines_.size() > MaxLines;
    if (emptied) lines_.clear();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t br = text.find_first_of("\r\n", pos);
        if (br == std::string_view::npos) {
            lines_.emplace_back(text.substr(pos));
            break;
        }
        lines_.emplace_back(text.substr(pos, br - pos));
        // A \r\n pair is one break, a break at the very end adds no empty line, and an empty text
        // adds one empty line.
        pos = br + (text[br] == '\r' && br + 1 < text.size() && text[br + 1] == '\n' ? 2 : 1);
        if (pos == text.size()) break;
    }
    return emptied;
}

void DiagnosticText::clear() { lines_.clear(); }

}  // namespace qm::support
