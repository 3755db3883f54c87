#pragma once
// The PC side of the recovery loader's commands ("70" to "7A"): reading the
// calculator's SystemInfo, setting the LCD contrast, the restarts, and the
// checks of system_info.h with the messages the user sees. Each operation
// that can fail has told the user why (dialog, log line) before it returns
// false; the recovery then only ends the link.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "link/fx9860sio.h"
#include "maintenance/system_info.h"
#include "support/mini_logger.h"

namespace qm::maintenance {

// A line to the run's log file; nothing when logging is off (log null).
void logStep(support::TMiniLogger* log, std::string_view text);

// Sends a loader command whose data are 32-bit big-endian words, then the
// bytes of tail, escaped; returns SendDataPacket's result (0 for the
// commands that are not answered).
int sendLoaderCommand(link::TFX9860sio& link, std::string_view subtype, std::initializer_list<std::uint32_t> words,
                      const std::uint8_t* tail = nullptr, std::size_t tailCount = 0);
// The last answer was the loader's plain acknowledgement.
bool acknowledged(link::TFX9860sio& link);

// Reads the SystemInfo record (after the line has been quiet for 3 seconds).
// An answer shorter than the record fails: zeros in its place would read as
// "invoked by BIOS" and skip the restart into the boot code. A longer one is
// cut to the record.
bool fxEXcmd_OS_BIOS(link::TFX9860sio& link, support::TMiniLogger* log, SystemInfo& info);

// Sends the configured contrast (-1 when none) unless it lies outside 32..240,
// then, until the user has accepted a value once (contrastConfirmed), asks
// whether it is right and sends the value typed instead. Only values in
// 32..240 are sent; cancelling the input box keeps the value last sent.
bool fxEXcmdLCD_CONTRAST(link::TFX9860sio& link, support::TMiniLogger* log, int contrast, bool& contrastConfirmed);

// The restarts: into the boot code ("77", no answer), a forced reboot ("78",
// its answer read but not judged), and the reboot after programming ("79",
// no answer).
void fxEXcmdBIOSSTARTUP(link::TFX9860sio& link);
void fxEXcmdFORCEREBOOT(link::TFX9860sio& link);
void fxEXcmdREBOOT(link::TFX9860sio& link);

// Refuses (log line, error dialog) an image built for the other processor.
bool checkImageAgainstProcessor(support::TMiniLogger* log, const SystemInfo& info, std::string_view imageInfo);

// The developer's "Test" button. The device request it makes elsewhere has
// no counterpart here: it opens the device and says so. Returns 0.
int DeveloperTest(support::Clock& clock = support::systemClock());

}  // namespace qm::maintenance
