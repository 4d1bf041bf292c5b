/*
 * Edits the store's scripts in a modeless window. BuildControls lays out the selector,
 * configuration fields, command table and buttons at the fixed opening size; the constructor then
 * attaches the resizer, fills the selector and loads the first script. Selecting, New Script and
 * Apply all change m_nUID, which every load, caption and save goes through. Apply checks the name
 * against every stored script, rebuilds the script's items from the table rows and saves it. Hot
 * keys arrive as a registered custom event while the editor is the host's hot-key target, and they
 * stay in m_nHotKeyCode and m_nHotKeyModifiers until Apply stores them.
 */
#include "CScriptEditorDlg.h"

#include "Latin1Text.h"

#include "HotKeyNames.h"

#include "TerminalHost.h"

#include <Fennick/Fennick.h>
#include <Pallith/CPallith.h>
#include <Platform/Messages.h>
#include <Platform/Text.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QStyle>

#include <algorithm>
#include <cctype>

namespace
{

// The opening size, which is also the smallest.
constexpr int kWidth = 640;
constexpr int kHeight = 380;

// Asks the platform once for the event type registered under the hot-key message name. The static
// keeps every later call at that same value, and event() compares incoming events against it.
QEvent::Type HotKeyType()
{
    static const QEvent::Type type =
        static_cast<QEvent::Type>(Platform::RegisterWindowMessage(Fennick::kHotKeyMessage));
    return type;
}

// Indexed by EColumn, so each of these arrays needs exactly COL_COUNT entries, in column order.
const char* const kColumnTitles[CScriptEditorDlg::COL_COUNT] = {
    "Mode", "Command", "Repeat", "Timeout", "Interval", "Retries", "Description"};
// The cells of a row made by InsertCommand. "..." in the mode cell marks a row whose mode is not
// chosen yet, and Apply skips such rows.
const char* const kNewRow[CScriptEditorDlg::COL_COUNT] = {"...", "", "1", "10000.0", "0.0", "1", ""};
// The widest text each number column must show whole, beside what the rows hold.
const char* const kWidestNumber[CScriptEditorDlg::COL_COUNT] = {"",         "",    "99999", "100000.0",
                                                                "100000.0", "999", ""};

// Compares byte by byte after std::tolower in the current C locale. "Test" matches "TEST", while
// "Test" and "Test2" differ at once by length.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Why the store did not save: a file it could not write, named as the file system encodes
// names, or a row it refused, quoting the script's Latin-1 bytes (seldom valid in that encoding).
QString StoreReason(const std::string& why)
{
    // Decodes with the system encoding. On any decoding error the same bytes are shown as Latin-1
    // instead, so a reason is always shown.
    QStringDecoder decode(QStringDecoder::System);
    const QString text = decode(QByteArrayView(why.data(), static_cast<qsizetype>(why.size())));
    return decode.hasError() ? Latin1(why) : text;
}

// Puts the name, as Latin-1, and the reason in one operator message.
void ShowSaveFailure(const std::string& name, const std::string& why)
{
    ShowOperatorText(
        QStringLiteral("The script \"%1\" could not be saved:\n%2").arg(Latin1(name), StoreReason(why)));
}

} // namespace

CScriptEditorDlg::CScriptEditorDlg(QWidget* mainWindow, CPallith* store)
    : CResizeableDialog(mainWindow, kOwnedWindowFlags), m_pStore(store), m_pMainWindow(mainWindow)
{
    m_bResize = true;
    m_bFlickerFree = true;
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kWidth, kHeight);
    BuildControls();

    // Called after the controls exist at the opening size and before any Add, in the order the
    // resizable base expects.
    OnInitDialog();
    // The mode column is edited through a drop-down of ModeChoices, and every other column as
    // plain text. ChoiceList must be set before SetColumnWidths, which sizes the mode column from
    // it.
    m_pTable->ColumnUsesList = [](int column) { return column == COL_MODE ? 1 : 0; };
    m_pTable->ChoiceList = ModeChoices();
    SetColumnWidths();
    // The list first: adding to an empty combo would replace the loaded repeat text.
    for (int i = 1; i <= 100; ++i)
        m_pRepeat->addItem(QString::number(i));
    m_pRepeat->setEditText(QString());
    // m_nUID is still 0 here, so this selects the first listed script and loads it.
    FillSelector(true);

    m_oResizer.Add(m_pTable, 0, 0, 100, 100);
    m_oResizer.Add(m_pSaveScript, 0, 100, 0, 0);
    m_oResizer.Add(m_pInsertCmd, 0, 100, 0, 0);
    m_oResizer.Add(m_pApply, 100, 100, 0, 0);
    m_oResizer.Add(m_pOk, 100, 100, 0, 0);
    m_oResizer.Add(m_pCancel, 100, 100, 0, 0);
    m_oResizer.Add(m_pNewScript, 0, 100, 0, 0);
    m_oResizer.SetMinimumTrackingSize();
    // Runs after FillSelector has set m_nUID. When the store has no such script, the title is left
    // as it was.
    SetCaption();
}

