#pragma once
// Scripts, templates and captured output are read line by line; CR LF files
// as well as LF ones.

#include <istream>
#include <string>

namespace qm::project {

inline bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace qm::project
