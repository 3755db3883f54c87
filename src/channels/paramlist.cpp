/*
 * TParamlist keeps NAME=VALUE lines and expands $(NAME) references inside text, recursively
 * through the values they name. GetValue and Expand each start with a fresh stack of active names
 * and a fresh budget, then let expand replace the first reference it finds, round after round,
 * until none is left. Self-reference, nesting depth, round count, text length and total work are
 * all bounded, and going past any of them throws ExpansionError.
 */
#include "channels/paramlist.h"

#include <algorithm>

#include "support/ansi.h"
#include "support/text.h"

namespace qm::channels {

void TParamlist::SetValue(std::string_view name, std::string_view value)
{
    // A matching line is replaced where it stands, keeping its position, and otherwise the line is
    // appended. Keys match without regard to case, and the stored key takes the new spelling.
    std::string line = std::string(name) + "=" + std::string(value);
    for (auto& l : lines_) {
        if (l.find('=') != std::string::npos && support::sameTextIgnoringCase(support::NameOfPair(l), name)) {
            l = std::move(line);
            return;
        }
    }
    lines_.push_back(std::move(line));
}

void TParamlist::Remove(std::string_view name)
{
    // Every matching line is removed, not only the first.
    std::erase_if(lines_, [&](const std::string& l) {
        return l.find('=') != std::string::npos && support::sameTextIgnoringCase(support::NameOfPair(l), name);
    });
}

// The returned pointer points into the caller's storage, not into the lines, so it is valid only
// while that storage lives.
const std::string* TParamlist::rawValue(std::string_view name, std::string& storage) const
{
    for (const auto& l : lines_) {
        const auto eq = l.find('=');
        if (eq != std::string::npos && support::sameTextIgnoringCase(std::string_view(l).substr(0, eq), name)) {
            storage = l.substr(eq + 1);
            return &storage;
        }
    }
    return nullptr;
}

std::string TParamlist::GetValue(std::string_view name, bool stripQuotes) const
{
    std::vector<std::string> active;
    Budget budget;
    std::string storage;
    const std::string* raw = rawValue(name, storage);
    if (!raw) return {};
    // The name is pushed before expanding, so a value that names itself, such as A=$(A), is
    // refused as a cycle.
    active.emplace_back(name);
    return expand(*raw, stripQuotes, active, budget);
}

std::string TParamlist::Expand(std::string_view text, bool stripQuotes) const
{
    std::vector<std::string> active;
    Budget budget;
    return expand(text, stripQuotes, active, budget);
}

std::string TParamlist::expand(std::string_view text, bool stripQuotes, std::vector<std::string>& active,
                               Budget& budget) const
{
    std::string current(text);
    // Every double quote is removed before expansion; nested values are always expanded with
    // stripping on.
    if (stripQuotes) std::erase(current, '"');
    for (;;) {
        const auto open = current.find("$(");
        if (open == std::string::npos) return current;
        const auto close = current.find(')', open);
        // A "$(" with no closing ')' ends expansion and leaves the text as it is.
        if (close == std::string::npos) return current;
        const std::string name = current.substr(open + 2, close - open - 2);

        // Work grows by the text's length on every round, so many replacements in a long text run
        // out of budget even when each step is small.
        budget.work += current.size();
        if (++budget.steps > MaxSteps || current.size() > MaxLength || budget.work > MaxWork)
            throw ExpansionError("Expansion of $(" + name + ") does not end", name);
        const bool cycle = std::any_of(active.begin(), active.end(), [&](const std::string& a) {
            return support::sameTextIgnoringCase(a, name);
        });
        if (cycle) throw ExpansionError("$(" + name + ") refers to itself", name);
        if (active.size() >= MaxDepth) throw ExpansionError("$(" + name + ") is nested too deeply", name);

        std::string value;
        std::string storage;
        // An unknown name expands to nothing, so "$(MISSING)x" gives "x".
        if (const std::string* raw = rawValue(name, storage)) {
            active.push_back(name);
            value = expand(*raw, true, active, budget);
            active.pop_back();
        }
        const std::string macro = "$(" + name + ")";
        // The size is worked out first, so that a long value named many times is refused before it is built.
        if (value.size() > macro.size() &&
            current.size() + support::CountOccurrences(current, macro) * (value.size() - macro.size()) > MaxLength)
            throw ExpansionError("Expansion of $(" + name + ") is too long", name);
        // The size check above counts every occurrence of the reference, so the whole result is
        // measured before it is built.
        current = support::ReplaceText(current, macro, value, false);
    }
}

}  // namespace qm::channels
