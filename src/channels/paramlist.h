#pragma once
// A NAME=VALUE list used as a variable table by the script interpreters, with
// "$(" name ")" expansion. Self-referring macros end in an ExpansionError that
// the owner reports in its own way.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::channels {

class ExpansionError : public std::runtime_error {
public:
    ExpansionError(const std::string& message, std::string name)
        : std::runtime_error(message), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class TParamlist {
public:
    // Limits that no sane script reaches; past them expansion is refused.
    static constexpr std::size_t MaxDepth = 64;
    static constexpr std::size_t MaxSteps = 100'000;
    static constexpr std::size_t MaxLength = 1 << 20;
    // Characters scanned in all, so that no expansion takes long.
    static constexpr std::size_t MaxWork = 32u << 20;

    std::vector<std::string>& Lines() { return lines_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    // Replaces the first line of that name, or appends one.
    void SetValue(std::string_view name, std::string_view value);
    // Drops every line of that name.
    void Remove(std::string_view name);

    // The value of the first line named so (without regard to case), expanded;
    // empty when there is none.
    std::string GetValue(std::string_view name, bool stripQuotes) const;
    std::string Expand(std::string_view text, bool stripQuotes) const;

private:
    const std::string* rawValue(std::string_view name, std::string& storage) const;
    struct Budget {
        std::size_t steps = 0;
        std::size_t work = 0;
    };
    std::string expand(std::string_view text, bool stripQuotes, std::vector<std::string>& active,
                       Budget& budget) const;

    std::vector<std::string> lines_;
};

}  // namespace qm::channels
