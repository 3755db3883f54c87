/*
 * Runs an OS recovery, or a program upload, over a cable. FXOSRecovery reads the settings, opens
 * the run's log and checks the image unless only uploading; a failed check is mapped to a
 * RecoveryResult before any link exists. It then builds a RecoveryJob and lets RecoveryRun create
 * the link that Recovery borrows. Recovery::run connects, uploads the loader and queries the
 * calculator in loaderPass, restarts once into the boot code when an OS started the loader, and
 * ends in confirmAndProgram, which asks for confirmation and programs the flash. RecoveryRun's
 * destructor stops and frees the link and the log on every way out.
 */
#include "maintenance/os_recovery.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "link/loader_record.h"
#include "link/packet.h"
#include "maintenance/extended_commands.h"
#include "maintenance/flash_programming.h"
#include "maintenance/image_check.h"
#include "maintenance/system_info.h"
#include "support/appenv.h"
#include "support/config.h"
#include "support/free_and_nil.h"
#include "support/mini_logger.h"
#include "support/numbers.h"
#include "support/seam.h"
#include "support/text.h"

namespace qm::maintenance {
namespace {

using link::TFX9860sio;
constexpr std::string_view CrLf = "\r\n";
// The only image size accepted for the fx-7400GII boot code.
constexpr std::uint32_t SmallImageSize = 0x200000;
// The two sizes accepted for every other boot code, without and with the storage memory.
constexpr std::uint32_t ImageSizeWithoutStorage = 0x270000;
constexpr std::uint32_t ImageSizeWithStorage = 0x400000;
// Last sector indexes that flashLimitsFor hands out as erase and write limits.
constexpr int LastSector7400GII = 31;
constexpr int LastSectorWithoutStorage = 38;
constexpr int LastSectorWithStorage = 63;
// Appears only in the text logged before fxcmdSTART.
constexpr int StartAnswerSeconds = 5;

struct Settings {
    bool logging = false;
    bool updateRepository = false;
    int contrast = -1;
    int reconnectDelayMs = 2500;
    int retries = 3;
    std::string loaderFile;
};

Settings readSettings(const RecoveryOptions& options)
{
    // Options override only the loader file; every other field comes from the configuration, and a
    // negative reconnect delay is raised to 0 before it can reach sleepMs.
    const support::Configuration config = support::Configuration::fromAppEnv();
    Settings s;
    s.logging = config.logging();
    s.updateRepository = config.maintImageRepository();
    s.contrast = config.lcdContrastValue();
    s.reconnectDelayMs = std::max(config.reconnectDelayValue(), 0);
    s.retries = config.usbRetry();
    s.loaderFile = options.loaderFile.empty() ? config.loaderFile() : options.loaderFile;
    return s;
}

std::string hex8(std::uint32_t value) { return support::hexText(value, 8); }

// A device-information field as text: 0xFF fills a field after its text.
std::string recordField(const std::array<std::uint8_t, link::DeviceInfoSize>& record, std::size_t offset)
{
    // Reads the 16 bytes from offset on, dropping 0xFF and 0x00 bytes wherever they stand, not
    // only at the end; offset + 16 must not exceed DeviceInfoSize.
    std::string text;
    for (std::size_t i = offset; i < offset + 16; ++i)
        if (record[i] != 0xFF && record[i] != 0x00) text.push_back(static_cast<char>(record[i]));
    return text;
}

void errorDialog(std::string_view text)
{
    support::ShowMessageDlg(text, support::MsgKind::Error, support::MsgButtons::Ok);
}

bool askYesNo(std::string_view text, support::MsgKind kind)
{
    return support::ShowMessageDlg(text, kind, support::MsgButtons::YesNo) == support::mrYes;
}

// Only an OK goes on: without a front end nobody has agreed.
bool warningAccepted(std::string_view text)
{
    return support::ShowMessageDlg(text, support::MsgKind::Warning, support::MsgButtons::OkCancel) == support::mrOk;
}

// One run's link and log file, ended on every way out, also when an error
// passes: the link stopped unless it is closed, the calculator no longer
// reported as connected, then the link and the log freed.
class RecoveryRun {
public:
    // Without logging log_ stays null: writeBlock then returns at once and log() hands null on to
    // the steps. A blank "PD" value makes a logger without a folder.
    explicit RecoveryRun(bool logging)
    {
        if (!logging) return;
        const std::string folder = support::AppEnv().PGetValue("PD");
        log_ = support::IsBlank(folder) ? std::make_unique<support::TMiniLogger>()
                                        : std::make_unique<support::TMiniLogger>(std::string(support::ProgramFileName),
                                                                                 folder);
        log_->Enabled = true;
        log_->InProgramDir = true;
    }
    ~RecoveryRun()
    {
        // Each step that talks to the calculator or the front end is wrapped so the destructor
        // cannot throw while an exception unwinds; the log is freed last so the steps before it
        // still get written.
        if (link_) {
            try {
                if (link_->FXClosed()) {
                    write("fxsio.FXClosed");
                } else {
                    write("fxsio.FStop");
                    link_->FStop(false);
                }
            } catch (...) {
                // The calculator may be gone; the channel closes with the link.
            }
            try {
                support::LinkMessage(support::lmResetAdvised, 0);
            } catch (...) {
                // A front end failing here must not end the program while an error passes.
            }
            write("FreeAndNil3( fxsio )");
            support::FreeAndNil3(link_);
        }
        write("FreeAndNil3( ml )");
        support::FreeAndNil3(log_);
    }
    RecoveryRun(const RecoveryRun&) = delete;
    RecoveryRun& operator=(const RecoveryRun&) = delete;

