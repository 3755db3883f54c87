/*
 * Maps each setting to a section and key of the IniFile with its default, and converts the stored
 * text to the type asked for. Plain getters and setters touch one key per call through ini_. The
 * label getters and setWindow instead load the whole document, change several keys and save it
 * once. fromAppEnv takes the file path from the environment's IF.
 */
#include "support/config.h"

#include "support/appenv.h"
#include "support/numbers.h"
#include "support/text.h"

namespace qm::support {

const std::vector<std::pair<std::string_view, std::string_view>>& recoveryLabelDefaults()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> d = {
        {"MSGR00", "Recovery size 0x270000; SMEM deleted"},
        {"MSGR01", "Recovery size 0x270000; SMEM untouched"},
        {"MSGR10", "if Filesize=0x400000 => SMEM recovered; if Filesize=0x270000 => SMEM untouched"},
        {"MSGR11", "if Filesize=0x400000 => SMEM recovered; if Filesize=0x270000 => SMEM deleted"},
    };
    return d;
}

const std::vector<std::pair<std::string_view, std::string_view>>& backupLabelDefaults()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> d = {
        {"MSGB1F", "Backup filesize: 0x400000; SMEM included"},
        {"MSGB0F", "Backup filesize: 0x270000; SMEM not included"},
    };
    return d;
}

Configuration::Configuration(std::string path) : ini_(std::move(path)) {}

Configuration Configuration::fromAppEnv() { return Configuration(AppEnv().PGetValue("IF")); }

ChannelKind Configuration::cable() const
{
    // Only a stored 0 means serial; an absent key and every other number mean USB.
    return ini_.ReadInteger(cfg::Program, "CABLE", ckUsb) == ckSerial ? ckSerial : ckUsb;
}
void Configuration::setCable(ChannelKind cable) { ini_.WriteInteger(cfg::Program, "CABLE", cable); }

std::string Configuration::comPort() const { return ini_.ReadString(cfg::Program, "COMPORT", "COM1"); }
void Configuration::setComPort(std::string_view port) { ini_.WriteString(cfg::Program, "COMPORT", port); }

bool Configuration::autoComPortDetection() const
{
    return ini_.ReadBool(cfg::Program, "AUTOCOMPORTDETECTION", true);
}

bool Configuration::logging() const
{
    // LOGGING is stored as text, and text TextToBool cannot read counts as false.
    return TextToBool(ini_.ReadString(cfg::Program, "LOGGING", "FALSE"), false);
}

bool Configuration::maintImageRepository() const
{
    return TextToBool(ini_.ReadString(cfg::Program, "MAINT_IMAGE_REPOSITORY", "FALSE"), false);
}

std::string Configuration::loaderFile() const { return ini_.ReadString(cfg::Program, "LOADERFILE", ""); }

std::string Configuration::lastFile(std::string_view key) const { return ini_.ReadString(cfg::Program, key, ""); }
void Configuration::setLastFile(std::string_view key, std::string_view path)
{
    ini_.WriteString(cfg::Program, key, path);
}

bool Configuration::option(std::string_view boxName) const { return ini_.ReadBool(cfg::Program, boxName, false); }
void Configuration::setOption(std::string_view boxName, bool checked)
{
    ini_.WriteBool(cfg::Program, boxName, checked);
}

namespace {

std::string labelOf(IniFile& ini, std::string_view prefix, int code, std::string_view firstKey,
                    const std::vector<std::pair<std::string_view, std::string_view>>& defaults)
{
    // Only a blank first key triggers the write, and then every key of the group is overwritten
    // with its default, including ones already changed; when the first key is set, nothing is
    // written.
    if (IsBlank(ini.ReadString(cfg::Program, firstKey, ""))) {
        IniDocument doc = ini.load();
        for (const auto& [key, text] : defaults) doc.setValue(cfg::Program, key, text);
        ini.save(doc);
    }
    // The key is the prefix plus the code in two hex digits: code 0x10 reads MSGR10 and 0x0F reads
    // MSGB0F; a code with no such key reads as empty.
    return ini.ReadString(cfg::Program, std::string(prefix) + hexText(static_cast<unsigned>(code), 2), "");
}

}  // namespace

std::string Configuration::recoveryLabel(int code)
{
    return labelOf(ini_, "MSGR", code, "MSGR00", recoveryLabelDefaults());
}

std::string Configuration::backupLabel(int code)
{
    return labelOf(ini_, "MSGB", code, "MSGB1F", backupLabelDefaults());
}

WindowGeometry Configuration::window(const WindowGeometry& current) const
{
    WindowGeometry g;
    // Each missing key falls back to the matching field of current.
    g.width = ini_.ReadInteger(cfg::Window, "WIDTH", current.width);
    g.height = ini_.ReadInteger(cfg::Window, "HEIGHT", current.height);
    g.top = ini_.ReadInteger(cfg::Window, "TOP", current.top);
    g.left = ini_.ReadInteger(cfg::Window, "LEFT", current.left);
    return g;
}

void Configuration::setWindow(const WindowGeometry& g)
{
    // One load and save writes all four keys together.
    IniDocument doc = ini_.load();
    doc.setValue(cfg::Window, "WIDTH", std::to_string(g.width));
    doc.setValue(cfg::Window, "HEIGHT", std::to_string(g.height));
    doc.setValue(cfg::Window, "TOP", std::to_string(g.top));
    doc.setValue(cfg::Window, "LEFT", std::to_string(g.left));
    ini_.save(doc);
}

std::string Configuration::lcdContrastText() const { return ini_.ReadString(cfg::LcdContrast, cfg::AnyMachine, ""); }
// Blank or non-numeric text gives -1.
int Configuration::lcdContrastValue() const { return strToIntDef(lcdContrastText(), -1); }
void Configuration::setLcdContrastText(std::string_view text)
{
    ini_.WriteString(cfg::LcdContrast, cfg::AnyMachine, text);
}

std::string Configuration::reconnectDelayText() const
{
    return ini_.ReadString(cfg::ReconnectDelay, cfg::AnyMachine, "2500");
}
// Non-numeric text falls back to 2500, the same as the text default.
int Configuration::reconnectDelayValue() const { return strToIntDef(reconnectDelayText(), 2500); }
void Configuration::setReconnectDelayText(std::string_view text)
{
    ini_.WriteString(cfg::ReconnectDelay, cfg::AnyMachine, text);
}

// Read as an integer here and as raw text by usbRetryText; both default to 3.
int Configuration::usbRetry() const { return ini_.ReadInteger(cfg::UsbStart, "RETRY", 3); }
std::string Configuration::usbRetryText() const { return ini_.ReadString(cfg::UsbStart, "RETRY", "3"); }
void Configuration::setUsbRetry(std::string_view text) { ini_.WriteString(cfg::UsbStart, "RETRY", text); }

std::vector<std::pair<std::string, std::string>> Configuration::appEnvSection() const
{
    return ini_.ReadSectionValues(cfg::AppEnvSection);
}

}  // namespace qm::support
