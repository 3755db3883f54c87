// Parameter strings and macro expansion from arbitrary text: parsing never
// fails, and expansion either ends with a result or with an ExpansionError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channels/channel_settings.h"
#include "channels/parameter_string.h"
#include "channels/paramlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm::channels;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const SerialSettings serial = SerialSettings::parse(text);
    if (serial.parity < 0 || serial.parity > 4 || serial.stopBits < 0 || serial.stopBits > 2) std::abort();
    (void)UsbSettings::parse(text);
    const auto p = ParameterString::parse(text, ParameterString::Style::Usb);
    for (const auto& line : p.lines())
        if (line.empty() || line.find_first_of(";\r\n") != std::string::npos) std::abort();

    // The lines are also a variable table; expand the whole text with it.
    TParamlist vars;
    for (const auto& line : p.lines()) vars.Add(line);
    try {
        const std::string out = vars.Expand(text, (size & 1) != 0);
        if (out.size() > TParamlist::MaxLength * 2) std::abort();
    } catch (const ExpansionError& e) {
        if (std::string(e.what()).empty()) std::abort();
    }
    return 0;
}