    support::TMiniLogger* log() const { return log_.get(); }
    void write(std::string_view text) const { logStep(log_.get(), text); }
    // A heading, then each line of text indented by two blanks.
    void writeBlock(std::string_view heading, std::string_view text) const
    {
        // E.g. "A\r\nB\r\n" logs the heading, "  A" and "  B"; the trailing CR LF leaves rest
        // empty, so no blank line follows.
        if (!log_) return;
        write(heading);
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = rest.find(CrLf);
            write("  " + std::string(rest.substr(0, end)));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + CrLf.size());
        }
    }

    TFX9860sio& connect(OperationFlags flags, const link::LinkFactory& makeLink)
    {
        // The serial bit wins when both cable bits are set; no cable bit, or a factory that
        // returns null, raises "Cable error". The link stays owned by the run, so the reference
        // holds until the run ends.
        if (flags & FlagCableSerial) {
            write("Create sio");
            link_ = makeLink(support::ckSerial);
        } else if (flags & FlagCableUSB) {
            write("Create USB");
            link_ = makeLink(support::ckUsb);
        } else {
            throw std::runtime_error("Cable error");
        }
        if (!link_) throw std::runtime_error("Cable error");
        write("Create comm successful");
        return *link_;
    }

private:
    std::unique_ptr<support::TMiniLogger> log_;
    std::unique_ptr<TFX9860sio> link_;
};

// What the run was asked to do, and what the image check found.
struct RecoveryJob {
    // report may be null, and then nothing is reported back.
    std::string fileName;
    OperationFlags flags = 0;
    bool uploadOnly = false;
    std::string imageInfo;
    std::int32_t imageBiosType = 0;
    std::optional<ProtectedArea> protectedArea;
    RecoveryReport* report = nullptr;
};

// Everything the recovery learns on its way, and the steps that use it.
class Recovery {
public:
    // Holds references only; job, run, link, settings and clock must outlive it, as they do in
    // FXOSRecovery.
    Recovery(const RecoveryJob& job, RecoveryRun& run, TFX9860sio& link, const Settings& settings,
             support::Clock& clock)
        : job_(job), run_(run), link_(link), settings_(settings), clock_(clock)
    {
    }

    RecoveryResult run();

private:
    bool connect();
    std::optional<RecoveryResult> loaderPass();
    bool gii2Checks();
    bool limitsAccepted();
    bool hardwareAccepted();
    void refuse(std::string_view logText);
    void forceReboot();
    RecoveryResult confirmAndProgram();

    const RecoveryJob& job_;
    RecoveryRun& run_;
    TFX9860sio& link_;
    const Settings& settings_;
    support::Clock& clock_;
    // Device information read in connect and reused for the calculator data text in loaderPass.
    std::array<std::uint8_t, link::DeviceInfoSize> record_{};
    SystemInfo info_;
    std::string explanation_;
    FlashLimits limits_;
    // contrastConfirmed_ is passed by reference to the contrast step and kept across both loader
    // passes; secondPass_ is set after a restart into the boot code and limits that restart to
    // one.
    bool contrastConfirmed_ = false;
    bool secondPass_ = false;
};

