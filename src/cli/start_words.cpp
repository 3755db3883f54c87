/*
 * Sorts command-line words into three lists: start parameters (NAME=VALUE), window switches to
 * drop (/NAME or /NAME=VALUE naming no existing path), and words for the subcommand. argv[0]
 * always goes to the subcommand, and so does everything from the first "--" on, the "--" itself
 * included.
 */
#include "cli/start_words.h"

#include <filesystem>
#include <system_error>

namespace qm::cli {
namespace {

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One or more name characters in word[from, to).
bool isName(const std::string& word, std::size_t from, std::size_t to)
{
    if (to <= from) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!isNameChar(word[i])) return false;
    return true;
}

}  // namespace

bool isStartWord(const std::string& word)
{
    // An "=" at position 0 leaves an empty name and is refused: "A=1" is a start word, "=1" is
    // not.
    const auto eq = word.find('=');
    return eq != std::string::npos && isName(word, 0, eq);
}

bool isIgnoredWord(const std::string& word)
{
    if (word.empty() || word[0] != '/') return false;
    const auto eq = word.find('=');
    // Without an "=", the name runs to the end of the word, so "/tmp" stays a candidate until the
    // existence check.
    if (!isName(word, 1, eq == std::string::npos ? word.size() : eq)) return false;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as existing and keeps
    // its word.
    return !std::filesystem::exists(std::filesystem::symlink_status(word, ec));
}

SplitCommandLine splitCommandLine(int argc, const char* const* argv)
{
    SplitCommandLine out;
    bool rest = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        if (i > 0 && !rest && word == "--") rest = true;
        if (i == 0 || rest)
            out.commandWords.push_back(std::move(word));
        else if (isStartWord(word))
            out.startWords.push_back(std::move(word));
        else if (isIgnoredWord(word))
            out.ignoredWords.push_back(std::move(word));
        else
            out.commandWords.push_back(std::move(word));
    }
    return out;
}

}  // namespace qm::cli
