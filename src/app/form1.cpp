// The main window's controls, their arrangement, and its creation, showing,
// activation and closing.

#include "app/form1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ansi_text.h"
#include "support/appenv.h"

namespace qm::app {

// Keeps an integer in the control's dynamic "tag" property. tagOf gives 0 for a control never
// tagged, because an invalid QVariant converts to 0.
void setTag(QWidget* control, int tag) { control->setProperty("tag", tag); }
int tagOf(const QWidget* control) { return control->property("tag").toInt(); }

namespace {

// Sets the object name and returns the same pointer, so that creating and naming a control fit in
// one expression, as in the helpers below.
template <typename T>
T* named(T* control, const char* name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption)
{
    return named(new QPushButton(QString::fromLatin1(caption), parent), name);
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption)
{
    return named(new QCheckBox(QString::fromLatin1(caption), parent), name);
}

QLabel* label(QWidget* parent, const char* name, const char* caption)
{
    return named(new QLabel(QString::fromLatin1(caption), parent), name);
}

QLineEdit* edit(QWidget* parent, const char* name, const char* text)
{
    return named(new QLineEdit(QString::fromLatin1(text), parent), name);
}

// A display field that is read-only and never takes the focus. Its base colour is set to the
// palette's button colour, so its background matches buttons rather than input fields.
QLineEdit* readOnlyEdit(QWidget* parent, const char* name)
{
    auto* e = edit(parent, name, "");
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    e->setPalette(p);
    return e;
}

// Read-only and without wrapping, so a long line scrolls sideways instead of breaking.
QPlainTextEdit* textArea(QWidget* parent, const char* name)
{
    auto* t = named(new QPlainTextEdit(parent), name);
    t->setReadOnly(true);
    t->setLineWrapMode(QPlainTextEdit::NoWrap);
    return t;
}

// Both file dialogs accept any file name, existing or not. They append "fls" when the typed name
// has no suffix.
QFileDialog* fileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode)
{
    auto* d = named(new QFileDialog(parent), name);
    d->setAcceptMode(mode);
    d->setFileMode(QFileDialog::AnyFile);
    d->setDefaultSuffix(QStringLiteral("fls"));
    return d;
}

}  // namespace

