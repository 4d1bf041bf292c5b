/*
 * Builds the Terminal Settings dialog, fills its controls from a terminal record and from the two
 * stored folder strings, and on OK writes every control back. The constructor lays out the colour
 * and font group, the general options and the two folder rows, then reads the folders fresh from
 * storage. accept first refuses a history limit that is not a 32-bit integer and keeps the dialog
 * open; only after that check does anything change. The record pointer may be null: the controls
 * then keep their defaults and OK still stores the folders and refreshes the host. Folder browsing
 * goes through the replaceable m_fnFolderChooser.
 */
#include "CTerminalSettingsDlg.h"

#include "CColourPicker.h"
#include "TerminalHost.h"

#include <Platform/Text.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace
{

QString ChooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Example: a background left at Automatic (CLR_DEFAULT) becomes the background of a freshly
// constructed record, while any palette or chosen colour passes through unchanged.
COLORREF ResolveTerminalColour(COLORREF colour, COLORREF fieldDefault)
{
    return colour == CLR_DEFAULT ? fieldDefault : colour;
}

CTerminalSettingsDlg::CTerminalSettingsDlg(CTerminalSettings* settings, QWidget* parent, FontLister fonts)
    : QDialog(parent), m_pSettings(settings), m_oScriptPath(REGISTRY_SCRIPT_PATH, ""),
      m_oLogFilePath(REGISTRY_LOG_FILE_PATH, ""), m_fnFolderChooser(ChooseFolderWithDialog),
      m_pBackground(new CColourPicker), m_pForeground(new CColourPicker), m_pFont(new CFontNameCombo),
      m_pFontSize(new QComboBox), m_pLocalEcho(new QCheckBox("Local Echo")),
      m_pAppendCRLF(new QCheckBox("Append CR/LF to incoming data")), m_pHistoryLimit(new QLineEdit),
      m_pScriptFolder(new QLineEdit), m_pLogFolder(new QLineEdit), m_pScriptBrowse(new QPushButton("...")),
      m_pLogBrowse(new QPushButton("..."))
{
    setWindowTitle("Terminal Settings");
    m_pBackground->SetControlId(kBackgroundId);
    m_pForeground->SetControlId(kForegroundId);

    auto* colourFont = new QGroupBox("Colour && Font");
    auto* colourGrid = new QGridLayout(colourFont);
    colourGrid->addWidget(new QLabel("Background"), 0, 0);
    colourGrid->addWidget(m_pBackground, 0, 1);
    colourGrid->addWidget(new QLabel("Foreground"), 0, 2);
    colourGrid->addWidget(m_pForeground, 0, 3);
    colourGrid->addWidget(new QLabel("Font"), 1, 0);
    colourGrid->addWidget(m_pFont, 1, 1);
    colourGrid->addWidget(new QLabel("Font Size"), 1, 2);
    colourGrid->addWidget(m_pFontSize, 1, 3);
    colourGrid->setColumnStretch(1, 1);

    auto* general = new QGroupBox("General");
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(m_pLocalEcho);
    generalLayout->addWidget(m_pAppendCRLF);
    auto* historyRow = new QHBoxLayout;
    // The validator only shapes typing; text such as a lone minus sign is intermediate for it and
    // can still reach OK, so accept parses and range-checks again.
    m_pHistoryLimit->setValidator(
        new QIntValidator(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), m_pHistoryLimit));
    m_pHistoryLimit->setMaximumWidth(90);
    historyRow->addWidget(m_pHistoryLimit);
    historyRow->addWidget(new QLabel("lines history limit."));
    historyRow->addStretch(1);
    generalLayout->addLayout(historyRow);

    auto folderGroup = [](const char* title, QLineEdit* field, QPushButton* browse)
    {
        auto* group = new QGroupBox(title);
        auto* row = new QHBoxLayout(group);
        row->addWidget(field, 1);
        // With auto-default off, a browse button does not become the default button when it takes
        // focus, so Enter is not routed to the folder chooser.
        browse->setAutoDefault(false);
        browse->setMaximumWidth(40);
        row->addWidget(browse);
        return group;
    };

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTerminalSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTerminalSettingsDlg::reject);
    connect(m_pScriptBrowse, &QPushButton::clicked, this, [this] { Browse(m_pScriptFolder); });
    connect(m_pLogBrowse, &QPushButton::clicked, this, [this] { Browse(m_pLogFolder); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(colourFont);
    layout->addWidget(general);
    layout->addWidget(folderGroup("Script File(s) Location", m_pScriptFolder, m_pScriptBrowse));
    layout->addWidget(folderGroup("Log File(s) Location", m_pLogFolder, m_pLogBrowse));
    layout->addWidget(buttons);

    // The folders as stored now: another window may have changed them since start-up.
    m_pScriptFolder->setText(FromUtf8(m_oScriptPath.Read()));
    m_pLogFolder->setText(FromUtf8(m_oLogFilePath.Read()));

    // Without a lister the combo keeps its own. FillFonts must run before the stored font is
    // selected below, or SelectFontName would find an empty list.
    if (fonts)
        m_pFont->SetFontLister(std::move(fonts));
    m_pFont->FillFonts();
    // Only sizes 1 to 72 are listed.
    for (int size = 1; size <= 72; ++size)
        m_pFontSize->addItem(QString::number(size));

    if (!m_pSettings)
        return;
    m_pForeground->SetColour(m_pSettings->m_crForeground);
    m_pBackground->SetColour(m_pSettings->m_crBackground);
    const QString fontName = FromUtf8(m_pSettings->m_sFontName);
    // A font that is not installed is shown by name and kept on OK.
    if (!m_pFont->SelectFontName(fontName))
        m_pFont->setPlaceholderText(fontName);
    // A stored size outside the list, such as 96, gives findText -1; it is then shown as
    // placeholder text and accept leaves the record's size unchanged.
    m_pFontSize->setCurrentIndex(m_pFontSize->findText(QString::number(m_pSettings->m_nFontSize)));
    if (m_pFontSize->currentIndex() < 0)
        m_pFontSize->setPlaceholderText(QString::number(m_pSettings->m_nFontSize));
    m_pLocalEcho->setChecked(m_pSettings->m_bLocalEcho != 0);
    m_pAppendCRLF->setChecked(m_pSettings->m_bAppendCRLF != 0);
    m_pHistoryLimit->setText(QString::number(m_pSettings->m_nHistoryLimit));
}

void CTerminalSettingsDlg::Browse(QLineEdit* field)
{
    // Starts at the field's text, or at the home folder when it is empty. A cancelled or absent
    // chooser yields an empty text, and the field keeps its value.
    const QString start = field->text().isEmpty() ? QDir::homePath() : field->text();
    const QString chosen = m_fnFolderChooser ? m_fnFolderChooser(this, "Choose a folder", start) : QString();
    if (!chosen.isEmpty())
        field->setText(QDir::toNativeSeparators(chosen));
}

void CTerminalSettingsDlg::accept()
{
    // The text is trimmed and parsed as 64-bit, then limited to the int32 range, so 3000000000
    // parses but is refused.
    const std::optional<int64_t> history =
        Platform::ParseInt(m_pHistoryLimit->text().trimmed().toStdString());
    if (!history || *history < std::numeric_limits<int32_t>::min() ||
        *history > std::numeric_limits<int32_t>::max())
    {
        ShowOperatorMessage("Please enter an integer.");
        m_pHistoryLimit->setFocus();
        m_pHistoryLimit->selectAll();
        return; // the dialog stays open
    }

    if (m_pSettings)
    {
        // A default-constructed record supplies the colours that Automatic resolves to.
        const CTerminalSettings fresh;
        m_pSettings->m_crBackground = ResolveTerminalColour(m_pBackground->GetColour(), fresh.m_crBackground);
        m_pSettings->m_crForeground = ResolveTerminalColour(m_pForeground->GetColour(), fresh.m_crForeground);
        // Without a selection (a font or size the lists do not hold) the record keeps its value.
        if (m_pFont->currentIndex() >= 0)
            m_pSettings->m_sFontName = m_pFont->currentText().toStdString();
        if (m_pFontSize->currentIndex() >= 0)
            m_pSettings->m_nFontSize =
                static_cast<int32_t>(Platform::AtoI(m_pFontSize->currentText().toStdString()));
        // The flags are stored as 1 or 0, never as other non-zero values.
        m_pSettings->m_bLocalEcho = m_pLocalEcho->isChecked() ? 1 : 0;
        m_pSettings->m_bAppendCRLF = m_pAppendCRLF->isChecked() ? 1 : 0;
        m_pSettings->m_nHistoryLimit = static_cast<int32_t>(*history);
    }

    // The host refreshes after the record is written, whether or not there is a record.
    if (ITerminalHost* host = GetTerminalHost())
        host->UpdateUi();

    // Both folders are stored on every OK.
    m_oScriptPath.Set(m_pScriptFolder->text().toStdString());
    m_oLogFilePath.Set(m_pLogFolder->text().toStdString());
    // The texts are stored exactly as typed, including an empty folder.
    m_oScriptPath.Write();
    m_oLogFilePath.Write();

    // Called last, so the dialog closes only after the record and the folders are written.
    QDialog::accept();
}

bool EditTerminalSettings(CTerminalSettings& settings, QWidget* parent)
{
    // The record changes only if accept passes its history check.
    CTerminalSettingsDlg dialog(&settings, parent);
    return RunDialog(dialog) == QDialog::Accepted;
}