bool Recovery::connect()
{
    run_.write("Start comm");
    // A nonzero FStart result means no connection; no dialog is shown for it here.
    if (link_.FStart(true, settings_.retries) != 0) return false;
    run_.write("Start comm successful");
    support::LinkMessage(support::lmStatus, "Checking system");
    // Set to 1 once connected and back to 0 by the RecoveryRun destructor.
    support::LinkMessage(support::lmResetAdvised, 1);

    run_.write("fxcmdSTART");
    link_.LogLine("Trying to connect...stay put " + std::to_string(StartAnswerSeconds) + " seconds!");
    link_.SendBarePacket(link::ptCheck, link::sub::CheckStart, true);
    // The start command counts as answered by an acknowledge or by a NAK "not possible"; any other
    // answer ends the run with a dialog.
    if (!acknowledged(link_)
        && !link_.ExpectAnswer(link::packetHeader(link::ptNak, link::sub::NakNotPossible, false), false)) {
        errorDialog("Communication failed!");
        return false;
    }
    run_.write("fxcmdSTART successful");

    run_.write("fxcmdGETDEVICEINFO");
    // Zero-filled first, so a failed read, which is only logged, leaves fields that recordField
    // turns into empty text.
    record_.fill(0);
    run_.write(link_.ReadDeviceInfo(record_) == 0 ? "fxcmdGETDEVICEINFO successful" : "fxcmdGETDEVICEINFO failed");
    run_.write("sOScodeversion " + recordField(record_, 96));
    run_.write("sProcessorID " + recordField(record_, 8));
    const std::string data = TFX9860sio::DeviceInfoText(record_.data());
    support::LinkMessage(support::lmCalcData, data);
    run_.writeBlock("Calculator data", data);
    // Cleared once per run; the second loader pass keeps what the first one collected.
    explanation_.clear();
    support::LinkMessage(support::lmStatus, "Loading...");
    return true;
}

// False when the calculator cannot be recovered from where it is.
bool Recovery::gii2Checks()
{
    const std::string osCode = recordField(record_, 96);
    // The field at 96 is the OS code version, as logged in connect; from OS 02.02 the user is sent
    // to the boot code updater and the run ends.
    if (osCode.starts_with("02.02.")) {
        support::ShowMessageDlg("The connected machine seems to be a GII-2.\r\n"
                                "It is not possible to do a recovery from out of OS 2.02.\r\n"
                                "Start the bootcode OS updater and retry, please.\r\n"
                                "(F2-AC/on-4-RESTART...9-x)\r\n",
                                support::MsgKind::Information, support::MsgButtons::Ok);
        return false;
    }
    // These codes are treated as the updater running: the user waits, and after the reconnect
    // delay a USB link reopens its channel with the same parameters.
    if (osCode == "00.10.0300" || osCode == "00.10.2300") {
        run_.write("GII-2 => before try to reconnect");
        support::ShowMessageDlg("The connected machine seems to be a GII-2.\r\n"
                                "Wait until the calculator displays \"Waiting...\" and then hit OK.",
                                support::MsgKind::Information, support::MsgButtons::Ok);
        clock_.sleepMs(settings_.reconnectDelayMs);
        // The updater comes back as a new USB device; a device named by the
        // front end is opened by its name again.
        if (link_.Kind == support::ckUsb) link_.OpenChannel(link_.usbParameters());
        run_.write("GII-2 => after try to reconnect");
    }
    return true;
}

bool Recovery::limitsAccepted()
{
    std::error_code ec;
    // An unreadable size raises ImageFileError instead of showing a dialog.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(job_.fileName, ec));
    if (ec) throw ImageFileError("Cannot read " + job_.fileName + ": " + ec.message());
    // Size, boot code type and storage flags choose the sectors; a size flashLimitsFor refuses
    // ends the run with a dialog.
    const std::optional<FlashLimits> limits = flashLimitsFor(size, info_.BiosType, job_.flags);
    if (!limits) {
        errorDialog("Invalid filesize " + hex8(static_cast<std::uint32_t>(size)));
        return false;
    }
    limits_ = *limits;
    // Only the 0x400000 image can exceed its erase limit, never on an
    // fx-7400GII, whose single size is its limit.
    const std::int64_t room = std::int64_t{limits_.eraseLimit + 1} * SectorSize;
    if (!secondPass_ && room < size) {
        const std::string text = "Filesize " + hex8(static_cast<std::uint32_t>(size)) + " exceeds the limit "
                                 + hex8(static_cast<std::uint32_t>(room)) + "." + std::string(CrLf);
        if (!askYesNo(text + "The data written will be truncated. Proceed?", support::MsgKind::Warning))
            return false;
    }
    return true;
}