// The base reads the clock from the parameter because bases are built before members, while clock_
// is built after services_ has taken it by move. Both therefore get the injected clock or the
// system clock.
TForm1::TForm1(FormServices services, QWidget* parent)
    : QMainWindow(parent),
      StatusSink(services.clock ? *services.clock : support::systemClock()),
      services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : support::systemClock())
{
    // Injected dialogs are borrowed. Otherwise the window owns a QtDialogs through ownDialogs_ and
    // dialogs_ points into it, so dialogs_ is set either way.
    if (services_.dialogs) {
        dialogs_ = services_.dialogs;
    } else {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillmark Maintenance"));
    resize(839, 482);
    move(114, 224);
    // Controls must exist before they are laid out and connected. FormCreate then fills the combo
    // box created here.
    createControls();
    arrangeControls();
    connectHandlers();
    FormCreate();
}

TForm1::~TForm1()
{
    // Only clears the global status window if it still points at this window, so another window
    // registered later is not unset.
    if (support::StatusWindow == this) support::StatusWindow = nullptr;
}

void TForm1::createControls()
{
    // Every control is a child of the central widget (the status bar and dialogs of the window),
    // so Qt's parent ownership deletes them with the window.
    auto* central = new QWidget(this);
    setCentralWidget(central);

    BuildProject = button(central, "BuildProject", "Build project");
    btnRecover = button(central, "btnRecover", "Recover flash");
    btnBackup = button(central, "btnBackup", "Backup flash");
    btnBackupRAM = button(central, "btnBackupRAM", "Backup RAM");
    btnClearSMEM = button(central, "btnClearSMEM", "Clear Storage Memory");
    btnUploadNRun = button(central, "btnUploadNRun", "Upload'n'Run");
    btnBugFix = button(central, "btnBugFix", "Bugfix");
    btnTest = button(central, "btnTest", "Test");
    btnQuit = button(central, "btnQuit", "Quit");
    btnCancel = button(central, "btnCancel", "Cancel");
    // These buttons start disabled, and Clear Storage Memory also starts hidden; nothing in this
    // file turns them on.
    BuildProject->setEnabled(false);
    btnClearSMEM->setVisible(false);
    btnClearSMEM->setEnabled(false);
    btnUploadNRun->setEnabled(false);
    btnTest->setEnabled(false);

    rgrpCable = named(new QGroupBox(QStringLiteral("Cable"), central), "rgrpCable");
    // The button group makes the two radio buttons exclusive and gives them ids 0 (3Pin) and 1
    // (USB). The idClicked connection uses this group.
    cableButtons = new QButtonGroup(rgrpCable);
    auto* threePin = named(new QRadioButton(QStringLiteral("3Pin"), rgrpCable), "rgrpCable3Pin");
    auto* usb = named(new QRadioButton(QStringLiteral("USB"), rgrpCable), "rgrpCableUSB");
    cableButtons->addButton(threePin, 0);
    cableButtons->addButton(usb, 1);
    usb->setChecked(true);
    auto* cableLayout = new QVBoxLayout(rgrpCable);
    cableLayout->addWidget(threePin);
    cableLayout->addWidget(usb);

    cbxCOMList = named(new QComboBox(central), "cbxCOMList");
    // Sized for at least ten characters, whatever the list holds.
    cbxCOMList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbxCOMList->setMinimumContentsLength(10);
    lblUSBRetryCount = label(central, "lblUSBRetryCount", "USB retry count");
    edUSBRetryCount = edit(central, "edUSBRetryCount", "2");
    lblReconnectDelay = label(central, "lblReconnectDelay", "Reconnect delay (ms):");
    edReconnectDelay = edit(central, "edReconnectDelay", "1000");
    lblLCDcontrast = label(central, "lblLCDcontrast", "LCD contrast");
    edLCDcontrast = edit(central, "edLCDcontrast", "");
    // Three digit positions; a position left empty reads as a blank.
    edLCDcontrast->setInputMask(QStringLiteral("999; "));

    cbxRecoverMainMemory = checkBox(central, "cbxRecoverMainMemory", "Recover Main Memory Backup Area");
    cbxIgnoreID = checkBox(central, "cbxIgnoreID", "Ignore ID");
    cbxIgnoreChk = checkBox(central, "cbxIgnoreChk", "Ignore Checksum");
    cbxInvalidateOS = checkBox(central, "cbxInvalidateOS", "Invalidate OS");
    cbxImmediateBuild = checkBox(central, "cbxImmediateBuild", "Immediate build");
    cbxLogging = checkBox(central, "cbxLogging", "Logging");
    chkIncludeStorageMemory = checkBox(central, "chkIncludeStorageMemory", "Include storage memory");
    chkDeleteStorageMemory = checkBox(central, "chkDeleteStorageMemory", "Delete storage memory");
    cbxIgnoreID->setVisible(false);
    cbxIgnoreChk->setVisible(false);
    cbxInvalidateOS->setVisible(false);

    lblFILEafterOp = label(central, "lblFILEafterOp", "");
    lblSMEMafterOp = label(central, "lblSMEMafterOp", "");
    // These two labels act as links: the cursor marks them clickable, and connectHandlers installs
    // this window as their event filter.
    for (QLabel* l : {lblFILEafterOp, lblSMEMafterOp}) l->setCursor(Qt::PointingHandCursor);
    Label3 = label(central, "Label3", "Backup limit (hex)");
    edBackupLimit = readOnlyEdit(central, "edBackupLimit");
    edBackupLimit->setText(QStringLiteral("270000"));
    lblRecoverLimit = label(central, "lblRecoverLimit", "Recover limit (hex)");
    edRecoveryLimit = readOnlyEdit(central, "edRecoveryLimit");
    edRecoveryLimit->setText(QStringLiteral("270000"));
    // The limit fields are hidden and read-only, holding the fixed hex text 270000.
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, edBackupLimit, lblRecoverLimit, edRecoveryLimit})
        w->setVisible(false);

    lblCurrentFlashtarget = label(central, "lblCurrentFlashtarget", "Current flash address");
    edCurrentFlashAddress = readOnlyEdit(central, "edCurrentFlashAddress");
    ProgressBar1 = named(new QProgressBar(central), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    // ProgressBar1 starts at 50 of 100 and ProgressBar2 at 0. With their text hidden, only the bar
    // length shows.
    ProgressBar1->setValue(50);
    lblCurrentRAMtarget = label(central, "lblCurrentRAMtarget", "Current RAM address");
    edCurrentRAMAddress = readOnlyEdit(central, "edCurrentRAMAddress");
    ProgressBar2 = named(new QProgressBar(central), "ProgressBar2");
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) bar->setTextVisible(false);
    lblSpeed = label(central, "lblSpeed", "Speed (bytes/second)");
    edSpeed = readOnlyEdit(central, "edSpeed");
    lblStatus = label(central, "lblStatus", "");
    QFont statusFont = lblStatus->font();
    statusFont.setBold(true);
    statusFont.setPixelSize(20);
    lblStatus->setFont(statusFont);
    lblStatus->setAlignment(Qt::AlignCenter);

    Label1 = label(central, "Label1", "Diagnostics output");
    memDiagnostic = textArea(central, "memDiagnostic");
    lblCalcData = label(central, "lblCalcData", "Calculator data");
    memCalcData = textArea(central, "memCalcData");
    Label2 = label(central, "Label2", "Image data");
    memImageData = textArea(central, "memImageData");
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The three text areas share the system's fixed-pitch font, so columns of characters line up.
    for (QPlainTextEdit* t : {memDiagnostic, memCalcData, memImageData}) t->setFont(fixed);

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    setStatusBar(StatusBar1);
    // The three panels have minimum widths of 200, 200 and 50 pixels. Only the last gets stretch
    // factor 1, so it takes whatever width the status bar has left. FormActivate writes to panel
    // 2.
    const int panelWidths[3] = {200, 200, 50};
    for (int i = 0; i < 3; ++i) {
        statusPanels[i] = new QLabel(StatusBar1);
        statusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        statusPanels[i]->setMinimumWidth(panelWidths[i]);
        StatusBar1->addWidget(statusPanels[i], i == 2 ? 1 : 0);
    }

    // The two dialogs are created once, parented to the window rather than the central widget, and
    // kept for reuse.
    OpenDialog1 = fileDialog(this, "OpenDialog1", QFileDialog::AcceptOpen);
    SaveDialog1 = fileDialog(this, "SaveDialog1", QFileDialog::AcceptSave);
}

