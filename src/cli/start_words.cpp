#include "cli/start_words.h"

namespace qm::cli {

bool isStartWord(const std::string& word)
{
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

SplitCommandLine splitCommandLine(int argc, const char* const* argv)
{
    SplitCommandLine out;
    bool rest = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        if (i > 0 && !rest && word == "--") rest = true;
        if (i > 0 && !rest && isStartWord(word))
            out.startWords.push_back(std::move(word));
        else
            out.commandWords.push_back(std::move(word));
    }
    return out;
}

}  // namespace qm::cli
