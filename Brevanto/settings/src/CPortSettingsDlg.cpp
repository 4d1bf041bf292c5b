/*
 * Edits port settings and navigation-controller settings through dialogs. CPortSettingsDlg fills
 * fixed lists and the available port names, preselects each list by the text of the stored value,
 * and only then connects change handlers. From then on, each choice the operator makes is written
 * straight into the CPortSettings it was given. The port name is written only on OK, after which
 * the terminal host is asked to refresh its UI. The power list is enabled only while the chosen
 * port reports the transceiver type. CNavigationControllerDlg writes its name and link port only
 * when OK is accepted and the refusal function gives no reason against the link port.
 */
#include "CPortSettingsDlg.h"

#include "Latin1Text.h"

#include "TerminalHost.h"

#include <Comms/ReceiveFormats.h>
#include <Platform/Text.h>
#include <Vantrel/CPortManager.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

// The texts shown in the lists are also the stored values; the numeric ones are parsed back with
// AtoI when chosen.
const char* const kBauds[] = {"110",   "300",   "600",   "1200",  "2400",  "4800",  "9600",
                              "14400", "19200", "28800", "38400", "57600", "115200"};
const char* const kDataBits[] = {"7", "8"};
const char* const kParities[] = {"None", "Odd", "Even"};
const char* const kStopBits[] = {"1", "2"};
const char* const kFlowControls[] = {"None", "Hardware", "Software"};
const char* const kPowers[] = {"Off", "24v", "48v"};

// The port type reported by the port manager that enables the power list in UpdatePower.
constexpr int kTransceiverPortType = 16;

// Accepts any range of const char*, such as the fixed arrays or the data format names.
template <typename Items>
QComboBox* MakeList(QWidget* parent, const Items& items)
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    for (const char* item : items)
        combo->addItem(QString::fromLatin1(item));
    return combo;
}

// Selects the entry with this text, compared without regard to case; none when it is missing.
void SelectText(QComboBox* combo, const std::string& text)
{
    combo->setCurrentIndex(combo->findText(Latin1(text), Qt::MatchFixedString));
}

} // namespace

std::vector<std::string> AvailablePortNames(CPortManager* manager)
{
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    // Without a manager the list is empty; the port descriptions are not used.
    if (manager)
        manager->GetAvailablePorts(names, descriptions, -1);
    return names;
}

int PortTypeOf(CPortManager* manager, const std::string& name)
{
    // Without a manager the type is 0, which never matches the transceiver type.
    return manager ? static_cast<int>(manager->GetPortType(name)) : 0;
}

CPortSettingsDlg::CPortSettingsDlg(CPortSettings* settings, CPortManager* manager, QWidget* parent,
                                   const PortRefusal& refusal)
    : QDialog(parent), m_pSettings(settings), m_pManager(manager)
{
    setWindowTitle(QStringLiteral("Settings"));
    m_pName = new QComboBox(this);
    // A blank first entry lets the operator choose no port. Ports that the refusal function gives
    // a reason against are left out of the list.
    m_pName->addItem(QString());
    for (const std::string& name : AvailablePortNames(manager))
        if (!refusal || refusal(name).empty())
            m_pName->addItem(Latin1(name));
    m_pBaud = MakeList(this, kBauds);
    m_pDataBits = MakeList(this, kDataBits);
    m_pParity = MakeList(this, kParities);
    m_pStopBits = MakeList(this, kStopBits);
    m_pFlowControl = MakeList(this, kFlowControls);
    m_pDataType = MakeList(this, Comms::DialogFormatNames());
    m_pPower = MakeList(this, kPowers);
    // Only the port name says "Not Set" when the stored value is missing; the other lists stay empty.
    m_pName->setPlaceholderText(QStringLiteral("Not Set"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), m_pName);
    form->addRow(QStringLiteral("Baud"), m_pBaud);
    form->addRow(QStringLiteral("Data Bits"), m_pDataBits);
    form->addRow(QStringLiteral("Parity Bits"), m_pParity);
    form->addRow(QStringLiteral("Stop Bits"), m_pStopBits);
    form->addRow(QStringLiteral("Flow Control"), m_pFlowControl);
    form->addRow(QStringLiteral("Data Type"), m_pDataType);
    auto* group = new QGroupBox(QStringLiteral("TAVRO Port"), this);
    auto* groupForm = new QFormLayout(group);
    groupForm->addRow(QStringLiteral("Power"), m_pPower);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addWidget(buttons);

    // Each value found by its text; a value not in its list leaves the list without a selection.
    SelectText(m_pName, settings->m_sName);
    SelectText(m_pBaud, Platform::StrFormat("%d", settings->m_nBaudRate));
    SelectText(m_pDataBits, Platform::StrFormat("%d", settings->m_nDataBits));
    SelectText(m_pParity, settings->m_sParity);
    SelectText(m_pStopBits, Platform::StrFormat("%d", settings->m_nStopBits));
    SelectText(m_pFlowControl, settings->m_sFlowControl);
    SelectText(m_pDataType, settings->m_sDataType);
    // The power list starts with no selection; UpdatePower selects the stored power only when the
    // port is a transceiver.
    m_pPower->setCurrentIndex(-1);
    UpdatePower(settings->m_sName);

    // Connected after the first selection, so only the operator's choices write.
    auto number = [](QComboBox* combo, int32_t& field)
    {
        // Each factory returns a slot that holds a reference to the settings field, so the
        // settings must outlive the dialog. A cleared list (index −1) writes nothing, and the text
        // "9600" stores 9600.
        return [combo, &field](int index)
        {
            if (index >= 0)
                field = static_cast<int32_t>(Platform::AtoI(Bytes(combo->itemText(index))));
        };
    };
    auto text = [](QComboBox* combo, std::string& field)
    {
        return [combo, &field](int index)
        {
            if (index >= 0)
                field = Bytes(combo->itemText(index));
        };
    };
    connect(m_pBaud, &QComboBox::currentIndexChanged, this, number(m_pBaud, settings->m_nBaudRate));
    connect(m_pDataBits, &QComboBox::currentIndexChanged, this, number(m_pDataBits, settings->m_nDataBits));
    connect(m_pStopBits, &QComboBox::currentIndexChanged, this, number(m_pStopBits, settings->m_nStopBits));
    connect(m_pParity, &QComboBox::currentIndexChanged, this, text(m_pParity, settings->m_sParity));
    connect(m_pFlowControl, &QComboBox::currentIndexChanged, this,
            text(m_pFlowControl, settings->m_sFlowControl));
    connect(m_pPower, &QComboBox::currentIndexChanged, this, text(m_pPower, settings->m_sPower));
    connect(m_pDataType, &QComboBox::currentIndexChanged, this, text(m_pDataType, settings->m_sDataType));
    // A name change only updates the power list; the name itself is stored in accept.
    connect(m_pName, &QComboBox::currentIndexChanged, this,
            [this](int index) { UpdatePower(index >= 0 ? Bytes(m_pName->itemText(index)) : std::string()); });
}