// Lays out the controls from createControls, so it must run after it. The outer column holds the
// monitor grid, then the body row (which takes all extra height), then the storage-memory meaning
// row.
void TForm1::arrangeControls()
{
    QWidget* central = centralWidget();
    auto* outer = new QVBoxLayout(central);

    // What an operation is doing: addresses, progress, speed and the status.
    auto* monitor = new QGridLayout;
    monitor->addWidget(lblCurrentFlashtarget, 0, 0);
    monitor->addWidget(edCurrentFlashAddress, 0, 1);
    monitor->addWidget(ProgressBar1, 0, 2);
    monitor->addWidget(lblCurrentRAMtarget, 1, 0);
    monitor->addWidget(edCurrentRAMAddress, 1, 1);
    monitor->addWidget(ProgressBar2, 1, 2);
    monitor->addWidget(lblSpeed, 2, 0);
    monitor->addWidget(edSpeed, 2, 1);
    monitor->addWidget(lblStatus, 2, 2);
    // Column 2, with the progress bars and status label, takes all extra width. The address fields
    // below are kept at least eleven digits wide.
    monitor->setColumnStretch(2, 1);
    for (QLineEdit* e : {edCurrentFlashAddress, edCurrentRAMAddress})
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
    // The speed text carries three figures.
    edSpeed->setMinimumWidth(edSpeed->fontMetrics().horizontalAdvance(QStringLiteral("0000000/0000000/0000000  ")));
    outer->addLayout(monitor);

    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);

    // Buttons and the narrow column of connection settings sit side by side in row 0. The
    // checkboxes and limits span both columns in row 1, which takes the extra height.
    auto* controls = new QGridLayout;
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {BuildProject, btnRecover, btnBackup, btnBackupRAM, btnClearSMEM, btnUploadNRun,
                           btnBugFix, btnTest, btnQuit, btnCancel})
        buttons->addWidget(b);
    buttons->addStretch(1);
    controls->addLayout(buttons, 0, 0);

    auto* narrow = new QVBoxLayout;
    narrow->addWidget(rgrpCable);
    narrow->addWidget(cbxCOMList);
    narrow->addWidget(lblUSBRetryCount);
    narrow->addWidget(edUSBRetryCount);
    narrow->addWidget(lblReconnectDelay);
    narrow->addWidget(edReconnectDelay);
    narrow->addWidget(lblLCDcontrast);
    narrow->addWidget(edLCDcontrast);
    narrow->addStretch(1);
    // The small number fields are capped at ten digits' width, so they do not widen with the
    // column.
    for (QLineEdit* e : {edUSBRetryCount, edReconnectDelay, edLCDcontrast})
        e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    controls->addLayout(narrow, 0, 1);

    auto* options = new QVBoxLayout;
    for (QCheckBox* c : {cbxRecoverMainMemory, cbxIgnoreID, cbxIgnoreChk, cbxInvalidateOS, cbxImmediateBuild,
                         cbxLogging, chkIncludeStorageMemory, chkDeleteStorageMemory})
        options->addWidget(c);
    auto* limits = new QGridLayout;
    limits->addWidget(Label3, 0, 0);
    limits->addWidget(edBackupLimit, 0, 1);
    limits->addWidget(lblRecoverLimit, 1, 0);
    limits->addWidget(edRecoveryLimit, 1, 1);
    options->addLayout(limits);
    options->addStretch(1);
    controls->addLayout(options, 1, 0, 1, 2);
    controls->setRowStretch(1, 1);
    body->addLayout(controls);

    // The diagnostic and calculator texts side by side, the image data under both.
    textArea_ = new QWidget(central);
    auto* texts = new QGridLayout(textArea_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(Label1, 0, 0);
    texts->addWidget(lblCalcData, 0, 1);
    texts->addWidget(memDiagnostic, 1, 0);
    texts->addWidget(memCalcData, 1, 1);
    texts->addWidget(Label2, 2, 0, 1, 2);
    texts->addWidget(memImageData, 3, 0, 1, 2);
    // Extra width is split 273:225 between the diagnostic and calculator texts, e.g. 498 spare
    // pixels give 273 and 225.
    texts->setColumnStretch(0, 273);
    texts->setColumnStretch(1, 225);
    // The log and the calculator's data are long; the image data is a few lines.
    texts->setRowStretch(1, 4);
    texts->setRowStretch(3, 1);
    // The texts take all extra width of the body row, leaving the controls at their preferred
    // size.
    body->addWidget(textArea_, 1);

    // What the storage-memory options mean for the next backup and recovery.
    auto* meaning = new QHBoxLayout;
    meaning->addWidget(lblFILEafterOp);
    meaning->addSpacing(24);
    // The second label takes the row's spare width after a 24-pixel gap.
    meaning->addWidget(lblSMEMafterOp, 1);
    outer->addLayout(meaning);
}

