// The loader's SystemInfo answer as it may arrive: any bytes, escaped or
// damaged, decoded and put through every text and check made from it; the
// same bytes also stand for an image's information text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "maintenance/system_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm::maintenance;
    const DecodedSystemInfo decoded = decodeSystemInfo(data, size);
    if (decoded.complete() && decoded.decodedSize < SystemInfoSize) __builtin_trap();
    const SystemInfo& info = decoded.info;
    (void)invokerAndBiosLines(info);
    (void)unknownHardware(info);
    (void)requiredChannel(info.BiosType);
    (void)cableFits(info.BiosType, 0);
    const std::string_view imageInfo(reinterpret_cast<const char*>(data), size);
    (void)osVersionNumbers(imageInfo);
    (void)imageProcessorMismatch(info, imageInfo);
    return 0;
}