CScriptEditorDlg::~CScriptEditorDlg()
{
    // Hot keys run scripts again rather than going to a window that is gone.
    if (ITerminalHost* host = GetTerminalHost(); host && m_pMainWindow)
        host->SetHotKeyTarget(m_pMainWindow, nullptr);
}

// Places every control at fixed coordinates within the 640 by 380 opening size. The group boxes
// only draw frames: every control is a child of the dialog, not of a box.
void CScriptEditorDlg::BuildControls()
{
    auto* selectorBox = new QGroupBox(QStringLiteral("Script Selector"), this);
    selectorBox->setGeometry(8, 4, 624, 52);
    m_pSelector = new QComboBox(this);
    m_pSelector->setGeometry(18, 24, 300, 24);

    auto* configBox = new QGroupBox(QStringLiteral("Script Configuration"), this);
    configBox->setGeometry(8, 60, 624, 56);
    // Labels share one row at y 84, each 44 wide; only x differs.
    auto label = [this](const char* text, int x)
    {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setGeometry(x, 84, 44, 24);
    };
    label("Name", 18);
    m_pName = new QLineEdit(this);
    m_pName->setGeometry(60, 84, 200, 24);
    label("Repeat", 270);
    m_pRepeat = new QComboBox(this);
    m_pRepeat->setEditable(true);
    m_pRepeat->setGeometry(318, 84, 70, 24);
    label("HotKey", 398);
    m_pHotKey = new QLineEdit(this);
    m_pHotKey->setReadOnly(true);
    m_pHotKey->setAlignment(Qt::AlignCenter);
    m_pHotKey->setGeometry(446, 84, 110, 24);
    // Checkable, so it stays down and OnHotKey keeps recording until it is released. Turning
    // auto-default off keeps Enter going to Ok.
    m_pRecord = new QPushButton(QStringLiteral("Record"), this);
    m_pRecord->setCheckable(true);
    m_pRecord->setAutoDefault(false);
    m_pRecord->setGeometry(562, 84, 62, 24);

    m_pTable = new CEditableListCtrl(this);
    m_pTable->setGeometry(8, 124, 624, 208);
    m_pTable->setColumnCount(COL_COUNT);
    QStringList titles;
    for (const char* title : kColumnTitles)
        titles << QString::fromLatin1(title);
    m_pTable->setHorizontalHeaderLabels(titles);
    // Column widths come from SetColumnWidths instead of stretching the last section.
    m_pTable->horizontalHeader()->setStretchLastSection(false);
    // Double clicks on the table's empty area are caught in eventFilter.
    m_pTable->viewport()->installEventFilter(this);

    // The bottom-row buttons, each 84 wide at y 342. None is auto-default, so Enter presses only
    // Ok.
    auto button = [this](const char* text, int x)
    {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setAutoDefault(false);
        b->setGeometry(x, 342, 84, 28);
        return b;
    };
    m_pNewScript = button("New Script", 8);
    m_pSaveScript = button("Save Script", 98);
    m_pInsertCmd = button("Insert Cmd", 188);
    m_pOk = button("&Ok", 368);
    m_pOk->setDefault(true);
    m_pApply = button("&Apply", 458);
    m_pCancel = button("Cancel", 548);

    connect(m_pNewScript, &QPushButton::clicked, this, &CScriptEditorDlg::NewScript);
    connect(m_pInsertCmd, &QPushButton::clicked, this, &CScriptEditorDlg::InsertCommand);
    connect(m_pApply, &QPushButton::clicked, this, [this] { Apply(); });
    // "&Ok" and "Cancel" close without saving; "Save Script" does nothing.
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated fires only on the operator's choice, not on setCurrentIndex from FillSelector or
    // NewScript, so those calls trigger no reload.
    connect(m_pSelector, qOverload<int>(&QComboBox::activated), this, &CScriptEditorDlg::SelectScript);
    // Only pressing Record takes the target. Releasing it just stops OnHotKey from recording.
    connect(m_pRecord, &QPushButton::toggled, this,
            [this](bool on)
            {
                if (on)
                    TakeHotKeyTarget();
            });
}