void TForm1::connectHandlers()
{
    // Every connection uses this window as its context object, so Qt drops them when the window is
    // destroyed.
    connect(btnBackup, &QPushButton::clicked, this, [this] { btnBackupClick(); });
    connect(btnRecover, &QPushButton::clicked, this, [this] { btnRecoverClick(); });
    connect(btnBackupRAM, &QPushButton::clicked, this, [this] { btnBackupRAMClick(); });
    connect(btnUploadNRun, &QPushButton::clicked, this, [this] { btnUploadNRunClick(); });
    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    connect(btnBugFix, &QPushButton::clicked, this, [this] { btnBugFixClick(); });
    connect(BuildProject, &QPushButton::clicked, this, [this] { BuildProjectClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnQuit, &QPushButton::clicked, this, [this] { btnQuitClick(); });
    // The clicked id is not passed on to the handler.
    connect(cableButtons, &QButtonGroup::idClicked, this, [this](int) { rgrpCableClick(); });
    // activated fires only on a user's choice, not on the setCurrentIndex calls in FormCreate, so
    // filling the list does not run the change handler.
    connect(cbxCOMList, &QComboBox::activated, this, [this](int index) { cbxCOMListChange(index); });
    // Only what the user types: loading the fields must not store a half-loaded pair.
    connect(edUSBRetryCount, &QLineEdit::textEdited, this, [this] { edUSBRetryCountChange(); });
    // Both fields share one handler.
    connect(edReconnectDelay, &QLineEdit::textEdited, this, [this] { edUSBRetryCountChange(); });
    // A field that does not fill its mask never says editingFinished; losing the focus is the exit.
    edLCDcontrast->installEventFilter(this);
    connect(chkIncludeStorageMemory, &QCheckBox::clicked, this, [this] { chkIncludeStorageMemoryClick(); });
    connect(chkDeleteStorageMemory, &QCheckBox::clicked, this, [this] { chkDeleteStorageMemoryClick(); });
    // QLabel has no clicked signal, so the two meaning labels are watched through this window's
    // event filter.
    lblSMEMafterOp->installEventFilter(this);
    lblFILEafterOp->installEventFilter(this);
}

void TForm1::FormCreate()
{
    // Runs once, from the constructor. The title is the application environment's PN, FV and OS
    // values joined by spaces.
    setResetAdvised(0);
    // Hidden before the first show, so that the window is not sized for controls it will not show.
    applyDeveloperVisibility();
    support::TAppEnv& env = support::AppEnv();
    setWindowTitle(fromAnsi(env.PGetValue("PN") + " " + env.PGetValue("FV") + " " + env.PGetValue("OS")));

    support::Configuration config = support::Configuration::fromAppEnv();
    std::vector<std::string> ports;
    // DetectComPorts fills ports and returns the name to preselect, given the configuration and
    // the injected port services.
    const std::string selected = channels::DetectComPorts(config, ports, services_.ports);
    // With no port found, the combo box is hidden, the cable is set through setCableIndex(1),
    // which is the USB id in cableButtons, and the group is disabled.
    if (ports.empty()) {
        cbxCOMList->setVisible(false);
        setCableIndex(1);
        rgrpCable->setEnabled(false);
        return;
    }
    for (const std::string& port : ports) cbxCOMList->addItem(fromAnsi(port));
    // No item is current until a match is found, so a selected name that is not in the list leaves
    // the box empty instead of picking the first port.
    cbxCOMList->setCurrentIndex(-1);
    // Names compare case-insensitively, e.g. a selected "com3" matches the item "COM3"; the first
    // match wins.
    for (int i = 0; i < cbxCOMList->count(); ++i)
        if (cbxCOMList->itemText(i).compare(fromAnsi(selected), Qt::CaseInsensitive) == 0) {
            cbxCOMList->setCurrentIndex(i);
            break;
        }
}

void TForm1::FormShow()
{
    // Passes the current geometry to Configuration::window and applies the size and position it
    // returns.
    const support::WindowGeometry current{width(), height(), pos().y(), pos().x()};
    const support::WindowGeometry g = support::Configuration::fromAppEnv().window(current);
    resize(g.width, g.height);
    // Top and left are applied in two moves, each keeping the other coordinate of the position at
    // that moment.
    move(pos().x(), g.top);
    move(g.left, pos().y());
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show restores the geometry and wires the focus tracking; later shows do only
    // Qt's default handling.
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
    // The activation that follows the first show; later ones come when the
    // window is active again after one of its own dialogs.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // lastFocusWindow_ is null until the first focus change. FormActivate runs only when the
        // focus passes to this window from another window that had it, not when it returns from no
        // focus window.
        const bool fromOwnWindow = lastFocusWindow_ != nullptr;
        lastFocusWindow_ = focused;
        if (focused && focused == windowHandle() && fromOwnWindow) FormActivate();
    });
    // The activation that follows the first show is made here directly.
    FormActivate();
}