bool Recovery::hardwareAccepted()
{
    const std::string list = unknownHardware(info_);
    if (list.empty()) return true;
    // CR LF become "//" so the list stays on one log line.
    run_.write("Unknown hardware:\r\n" + support::ReplaceText(list, CrLf, "//", false));
    if (!askYesNo("Unknown hardware:\r\n" + list + "Continue?", support::MsgKind::Warning)) return false;
    run_.write("Unknown hardware ignored");
    return true;
}

void Recovery::forceReboot()
{
    fxEXcmdFORCEREBOOT(link_);
    link_.LogLine("Reboot the calculator!");
}

// Tells why the recovery stops here and reboots the calculator.
void Recovery::refuse(std::string_view logText)
{
    // The error box shows explanation_, so callers append their reason to it before calling.
    run_.write(logText);
    link_.LogLine(logText);
    support::LinkMessage(support::lmStatus, "Error encountered...");
    support::LinkMessage(support::lmErrorBox, explanation_);
    forceReboot();
}

// Nothing when the loader runs under the boot code and the image fits; the
// result otherwise. Runs again after a restart into the boot code.
std::optional<RecoveryResult> Recovery::loaderPass()
{
    // Upload-only sends the chosen file itself and ends once it runs; a recovery sends the
    // configured loader, or link::MemFilePath when none is set. Only -1 from FXUploadAndRun counts
    // as failure.
    std::string program = job_.uploadOnly ? job_.fileName : settings_.loaderFile;
    if (!job_.uploadOnly && program.empty()) program = link::MemFilePath;
    run_.write("Before fxsio.FXUploadAndRun");
    if (link_.FXUploadAndRun(program, "0") == -1) {
        support::LinkMessage(support::lmStatus, program + " missing!");
        run_.write("fxsio.FXUploadAndRun failed");
        return job_.uploadOnly ? RecoveryUploadFailed : RecoveryLoaderMissing;
    }
    run_.write("fxsio.FXUploadAndRun successful");
    if (job_.uploadOnly) {
        if (job_.report) job_.report->programStarted = true;
        return RecoveryDone;
    }

    // The steps run in this order and any refusal ends the run with RecoveryDone; fxEXcmd_OS_BIOS
    // fills info_ before the processor, size, hardware and cable checks read it.
    if (!gii2Checks()) return RecoveryDone;
    if (!fxEXcmd_OS_BIOS(link_, run_.log(), info_)) return RecoveryDone;
    const std::string data = TFX9860sio::DeviceInfoText(record_.data()) + std::string(CrLf) + "PVR:"
                             + hex8(info_.ProcessorVersion) + std::string(CrLf) + "PRR:" + hex8(info_.ProductRegister);
    support::LinkMessage(support::lmCalcData, data);
    run_.writeBlock("Calculator data", data);

    if (!checkImageAgainstProcessor(run_.log(), info_, job_.imageInfo)) return RecoveryDone;
    if (!fxEXcmdLCD_CONTRAST(link_, run_.log(), settings_.contrast, contrastConfirmed_)) return RecoveryDone;
    if (!limitsAccepted() || !hardwareAccepted()) return RecoveryDone;
    // Filled only when empty, so on a second pass the first pass's lines stay.
    if (explanation_.empty()) explanation_ = invokerAndBiosLines(info_);

    // A cable the boot code's updater cannot use ends with a reboot and an error box, before any
    // confirmation is asked.
    if (!cableFits(info_.BiosType, link_.Kind)) {
        run_.write("lBadComType");
        explanation_ += "The cable selected does not work with this calculator's bootcode OS updater!\r\n"
                        "Try the other cable-type!\r\n";
        link_.LogLine(explanation_);
        forceReboot();
        support::LinkMessage(support::lmStatus, "Error encountered...");
        support::LinkMessage(support::lmErrorBox, explanation_);
        return RecoveryDone;
    }
    return std::nullopt;
}