// Maps fixed control ids to the bottom-row buttons; any other id gives nullptr.
QPushButton* CScriptEditorDlg::GetButton(int id) const
{
    switch (id)
    {
    case 1037:
        return m_pNewScript;
    case 3:
        return m_pSaveScript;
    case 1024:
        return m_pInsertCmd;
    case 1:
        return m_pOk;
    case 1021:
        return m_pApply;
    case 2:
        return m_pCancel;
    default:
        return nullptr;
    }
}

// The mode drop-down's entries in list order. Apply saves the chosen text as the mode, not a code.
const QStringList& CScriptEditorDlg::ModeChoices()
{
    static const QStringList choices = {"Ascii",       "Ascii (CR)", "Ascii (LF)", "Ascii (LFCR)",
                                        "ByteStuffed", "Raw",        "Port"};
    return choices;
}

// Turns stored mode codes back into the drop-down's texts; for example, 998 shows "Ascii (CR)".
QString CScriptEditorDlg::ModeName(int mode)
{
    switch (mode)
    {
    case 1:
        return QStringLiteral("Ascii");
    case 2:
        return QStringLiteral("ByteStuffed");
    case 67:
        return QStringLiteral("Raw");
    case 996:
        return QStringLiteral("Ascii (LFCR)");
    case 997:
        return QStringLiteral("Ascii (LF)");
    case 998:
        return QStringLiteral("Ascii (CR)");
    case 999:
        return QStringLiteral("Port");
    default:
        return QStringLiteral("Unknown");
    }
}

QString CScriptEditorDlg::HotKeyText(int key, int modifiers)
{
    // No key: the script has no hot key (never one, or another script took it).
    if (key == 0)
        return QString::fromLatin1(kNoHotKeyText);
    // The modifier name comes first, with "Unknown" as the fallback when the modifier value has no
    // name of its own.
    const char* name = HotKeyModifierName(modifiers, "Unknown");
    QString text = QString::fromLatin1(name);
    // Keys 112 to 122 are shown as a number rather than a character: key 114 gives the modifier
    // name followed by " 3".
    if (key >= 112 && key <= 122)
        return text + QStringLiteral(" %1").arg(key - 111);
    text += QStringLiteral(" + ");
    // As a C character: code 0 ends the text, codes above 127 are Latin-1.
    const int ch = key & 0xFF;
    if (ch != 0)
        text += QChar(ch);
    return text;
}

void CScriptEditorDlg::FillSelector(bool select)
{
    if (m_pStore)
    {
        for (long uid : m_pStore->GetScriptUIDs())
        {
            // UID 0 means a new script in this editor, so it is never listed.
            if (uid == 0)
                continue;
            const CScript* script = m_pStore->FindScript(uid);
            if (!script)
                continue;
            const QString name = Latin1(script->GetScriptName());
            // MatchFixedString compares without regard to case, so a name already listed in any
            // case is not added twice. Entries already present keep their place, which is why this
            // can run again after each Apply.
            if (m_pSelector->findText(name, Qt::MatchFixedString) < 0)
                m_pSelector->addItem(name, QVariant::fromValue(static_cast<qlonglong>(uid)));
        }
    }
    if (!select)
        return;
    // With no script chosen yet, the first entry becomes current and its UID is taken. An empty
    // selector sets m_nUID to -1, so no script is loaded.
    if (m_nUID == 0)
    {
        m_pSelector->setCurrentIndex(m_pSelector->count() > 0 ? 0 : -1);
        m_nUID = m_pSelector->count() > 0 ? static_cast<long>(m_pSelector->itemData(0).toLongLong()) : -1;
    }
    else
    {
        // The whole name: a prefix would pick "Test2" for "Test".
        const CScript* script = m_pStore ? m_pStore->FindScript(m_nUID) : nullptr;
        // If the store lacks the script, the name field's text is used instead. A name that is not
        // listed gives index -1 and an empty selection.
        const QString name = script ? Latin1(script->GetScriptName()) : m_pName->text();
        m_pSelector->setCurrentIndex(m_pSelector->findText(name, Qt::MatchFixedString));
    }
    LoadCurrentScript();
}