void TForm1::FormActivate()
{
    // A dialog that an operation shows returns the focus here too; the
    // operation is not over then.
    if (running_) return;
    // Panel 2 shows the framework's Cancel caption only when it differs from the plain "Cancel".
    const QString cancel = frameworkCancelCaption();
    if (cancel != QStringLiteral("Cancel")) statusPanels[2]->setText(QStringLiteral("SMsgDlgCancel = ") + cancel);
    // Each activation clears the abort flag and registers this window as the status window. It
    // then reloads the settings and re-runs the cable and storage-option handlers before switching
    // to Idle.
    support::AbortState = 0;
    lblStatus->setText(QStringLiteral("Idle"));
    support::StatusWindow = this;
    LoadSettings();
    rgrpCableClick();
    chkIncludeStorageMemoryClick();
    chkDeleteStorageMemoryClick();
    SetWindowState(WindowMode::Idle);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // Closing while a command runs cancels it; the window closes once it has ended.
        support::AbortState = 1;
        lblStatus->setText(QStringLiteral("Cancelled!"));
        closeAfterOperation_ = true;
        event->ignore();
        return;
    }
    // A failure to save the settings is shown in a box but does not keep the window open.
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        errorBox(fromAnsi(e.what()));
    }
    event->accept();
}

// Goes through closeEvent like any other close, so a running operation is cancelled rather than
// cut off.
void TForm1::btnQuitClick() { close(); }

}  // namespace qm::app
