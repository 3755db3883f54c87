#pragma once
// Texts are byte strings in the Windows-1252 code page. Case rules that say
// "upper-cased, national characters included" use ansiUpperCase.

#include <string>
#include <string_view>

namespace qm::support {

char ansiUpperChar(char c);
std::string ansiUpperCase(std::string_view text);
std::string asciiUpperCase(std::string_view text);
bool sameTextIgnoringCase(std::string_view a, std::string_view b);

// Blank characters are the space and the tab.
bool isBlankChar(char c);
std::string_view trimBlanks(std::string_view text);
// Trims every character at or below the space, as the framework's Trim does.
std::string_view trimControls(std::string_view text);

}  // namespace qm::support