void CScriptEditorDlg::LoadCurrentScript()
{
    // Cleared first, so a script that is not found shows no rows, while the name, repeat and
    // hot-key fields keep their earlier text.
    m_pTable->setRowCount(0);
    const CScript* script = m_pStore ? m_pStore->FindScript(m_nUID) : nullptr;
    if (!script)
        return;
    const CScriptSnapshot snapshot = script->Snapshot();
    m_pName->setText(Latin1(snapshot.m_sName));
    // The hot key is kept in members as well as shown, because Apply stores the members, not the
    // field's text.
    m_nHotKeyModifiers = snapshot.m_nHotKeyModifiers;
    m_nHotKeyCode = snapshot.m_nHotKeyCode;
    m_pHotKey->setText(HotKeyText(m_nHotKeyCode, m_nHotKeyModifiers));
    // Once, whatever the item count, so an empty script does not show the last one's count.
    m_pRepeat->setEditText(QString::fromLatin1(Platform::StrFormat("%d", snapshot.m_nRepeatCount)));
    for (const CScriptItem& item : snapshot.m_items)
    {
        const int row = m_pTable->rowCount();
        m_pTable->insertRow(row);
        // One cell per column in EColumn order. Repeat and retries are printed as integers, and
        // timeout and interval with one decimal, so 10000 becomes "10000.0".
        const QString cells[COL_COUNT] = {
            ModeName(item.m_nMode),
            Latin1(item.m_sCommand),
            QString::fromLatin1(Platform::StrFormat("%d", item.m_nRepeat)),
            QString::fromLatin1(Platform::StrFormat("%.1f", item.m_dTimeout)),
            QString::fromLatin1(Platform::StrFormat("%.1f", item.m_dInterval)),
            QString::fromLatin1(Platform::StrFormat("%d", item.m_nRetries)),
            Latin1(item.m_sDescription),
        };
        for (int c = 0; c < COL_COUNT; ++c)
            m_pTable->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    // Runs after the rows are in, since column widths follow their content.
    SetColumnWidths();
}

void CScriptEditorDlg::SetCaption()
{
    if (const CScript* script = m_pStore ? m_pStore->FindScript(m_nUID) : nullptr)
        setWindowTitle(Latin1(script->GetScriptName()));
}

void CScriptEditorDlg::SelectScript(int index)
{
    m_pTable->setRowCount(0);
    // The UID is kept as the item data of each selector entry. With no entry chosen it becomes -1.
    m_nUID = index >= 0 ? static_cast<long>(m_pSelector->itemData(index).toLongLong()) : -1;
    LoadCurrentScript();
    SetCaption();
}

void CScriptEditorDlg::NewScript()
{
    // UID 0 makes Apply ask the store to add a script. The selector shows no entry until
    // FillSelector selects one again.
    m_nUID = 0;
    m_pSelector->setCurrentIndex(-1);
    m_pTable->setRowCount(0);
    m_pName->setText(QString::fromLatin1(kNewScriptName));
    // A new script starts once, without the hot key of the script shown before.
    m_pRepeat->setEditText(QStringLiteral("1"));
    m_nHotKeyModifiers = 0;
    m_nHotKeyCode = 0;
    m_pHotKey->setText(HotKeyText(0, 0));
}

void CScriptEditorDlg::InsertCommand()
{
    const int mark = m_pTable->currentRow();
    const QModelIndexList selected = m_pTable->selectionModel()->selectedIndexes();
    // The new row goes below the first selected cell's row, else below the current row, else at
    // the top. With row 2 selected it becomes row 3; in an empty table it becomes row 0.
    const int row = !selected.isEmpty() ? selected.first().row() + 1 : (mark >= 0 ? mark + 1 : 0);
    m_pTable->insertRow(row);
    for (int c = 0; c < COL_COUNT; ++c)
        m_pTable->setItem(row, c, new QTableWidgetItem(QString::fromLatin1(kNewRow[c])));
}

bool CScriptEditorDlg::Apply()
{
    bool written = false;
    if (m_pStore)
    {
        const std::string name = Bytes(m_pName->text());
        // Which script, if any, already has this name (compared without regard to case).
        long owner = 0;
        for (long uid : m_pStore->GetScriptUIDs())
        {
            const CScript* s = m_pStore->FindScript(uid);
            if (s && SameName(s->GetScriptName(), name))
            {
                owner = uid;
                break;
            }
        }
        CScript* script = nullptr;
        bool refused = false;
        // There are three cases: the name is this script's own, another script holds it, or no
        // script has it. In the last case AddScript with the current UID gives the script to
        // write.
        if (owner != 0 && owner == m_nUID)
            script = m_pStore->FindScript(m_nUID);
        else if (owner != 0)
            refused = true; // a new script, or a rename, onto another script's name
        else
            script = m_pStore->AddScript(m_nUID);

        if (refused)
        {
            ShowOperatorMessage(kNameExists);
        }
        else if (!script || m_nUID <= 0)
        {
            // The store made no script (every UID taken, or it is gone): say so, never nothing.
            const std::string why = m_pStore->GetLastError();
            ShowSaveFailure(name, why.empty() ? std::string("the script store has no such script") : why);
        }
        else
        {
            // Items are rebuilt wholesale, so the script's rows become exactly the table's saved
            // rows, in table order.
            script->DeleteAllItems();
            script->SetScriptName(name.c_str());
            for (int row = 0; row < m_pTable->rowCount(); ++row)
            {
                auto cell = [this, row](int column)
                {
                    const QTableWidgetItem* item = m_pTable->item(row, column);
                    return item ? Bytes(item->text()) : std::string();
                };
                const std::string mode = cell(COL_MODE);
                // Rows without a chosen mode, the placeholder included, are not saved.
                if (mode.empty() || mode == kNewRow[COL_MODE])
                    continue;
                // The number cells are parsed with AtoI and AtoF, and the mode is passed as its
                // drop-down text.
                script->AddItem(mode.c_str(), cell(COL_COMMAND).c_str(),
                                static_cast<int>(Platform::AtoI(cell(COL_REPEAT))),
                                Platform::AtoF(cell(COL_TIMEOUT)), Platform::AtoF(cell(COL_INTERVAL)),
                                static_cast<int>(Platform::AtoI(cell(COL_RETRIES))),
                                cell(COL_DESCRIPTION).c_str(), true);
            }
            // Once, after the rows, so a script without rows is saved too.
            script->SetRepeatCount(static_cast<int>(Platform::AtoI(Bytes(m_pRepeat->currentText()))));
            script->SetHotKey(m_nHotKeyModifiers, m_nHotKeyCode);
            // Both calls report failure as nonzero, and SaveScript runs only after AddScript has
            // succeeded.
            if (m_pStore->AddScript(m_nUID, script) != 0 || m_pStore->SaveScript(m_nUID) != 0)
            {
                ShowSaveFailure(name, m_pStore->GetLastError());
            }
            else
            {
                written = true;
                // Runs only after a successful save, so a failed save takes no key from other
                // scripts.
                TakeHotKeyFromOthers(name);
                emit updateSatusBar(m_nUID);
            }
        }
        // Shows the saved name after a successful write. A refused or failed save keeps the stored
        // name as the title.
        SetCaption();
        // After a refusal the operator's rows stay, so that the name can be changed and applied.
        FillSelector(!refused);
    }
    // Emitted on every call, even with no store or after a failed save, so the script bar is
    // refilled each time.
    emit updateScriptCombo();
    // True only when the script was both written and saved.
    return written;
}

void CScriptEditorDlg::TakeHotKeyFromOthers(const std::string& name)
{
    // One hot key runs one script: a renamed script (saved as a new one) or another script that
    // had the key gives it up, or the key would go on running the old script.
    if (m_nHotKeyCode == 0)
        return;
    // Every other script with the same code and modifiers loses its key and is saved at once. The
    // operator gets one message for each script the key was taken from.
    for (long uid : m_pStore->GetScriptUIDs())
    {
        CScript* other = uid == m_nUID ? nullptr : m_pStore->FindScript(uid);
        if (!other || other->m_nHotKeyCode != m_nHotKeyCode ||
            other->m_nHotKeyModifiers != m_nHotKeyModifiers)
            continue;
        other->SetHotKey(0, 0);
        const bool saved = m_pStore->SaveScript(uid) == 0;
        ShowOperatorMessage(Platform::StrFormat("The hot key %s now runs \"%s\"; it was taken from \"%s\"%s.",
                                                Bytes(HotKeyText(m_nHotKeyCode, m_nHotKeyModifiers)).c_str(),
                                                name.c_str(), other->GetScriptName().c_str(),
                                                saved ? "" : " (that script could not be saved)"));
    }
}

bool CScriptEditorDlg::OnHotKey(int key, int modifiers)
{
    // Without Record pressed, nothing changes and false leaves the event unaccepted.
    if (!m_pRecord->isChecked())
        return false;
    m_pHotKey->setText(HotKeyText(key, modifiers));
    // Held only in the editor until Apply stores it; Cancel or closing the editor drops it.
    m_nHotKeyCode = key;
    m_nHotKeyModifiers = modifiers;
    return true;
}

void CScriptEditorDlg::TakeHotKeyTarget()
{
    // With no terminal host, the target stays as it was.
    if (ITerminalHost* host = GetTerminalHost())
        host->SetHotKeyTarget(this, nullptr);
}

bool CScriptEditorDlg::event(QEvent* event)
{
    // Compared with the type from HotKeyType. wParam carries the key and lParam the modifiers, in
    // the order OnHotKey takes them.
    if (event->type() == HotKeyType())
    {
        auto* hot = static_cast<Fennick::CHotKeyEvent*>(event);
        // A recorded key is eaten; any other one keeps its ordinary meaning in the editor.
        hot->setAccepted(OnHotKey(static_cast<int>(hot->wParam), static_cast<int>(hot->lParam)));
        // setAccepted carries the outcome, and returning true keeps the base class from handling
        // this custom type.
        return true;
    }
    // Each activation takes the target back, for example after the main window or another editor
    // has taken it.
    if (event->type() == QEvent::WindowActivate)
        TakeHotKeyTarget();
    return CResizeableDialog::event(event);
}

void CScriptEditorDlg::resizeEvent(QResizeEvent* event)
{
    CResizeableDialog::resizeEvent(event);
    // Widths follow the table's new viewport once the base class has handled the resize.
    SetColumnWidths();
}

void CScriptEditorDlg::SetColumnWidths()
{
    // Does nothing while no table has been built yet.
    if (!m_pTable)
        return;
    // Each column as wide as its title and content need; Description takes what is left.
    const QFontMetrics metrics(m_pTable->font());
    // The room added around a cell's text: twice the style's focus-frame margin plus 8 pixels.
    const int padding =
        2 * m_pTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pTable) + 8;
    int used = 0;
    for (int c = 0; c < COL_DESCRIPTION; ++c)
    {
        // sizeHintForColumn is called through QAbstractItemView, where it is public, and the
        // table's own override still runs to measure the column's cells.
        int need = std::max(m_pTable->horizontalHeader()->sectionSizeHint(c),
                            static_cast<QAbstractItemView*>(m_pTable)->sizeHintForColumn(c));
        // Each column is at least as wide as its entry in kWidestNumber plus padding. Columns
        // whose entry is "" add only the padding.
        need = std::max(need, metrics.horizontalAdvance(QString::fromLatin1(kWidestNumber[c])) + padding);
        if (c == COL_MODE)
        {
            // The drop-down that edits the mode shows every choice whole.
            QComboBox probe;
            // The probe combo uses the table's font, so its size hint matches the drop-down that
            // the mode editor shows.
            probe.setFont(m_pTable->font());
            probe.addItems(m_pTable->ChoiceList);
            need = std::max(need, probe.sizeHint().width());
        }
        // Command is held between a fifth and a half of the viewport width, so at 600 pixels it
        // stays between 120 and 300. std::max keeps the upper bound at 1 or more, never below the
        // lower one.
        if (c == COL_COMMAND)
            need = std::clamp(need, m_pTable->viewport()->width() / 5,
                              std::max(m_pTable->viewport()->width() / 2, 1));
        m_pTable->setColumnWidth(c, need);
        used += need;
    }
    // Description gets whatever the viewport has left, but never less than its header needs. When
    // the other columns take up more than the viewport, the table scrolls horizontally instead.
    m_pTable->setColumnWidth(COL_DESCRIPTION,
                             std::max(m_pTable->horizontalHeader()->sectionSizeHint(COL_DESCRIPTION),
                                      m_pTable->viewport()->width() - used));
}

bool CScriptEditorDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on the table's empty area inserts a row, as "Insert Cmd" does.
    if (watched == m_pTable->viewport() && event->type() == QEvent::MouseButtonDblClick)
    {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // position() is in viewport coordinates, as indexAt expects. An invalid index means no
        // cell is there, for example below the last row.
        if (!m_pTable->indexAt(mouse->position().toPoint()).isValid())
        {
            InsertCommand();
            // Returning true keeps the double click from reaching the table.
            return true;
        }
    }
    // Every other event goes on unchanged.
    return CResizeableDialog::eventFilter(watched, event);
}
