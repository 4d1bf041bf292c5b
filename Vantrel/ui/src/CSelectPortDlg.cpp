#include <VantrelUi/CSelectPortDlg.h>

#include <Vantrel/CPort.h>
#include <Vantrel/CPortManager.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <vector>

namespace
{

QString FromBytes(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToBytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// The place of a new entry in a sorted list: after every entry that sorts before it or equal to
// it, without regard to case (so equal names keep the order they came in).
int SortedPosition(const QComboBox& combo, const QString& text)
{
    int i = 0;
    while (i < combo.count() && QString::compare(combo.itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    return i;
}

} // namespace

CSelectPortDlg::CSelectPortDlg(CPortManager* manager, int kindMask, QWidget* parent)
    : QDialog(parent), m_pManager(manager), m_nKindMask(kindMask), m_pCombo(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Select Port"));
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    m_pCombo->setObjectName(QString::number(kComboId));
    m_pCombo->setEditable(true);
    m_pCombo->setInsertPolicy(QComboBox::NoInsert);
    m_pCombo->setMinimumContentsLength(16);

    auto* label = new QLabel(QStringLiteral("Port:"), this);
    label->setBuddy(m_pCombo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectPortDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSelectPortDlg::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_pCombo, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

void CSelectPortDlg::FillPortList()
{
    m_pCombo->clear();
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    if (m_pManager)
        m_pManager->GetAvailablePorts(names, descriptions, m_nKindMask);
    for (const std::string& name : names)
    {
        const QString text = FromBytes(name);
        m_pCombo->insertItem(SortedPosition(*m_pCombo, text), text);
    }
    m_pCombo->setCurrentIndex(m_pCombo->count() > 0 ? 0 : -1);
}

void CSelectPortDlg::accept()
{
    m_sSelectedPort = ToBytes(m_pCombo->currentText());
    QDialog::accept();
}

void CSelectPortDlg::showEvent(QShowEvent* event)
{
    // Each opening lists the ports as they are at that moment.
    if (!event->spontaneous())
        FillPortList();
    QDialog::showEvent(event);
}

CSelectPortCombo::CSelectPortCombo(QWidget* parent) : QComboBox(parent) {}

void CSelectPortCombo::FillPortList()
{
    clear();
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    {
        // A factory of its own: when it holds the last reference, the shared manager (with its
        // agents and their brokers) goes with it, as for every temporary holder.
        CPortFactory factory;
        factory.GetManager()->GetAvailablePorts(names, descriptions, m_nKindMask);
    }
    for (const std::string& name : names)
        addItem(FromBytes(name));
    addItem(QString());
    if (!m_sPortName.empty())
        addItem(FromBytes(m_sPortName));
    setCurrentIndex(findText(FromBytes(m_sPortName), Qt::MatchExactly | Qt::MatchCaseSensitive));
}