RecoveryResult Recovery::run()
{
    if (!connect()) return RecoveryDone;
    for (;;) {
        if (const auto ended = loaderPass()) return *ended;
        // InvokedBy above InvokedByBios and up to InvokedByLastOs means an OS started the loader;
        // InvokedByBios or below goes on to programming, and anything above InvokedByLastOs also
        // leaves the loop and is refused in confirmAndProgram.
        const bool fromAnOs = info_.InvokedBy > InvokedByBios && info_.InvokedBy <= InvokedByLastOs;
        if (!fromAnOs) break;
        // A loader that an OS started again after the restart would restart
        // it again, and the user would be asked for ever.
        if (secondPass_) {
            explanation_ += "The calculator did not restart into its bootcode!\r\n";
            refuse("fxEXcmdBIOSSTARTUP: still invoked by an OS");
            return RecoveryDone;
        }
        run_.write("fxEXcmdBIOSSTARTUP");
        // The link is stopped after the restart command, the user confirms the OS ERROR screen,
        // and after the reconnect delay the link starts again so the loop uploads the loader anew.
        fxEXcmdBIOSSTARTUP(link_);
        link_.FStop(false);
        if (!askYesNo("Is the calculator showing the OS ERROR screen?", support::MsgKind::Information)) {
            const std::string text = "cancelled: no OS ERROR screen";
            link_.LogLine(text);
            run_.write("fxEXcmdBIOSSTARTUP:" + text);
            return RecoveryDone;
        }
        clock_.sleepMs(settings_.reconnectDelayMs);
        if (link_.FStart(true, settings_.retries) != 0) {
            link_.LogLine("fxEXcmdBIOSSTARTUP reconnect failed");
            run_.write("fxEXcmdBIOSSTARTUP reconnect failed");
            return RecoveryDone;
        }
        link_.LogLine("fxEXcmdBIOSSTARTUP successful");
        run_.write("fxEXcmdBIOSSTARTUP successful");
        secondPass_ = true;
    }
    return confirmAndProgram();
}

RecoveryResult Recovery::confirmAndProgram()
{
    run_.writeBlock("Infoblock", explanation_);
    if (info_.InvokedBy > InvokedByLastOs) {
        refuse("Unknown OS-version!");
        return RecoveryDone;
    }
    // A boot code type that differs from the image's is only a warning; any answer but OK reboots
    // the calculator.
    if (static_cast<std::int32_t>(info_.BiosType) != job_.imageBiosType) {
        run_.write("calculator type/image mismatch");
        if (!warningAccepted("The calculator type and the image type do not coincide! "
                             "Do you want to proceeed anyhow?")) {
            forceReboot();
            return RecoveryDone;
        }
        run_.write("calculator type/image mismatch: ignored");
    }
    // calcIdFits decides from the file, the flags and the calculator; a mismatch reboots with an
    // error box.
    if (!calcIdFits(job_.fileName, job_.flags, info_)) {
        explanation_ += "Calc-Id mismatch!\r\n";
        run_.write("Calc-Id mismatch!");
        link_.LogLine("Calc-Id mismatch!");
        support::LinkMessage(support::lmStatus, "Error encountered...");
        support::LinkMessage(support::lmErrorBox, explanation_);
        run_.write("fxEXcmdFORCEREBOOT");
        forceReboot();
        return RecoveryDone;
    }
    const std::string warning = "Warning: Pressing OK starts flash erasure!";
    run_.write(warning);
    explanation_ += warning + std::string(CrLf);
    // The last warning shows the whole explanation; only OK starts erasing the flash.
    if (!warningAccepted(explanation_)) {
        forceReboot();
        return RecoveryDone;
    }
    // Stays RecoveryDone unless programFlash sets another result.
    std::uint8_t result = RecoveryDone;
    const FlashJob flash{job_.fileName, limits_.eraseLimit, limits_.writeLimit, job_.protectedArea};
    if (programFlash(link_, run_.log(), flash, result) == FlashOutcome::Written && job_.report) {
        job_.report->flashWritten = true;
        std::error_code ec;
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(job_.fileName, ec));
        // Sectors are recorded in writeOrder's order for the file size (0 when it cannot be read),
        // leaving out those the protected area covers.
        for (const int sector : writeOrder(ec ? 0 : size, limits_.writeLimit))
            if (!job_.protectedArea || !job_.protectedArea->covers(sectorAddress(sector)))
                job_.report->sectorsWritten.push_back(sector);
    }
    return result;
}

}  // namespace

std::string recoveryResultMessage(RecoveryResult result, const std::string& file)
{
    // Texts for the results that end before the calculator is touched; every other result gives
    // empty text.
    switch (result) {
    case RecoveryBadChecksum: return "Checksum of the selected image NOT OK!\r\nRecovery is not possible!\r\n";
    case RecoveryLoaderMissing: return "OSRECOVER.SH4 missing!\r\nRecovery is not possible!\r\n";
    case RecoveryUploadFailed: return "Invalid uploadfile " + file + "!\r\nUpload is not possible!\r\n";
    case RecoveryUnknownOsVersion: return "OS-version of the selected image NOT known!\r\nRecovery is not possible!\r\n";
    case RecoveryImageMissing: return "File\r\n  " + file + "\r\ndoes not exist!\r\nRecovery is not possible!\r\n";
    default: return {};
    }
}

