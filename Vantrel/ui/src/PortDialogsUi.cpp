/*
 * Builds two small dialogs for creating ports. One asks for an IPv4 address, a port number and a
 * server flag. The other offers the ports the manager reports for a mask with every kind bit
 * except ePortAgentMultidrop, sorted without regard to case. Both use the same OK/Cancel box wired
 * to accept and reject, and callers read the chosen values through the getters. Text moves between
 * Qt and the port layer as Latin-1 bytes.
 */
#include <VantrelUi/PortDialogsUi.h>

#include <Vantrel/CPortAgent.h>
#include <Vantrel/CPortManager.h>

#include <Platform/Text.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// Port names are byte strings; one byte is one character in the dialogs.
QString ToQt(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text)
{
    return text.toLatin1().toStdString();
}

// The buttons are created with the dialog as parent, so the dialog owns them; the caller only
// places them in a layout.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

// ---- CSocketDlg ----

CSocketDlg::CSocketDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Create Socket");
    auto* form = new QFormLayout;

    m_pAddress = new QLineEdit("127.0.0.1", this);
    m_pAddress->setObjectName("address");
    // This matches one octet from 0 to 255 with no leading zeros, so 256, 300 and 01 do not match.
    // Four octets joined by dots form the only acceptable address.
    const QString part = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    m_pAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + part + "\\." + part + "\\." + part + "\\." + part + "$"), m_pAddress));
    form->addRow("IP Address:", m_pAddress);

    m_pPort = new QLineEdit("23", this);
    m_pPort->setObjectName("port");
    // Up to five digits still lets 65536 to 99999 through; UpdateOk rejects those by their value.
    m_pPort->setValidator(new QRegularExpressionValidator(QRegularExpression("^[0-9]{1,5}$"), m_pPort));
    form->addRow("Port:", m_pPort);

    m_pServer = new QCheckBox("Server", this);
    m_pServer->setObjectName("server");
    form->addRow(QString(), m_pServer);

    m_pButtons = OkCancel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_pButtons);

    // Each edit of either field checks OK again. The call below sets OK for the starting texts,
    // which are both acceptable.
    connect(m_pAddress, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_pPort, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    UpdateOk();
}

void CSocketDlg::UpdateOk()
{
    // hasAcceptableInput is false for partial text such as "1.2." or an empty port. OK is
    // therefore enabled only for a complete address and a port from 0 to 65535.
    const bool portOk = m_pPort->hasAcceptableInput() && nGetPort() <= 65535;
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(m_pAddress->hasAcceptableInput() && portOk);
}

std::string CSocketDlg::sGetAddress() const
{
    // Each part is parsed and printed back, so the result is plain decimal. A part that is missing
    // or fails to parse counts as 0.
    const QStringList parts = m_pAddress->text().split('.');
    int value[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        value[i] = static_cast<int>(Platform::ParseInt(FromQt(parts[i])).value_or(0));
    return Platform::StrFormat("%d.%d.%d.%d", value[0], value[1], value[2], value[3]);
}

int CSocketDlg::nGetPort() const
{
    // An empty or unparsable field reads as 0.
    return static_cast<int>(Platform::ParseInt(FromQt(m_pPort->text())).value_or(0));
}

bool CSocketDlg::bIsServer() const
{
    return m_pServer->isChecked();
}

// ---- CMultidropPortDlg ----

CMultidropPortDlg::CMultidropPortDlg(CPortManager& manager, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Create Multidrop Port");
    auto* form = new QFormLayout;
    m_pPorts = new QComboBox(this);
    m_pPorts->setObjectName("ports");
    form->addRow("Port:", m_pPorts);

    std::vector<std::string> names, descriptions;
    manager.GetAvailablePorts(names, descriptions, ~ePortAgentMultidrop);
    // A stable sort keeps names that differ only in case in the order the manager gave them.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b)
                     { return Platform::CompareNoCase(a, b) < 0; });
    for (const std::string& name : names)
        m_pPorts->addItem(ToQt(name));
    // With no ports there is no current item, so sGetSelectedPort returns an empty string.
    m_pPorts->setCurrentIndex(names.empty() ? -1 : 0);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

std::string CMultidropPortDlg::sGetSelectedPort() const
{
    return FromQt(m_pPorts->currentText());
}