void CPortSettingsDlg::UpdatePower(const std::string& name)
{
    const bool transceiver = PortTypeOf(m_pManager, name) == kTransceiverPortType;
    // A port that is not a transceiver disables the power list but leaves its current selection in
    // place.
    m_pPower->setEnabled(transceiver);
    if (transceiver)
    {
        // The signal blocker keeps the write handler from firing; without it, showing the stored
        // power would write that value back as if the operator had chosen it.
        const QSignalBlocker quiet(m_pPower); // showing the stored value is not a choice
        SelectText(m_pPower, m_pSettings->m_sPower);
    }
}

void CPortSettingsDlg::accept()
{
    // The blank first entry stores an empty name.
    m_pSettings->m_sName = Bytes(m_pName->currentText());
    if (ITerminalHost* host = GetTerminalHost())
        host->UpdateUi();
    QDialog::accept();
}

bool EditPortSettings(CPortSettings& settings, CPortManager* manager, QWidget* parent,
                      const PortRefusal& refusal)
{
    CPortSettingsDlg dialog(&settings, manager, parent, refusal);
    // True only when the dialog closes through OK.
    return RunDialog(dialog) == QDialog::Accepted;
}

CNavigationControllerDlg::CNavigationControllerDlg(CTavroSettings* settings, CPortManager* manager,
                                                   QWidget* parent, PortRefusal refusal)
    : QDialog(parent), m_pSettings(settings), m_fnRefusal(std::move(refusal))
{
    setWindowTitle(QStringLiteral("Navigation Controller"));
    m_pName = new QLineEdit(QStringLiteral("Pivra"), this);
    m_pLinkPort = new QComboBox(this);
    m_pLinkPort->setEditable(false);
    m_pLinkPort->setPlaceholderText(QStringLiteral("Not Set"));
    // Unlike the port dialog, there is no blank entry, and refused ports are still listed; a
    // refused port is rejected only in accept.
    for (const std::string& name : AvailablePortNames(manager))
        m_pLinkPort->addItem(Latin1(name));

    auto* group = new QGroupBox(QStringLiteral("Configuration"), this);
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Name"), m_pName);
    form->addRow(QStringLiteral("Link Port"), m_pLinkPort);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // The controls alone make a narrow window, and the desktop then cuts its title: room for the
    // title in a bold face a size up (as title bars draw it) beside the window's icon and buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    const auto titleWidth =
        static_cast<int>(std::ceil(QFontMetricsF(titleFont).horizontalAdvance(windowTitle())));
    // The dialog is widened to the larger of the layout's minimum width and the measured title
    // plus kTitleBarRoom. For example, a 150-pixel title asks for 150 + kTitleBarRoom.
    setMinimumWidth(std::max(layout->minimumSize().width(), titleWidth + kTitleBarRoom));

    // The stored name when there is one; the default name otherwise.
    if (!settings->m_sName.empty())
        m_pName->setText(Latin1(settings->m_sName));
    SelectText(m_pLinkPort, settings->m_sLinkPort);
}

void CNavigationControllerDlg::accept()
{
    const std::string link = Bytes(m_pLinkPort->currentText());
    // The refusal is checked only when a refusal function is set and the link port is not empty;
    // an empty result means the port is allowed.
    if (const std::string reason = m_fnRefusal && !link.empty() ? m_fnRefusal(link) : std::string();
        !reason.empty())
    {
        ShowOperatorMessage(reason);
        return; // the operator chooses another port or cancels
    }
    // Both fields are written only after the link port passes the check, so a refused port leaves
    // the stored settings unchanged.
    m_pSettings->m_sLinkPort = link;
    m_pSettings->m_sName = Bytes(m_pName->text());
    QDialog::accept();
}
