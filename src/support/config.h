#pragma once
// The configuration file: every key the program reads or writes, with its
// default. Nothing is cached; each call opens the file, reads or writes, and
// closes it, so that a change by another instance is seen at once.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/channel_kind.h"
#include "support/ini_file.h"

namespace qm::support {

namespace cfg {
inline constexpr std::string_view Program = "PROGRAM";
inline constexpr std::string_view Window = "WINDOW";
inline constexpr std::string_view LcdContrast = "LCD_CONTRAST";
inline constexpr std::string_view ReconnectDelay = "RECONNECT_DELAY";
inline constexpr std::string_view UsbStart = "USB_START";
inline constexpr std::string_view AppEnvSection = "AppEnv";
inline constexpr std::string_view AnyMachine = "ANY_MACHINE";

// The check boxes store their state under their own names.
inline constexpr std::string_view OptionBoxes[] = {
    "cbxInvalidateOS", "chkIncludeStorageMemory", "chkDeleteStorageMemory", "cbxLogging",
    "cbxRecoverMainMemory"};

// Files remembered by the commands.
inline constexpr std::string_view LastSavedFile = "LastSavedFile";
inline constexpr std::string_view LastRecoveredFile = "LastRecoveredFile";
inline constexpr std::string_view LastBugfixFile = "LastBugfixFile";
inline constexpr std::string_view LastUploadedFile = "LastUploadedFile";
inline constexpr std::string_view LastProject = "LastProject";
}  // namespace cfg

struct WindowGeometry {
    int width = 839, height = 482, top = 224, left = 114;
};

class Configuration {
public:
    explicit Configuration(std::string path);
    static Configuration fromAppEnv();  // the file named by IF

    const std::string& path() const { return ini_.fileName(); }
    IniFile& ini() { return ini_; }

    ChannelKind cable() const;                // 0 = 3-pin serial, anything else USB
    void setCable(ChannelKind cable);
    std::string comPort() const;              // "COM1" when absent
    void setComPort(std::string_view port);
    bool autoComPortDetection() const;
    bool logging() const;                     // text boolean, FALSE
    bool maintImageRepository() const;        // text boolean, FALSE
    // The upload file a recovery sends instead of the built-in loader; empty: the built-in one.
    std::string loaderFile() const;

    std::string lastFile(std::string_view key) const;
    void setLastFile(std::string_view key, std::string_view path);

    bool option(std::string_view boxName) const;
    void setOption(std::string_view boxName, bool checked);

    // The storage-memory label texts; the defaults are written once when the
    // first key of the group is blank.
    std::string recoveryLabel(int code);      // code 0x00, 0x01, 0x10, 0x11
    std::string backupLabel(int code);        // code 0x0F, 0x1F

    WindowGeometry window(const WindowGeometry& current) const;
    void setWindow(const WindowGeometry& g);

    std::string lcdContrastText() const;      // blank = no adjustment
    int lcdContrastValue() const;             // -1 when not a number
    void setLcdContrastText(std::string_view text);
    std::string reconnectDelayText() const;   // "2500"
    int reconnectDelayValue() const;          // 2500 when not a number
    void setReconnectDelayText(std::string_view text);
    int usbRetry() const;                     // 3
    std::string usbRetryText() const;
    void setUsbRetry(std::string_view text);

    std::vector<std::pair<std::string, std::string>> appEnvSection() const;

private:
    mutable IniFile ini_;
};

// The label defaults, in the order they are written.
const std::vector<std::pair<std::string_view, std::string_view>>& recoveryLabelDefaults();
const std::vector<std::pair<std::string_view, std::string_view>>& backupLabelDefaults();

}  // namespace qm::support
