#pragma once
// The virtual calculator's recovery-loader settings as command-line options,
// for `sim` and for the commands that start a virtual calculator of their own.
// Values are kept as given and read when the calculator is built, so that a
// bad one is named.

#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/virtual_calculator.h"

namespace qm::cli {

struct LoaderOptions {
    std::optional<std::string> invokedBy;
    std::optional<std::string> biosType;
    std::optional<std::string> calcId;
    std::optional<std::string> flashDevice;
    std::optional<std::string> flashMaker;
    std::optional<std::string> processorVersion;
    std::optional<std::string> productRegister;
    bool loader = false;  // start with the loader running (sim's --loader)
};

// A value an option cannot take; the text names the option.
class OptionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Adds the settings, not --loader; options must outlive the command.
void addLoaderOptions(CLI::App& command, LoaderOptions& options);
// Raises OptionError.
void applyLoaderOptions(const LoaderOptions& options, sim::CalculatorModel& model);

}  // namespace qm::cli