RecoveryResult recoveryResultOf(std::uint8_t checkResult)
{
    // Every other check result, such as a size or marker error, becomes RecoveryImageError.
    switch (checkResult) {
    case CheckOK: return RecoveryDone;
    case CheckOsVersionError: return RecoveryUnknownOsVersion;
    case CheckChecksumError: return RecoveryBadChecksum;
    case CheckFileDoesNotExist: return RecoveryImageMissing;
    default: return RecoveryImageError;
    }
}

std::optional<FlashLimits> flashLimitsFor(std::int64_t imageSize, std::uint16_t biosType, OperationFlags flags)
{
    // Sizes are compared exactly. E.g. 0x270000 with FlagDeleteSMEM alone gives erase 63 and write
    // 38; with FlagIncludeSMEM alone 38 and 38; 0x400000 with FlagIncludeSMEM 63 and 63, without
    // either flag 38 and 38; the fx-7400GII needs 0x200000 and gets 31 and 31.
    if (biosType == BiosType7400GII) {
        if (imageSize != SmallImageSize) return std::nullopt;
        return FlashLimits{LastSector7400GII, LastSector7400GII};
    }
    if (imageSize != ImageSizeWithoutStorage && imageSize != ImageSizeWithStorage) return std::nullopt;
    const bool include = (flags & FlagIncludeSMEM) != 0;
    const bool remove = (flags & FlagDeleteSMEM) != 0;
    if (include) {
        const bool whole = imageSize > ImageSizeWithoutStorage || remove;
        const int last = whole ? LastSectorWithStorage : LastSectorWithoutStorage;
        return FlashLimits{last, last};
    }
    return FlashLimits{remove ? LastSectorWithStorage : LastSectorWithoutStorage, LastSectorWithoutStorage};
}

RecoveryResult FXOSRecovery(const std::string& fileName, OperationFlags flags, const link::LinkFactory& makeLink,
                            const RecoveryOptions& options, support::Clock& clock)
{
    const Settings settings = readSettings(options);
    // Logging is on when either the flag or the configuration asks for it.
    RecoveryRun run((flags & FlagLogging) != 0 || settings.logging);
    support::TAppEnv& env = support::AppEnv();
    run.write(env.PGetValue("PN") + " " + env.PGetValue("FV") + " " + env.PGetValue("OS"));
    run.write("Start:FX9860_transfer_protocol.FXOSRecovery");
    support::LinkMessage(support::lmStatus, "OS recovery");
    support::ProcessPendingMessages();

    const bool uploadOnly = (flags & FlagUploadAndRun) != 0;
    // Upload-only skips the check, so image keeps empty info and UnknownBiosType; its result is
    // set to CheckOK so the run goes on.
    CheckedImage image;
    image.result = CheckOK;
    if (uploadOnly) {
        run.write("fxUpload_n_Run");
    } else {
        run.write("FXCheckImage");
        // An interactive check that also records the image in the repository when the
        // configuration asks; any failure returns before a link is created.
        image = checkImage(fileName, flags, {true, settings.updateRepository, run.log()});
        if (image.result != CheckOK) {
            run.write("FXCheckImage Error: " + std::string(CheckResultText(image.result)));
            return recoveryResultOf(image.result);
        }
    }

    run.write("Imagename: " + fileName);
    run.writeBlock("ImageInfo", image.info);
    support::LinkMessage(support::lmImageData, "Imagename: \r\n" + fileName + std::string(CrLf) + image.info);

    // The backup area reported by the check becomes the protected area that programming and the
    // report leave out.
    RecoveryJob job{fileName, flags, uploadOnly, image.info, image.biosType,
                    protectedAreaOf(image.backupAreaOffset, image.backupAreaBlocks), options.report};
    // A check skipped with FlagIgnoreChecksum knows no boot code.
    if (flags & FlagIgnoreChecksum) job.imageBiosType = 0;
    // run.connect creates the link that Recovery borrows; run stops and frees it when it goes out
    // of scope after the result returns.
    return Recovery(job, run, run.connect(flags, makeLink), settings, clock).run();
}

}  // namespace qm::maintenance
