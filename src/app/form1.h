#pragma once
// The main window: its controls, its settings in the configuration file, its
// states, the commands behind its buttons, and the front end of the status
// seam through which every operation reports to it. Operations run on the
// window's thread; they keep it responsive by letting it process its events,
// so that Cancel is heard.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window_dialogs.h"
#include "channels/port_detection.h"
#include "link/link_factory.h"
#include "maintenance/operation_flags.h"
#include "support/clock.h"
#include "support/config.h"
#include "support/seam.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class QWindow;
class QStatusBar;

namespace qm::app {

enum class WindowMode { Busy, Idle, Bugfix, Build };

// What the window takes from outside, so that a test can run it unchanged
// against a virtual calculator and answer its dialogs.
struct FormServices {
    WindowDialogs* dialogs = nullptr;  // none: the real Qt dialogs
    // The devices a command's link opens; none: the configured port for the
    // serial cable and the search for the calculator on USB.
    std::function<link::LinkDevices(const support::Configuration&)> devices;
    channels::PortProbe ports = channels::PortProbe::standard();
    support::Clock* clock = nullptr;  // none: the system's clock
};

class TForm1 final : public QMainWindow, public support::StatusSink {
public:
    explicit TForm1(FormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // What the activation does every time the window becomes the active one.
    void FormActivate();
    void LoadSettings();
    // Writes the options into config, or into the configuration file when none is given.
    void SaveSettings(support::Configuration* config = nullptr);
    void SetWindowState(WindowMode mode);
    maintenance::OperationFlags GetOperationFlags() const;
    void EndOperation();
    bool developerMode() const;
    // True while a command's operation runs.
    bool operationRunning() const { return running_; }

    // The status seam.
    void ProcessMessages() override;
    int MessageDlg(std::string_view text, support::MsgKind kind, support::MsgButtons buttons) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view initial) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void onProgressMax(int bar, std::int64_t value) override;
    void onProgressPosition(int bar, std::int64_t value) override;
    void onDiagnosticLine(std::string_view line, bool emptied, support::LogDetail detail) override;
    void onDiagnosticCleared() override;
    void onFlashAddress(std::uint32_t address) override;
    void onRamAddress(std::uint32_t address) override;
    void onStatus(std::string_view text) override;
    void onCalcData(std::string_view text) override;
    void onImageData(std::string_view text) override;
    void onSpeed(const support::SpeedReport& speed) override;
    void onLcdContrast(std::int64_t value) override;

private:
    void createControls();
    void arrangeControls();
    void connectHandlers();
    void FormCreate();
    void FormShow();

    // Settings and option handlers.
    void rgrpCableClick();
    void cbxCOMListChange(int index);
    void edUSBRetryCountChange();
    void edLCDcontrastExit();
    bool validateLcdContrast();
    QString lcdContrastText() const;
    void chkIncludeStorageMemoryClick();
    void chkDeleteStorageMemoryClick();
    void lblSMEMafterOpClick();
    void lblFILEafterOpClick();
    int cableIndex() const;
    void setCableIndex(int index);

    // States.
    void enableControls(bool enable);
    void applyDeveloperVisibility();
    void spanDiagnostics(bool span);
    void clearDiagnostics();
    // Adds the log lines that came since the last time to the diagnostic text.
    void flushDiagnostics();

    // Commands.
    void btnBackupClick();
    void btnRecoverClick();
    void btnBackupRAMClick();
    void btnUploadNRunClick();
    void btnTestClick();
    void btnCancelClick();
    void btnQuitClick();
    void btnBugFixClick();
    void BuildProjectClick();
    // A line the script commands write themselves, past the sink and its line limit.
    void addScriptLine(const QString& line);
    // Shows the dialog with its filter and proposed name; nothing when cancelled.
    std::optional<std::string> chooseFile(QFileDialog& dialog, const QString& filter,
                                          const std::optional<std::string>& proposed);
    // Runs a command's operation; an error that escapes it is shown and the
    // window made usable again. False when it was raised.
    bool runOperation(const std::function<void()>& operation);
    // The frame of the commands that work on a file: busy, the dialog with its
    // filter and the name last used (the dialog's own when no key is given),
    // the start time, the operation with the chosen file, EndOperation.
    void fileCommand(QFileDialog& dialog, std::string_view filter, std::optional<std::string_view> proposedKey,
                     const std::function<void(const std::string&, support::Configuration&)>& operation);
    // An operation's failure as an error box; nothing for an empty text.
    void failureBox(const QString& text);
    void errorBox(const QString& text);
    link::LinkFactory linkFactory(const support::Configuration& config) const;
    support::TDateTime now() const;

public:
    // The controls, named as their object names.
    QPushButton* BuildProject = nullptr;
    QPushButton* btnRecover = nullptr;
    QPushButton* btnBackup = nullptr;
    QPushButton* btnBackupRAM = nullptr;
    QPushButton* btnClearSMEM = nullptr;
    QPushButton* btnUploadNRun = nullptr;
    QPushButton* btnBugFix = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnQuit = nullptr;
    QPushButton* btnCancel = nullptr;
    QGroupBox* rgrpCable = nullptr;
    QButtonGroup* cableButtons = nullptr;
    QComboBox* cbxCOMList = nullptr;
    QLabel* lblUSBRetryCount = nullptr;
    QLineEdit* edUSBRetryCount = nullptr;
    QLabel* lblReconnectDelay = nullptr;
    QLineEdit* edReconnectDelay = nullptr;
    QLabel* lblLCDcontrast = nullptr;
    QLineEdit* edLCDcontrast = nullptr;
    QCheckBox* cbxRecoverMainMemory = nullptr;
    QCheckBox* cbxIgnoreID = nullptr;
    QCheckBox* cbxIgnoreChk = nullptr;
    QCheckBox* cbxInvalidateOS = nullptr;
    QCheckBox* cbxImmediateBuild = nullptr;
    QCheckBox* cbxLogging = nullptr;
    QCheckBox* chkIncludeStorageMemory = nullptr;
    QCheckBox* chkDeleteStorageMemory = nullptr;
    QLabel* lblFILEafterOp = nullptr;
    QLabel* lblSMEMafterOp = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edBackupLimit = nullptr;
    QLabel* lblRecoverLimit = nullptr;
    QLineEdit* edRecoveryLimit = nullptr;
    QLabel* lblCurrentFlashtarget = nullptr;
    QLineEdit* edCurrentFlashAddress = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lblCurrentRAMtarget = nullptr;
    QLineEdit* edCurrentRAMAddress = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* lblSpeed = nullptr;
    QLineEdit* edSpeed = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* memDiagnostic = nullptr;
    QLabel* lblCalcData = nullptr;
    QPlainTextEdit* memCalcData = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* memImageData = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* statusPanels[3] = {nullptr, nullptr, nullptr};
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

private:
    FormServices services_;
    std::unique_ptr<QtDialogs> ownDialogs_;
    WindowDialogs* dialogs_ = nullptr;
    support::Clock& clock_;
    QWidget* textArea_ = nullptr;
    bool running_ = false;
    bool closeAfterOperation_ = false;
    bool shownOnce_ = false;
    QWindow* lastFocusWindow_ = nullptr;
    QElapsedTimer eventsProcessed_;
    QStringList pendingLines_;
    bool flushScheduled_ = false;
};

// Sets a control's tag (the retry fields keep theirs at 1 outside developer mode).
void setTag(QWidget* control, int tag);
int tagOf(const QWidget* control);

}  // namespace qm::app
