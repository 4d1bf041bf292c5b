/*
 * Tests the script editor and the keyboard map against a real store in a temporary folder. A fake
 * terminal host records hot-key targets, and a recorder catches the messages shown to the
 * operator. MakeScript writes scripts to disk, so editors built afterwards load them. A second
 * store opened on the same folder checks what Apply saved. The cases cover hot-key texts and
 * recording, new and emptied scripts, name clashes, moving a hot key between scripts, save
 * failures and their messages, column widths and resizing.
 */
#include "CScriptEditorDlg.h"
#include "ScriptCommands.h"
#include "TerminalHost.h"

#include <Fennick/Fennick.h>
#include <Pallith/CPallith.h>
#include <Platform/Messages.h>
#include <TestSupport/FakeTerminalHost.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Sends "Hotkey has been pressed" as the hot-key layer does; true when the target took the key.
bool SendHotKey(QObject* target, int key, int modifiers)
{
    // The event type is the registered message number, so the editor sees the same type as a real
    // hot-key event.
    const auto type = static_cast<QEvent::Type>(Platform::RegisterWindowMessage(Fennick::kHotKeyMessage));
    Fennick::CHotKeyEvent event(type, static_cast<uintptr_t>(key), modifiers);
    QCoreApplication::sendEvent(target, &event);
    // Accepted means the editor took the key as a recording; an ignored event leaves the key to
    // other handlers.
    return event.isAccepted();
}

class ScriptEditorTest : public ::testing::Test
{
protected:
    // The sum of all column widths, compared with the viewport width to find overflow or a gap.
    static int ColumnsWidth(CScriptEditorDlg& editor)
    {
        int sum = 0;
        for (int c = 0; c < CScriptEditorDlg::COL_COUNT; ++c)
            sum += editor.GetTable()->columnWidth(c);
        return sum;
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each test gets a fresh store on a fresh, empty folder.
        store = std::make_unique<CPallith>(Folder().c_str());
    }
    std::string Folder() const { return dir.path().toStdString() + "/Scripts"; }

    // Only mode and time-out vary; every item gets the interval 0.5, which the load test reads
    // back from the table.
    long MakeScript(const char* name, int repeat, std::vector<std::pair<const char*, double>> items = {})
    {
        long uid = 0;
        CScript* s = store->AddScript(uid);
        s->SetScriptName(name);
        s->SetRepeatCount(repeat);
        for (const auto& [mode, timeout] : items)
            s->AddItem(mode, "cmd", 2, timeout, 0.5, 1, "d", true);
        // Both calls return 0 on success, and SaveScript writes the script so that a fresh store
        // can read it.
        EXPECT_EQ(store->AddScript(uid, s), 0);
        EXPECT_EQ(store->SaveScript(uid), 0);
        return uid;
    }

    // Only the first cells.size() columns are set, and every cell item must already exist.
    static void SetRow(CScriptEditorDlg& editor, int row, const QStringList& cells)
    {
        for (int c = 0; c < cells.size(); ++c)
            editor.GetTable()->item(row, c)->setText(cells[c]);
    }

    QTemporaryDir dir;
    TestSupport::CFakeTerminalHost host;
    TestSupport::CMessageRecorder recorder;
    std::unique_ptr<CPallith> store;
    QWidget mainWindow;
};

TEST(HotKeyTexts, EditorAndMapFormats)
{
    struct Case
    {
        int key, modifiers;
        const char* editor;
        const char* map;
    };
    // The editor takes (key, modifiers) and the map (modifiers, key). Two modifier bits at once
    // give the editor's "Unknown" and the map's "Not Set", and key 112 with Shift is written
    // differently by each.
    const Case cases[] = {
        {65, 1, "Control + A", "Control + A"}, {114, 16, "Function 3", "Function 3"},
        {112, 2, "Shift 1", "Shift + p"},      {65, 3, "Unknown + A", "Not Set + A"},
        {0, 0, "Not Set", "Not Set"},          {123, 1, "Control + {", "Control + {"},
        {49, 2, "Shift + 1", "Shift + 1"},     {0xE9, 4, "Alt + \xC3\xA9", "Alt + \xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CScriptEditorDlg::HotKeyText(c.key, c.modifiers).toStdString(), c.editor)
            << c.key << "/" << c.modifiers;
        EXPECT_EQ(CKeyboardMapDlg::HotKeyText(c.modifiers, c.key).toStdString(), c.map)
            << c.key << "/" << c.modifiers;
    }
}

TEST_F(ScriptEditorTest, NewScriptRoundTripThroughTheStore)
{
    auto* editor = OpenScriptEditor(&mainWindow, store.get());
    // The fake host keeps every SetHotKeyTarget call, and the last one names the current target.
    ASSERT_EQ(host.m_lstHotKeyTargets.back().target, editor) << "the editor takes the hot keys";
    EXPECT_EQ(editor->GetSelector()->count(), 0);
    // -1 means no script is selected; after NewScript it becomes 0, an unsaved script.
    EXPECT_EQ(editor->GetCurrentUID(), -1);

    // A hot key before New Script, to show that New Script forgets it.
    editor->GetRecordButton()->setChecked(true);
    // The key is taken while recording and then forgotten by NewScript, as the "Not Set" below
    // shows.
    EXPECT_TRUE(SendHotKey(editor, 66, 4));
    editor->NewScript();
    EXPECT_EQ(editor->GetCurrentUID(), 0);
    EXPECT_EQ(editor->GetNameEdit()->text(), "New Script...");
    EXPECT_EQ(editor->GetHotKeyEdit()->text(), "Not Set");
    EXPECT_EQ(editor->GetHotKeyCode(), 0);
    EXPECT_EQ(editor->GetRepeatBox()->currentText(), "1");

    EXPECT_TRUE(SendHotKey(editor, 65, 1));
    EXPECT_EQ(editor->GetHotKeyEdit()->text(), "Control + A");
    editor->GetRecordButton()->setChecked(false);
    EXPECT_FALSE(SendHotKey(editor, 67, 1)) << "not recording: ignored, the key keeps its meaning";
    EXPECT_EQ(editor->GetHotKeyEdit()->text(), "Control + A");

    editor->GetNameEdit()->setText("Survey");
    editor->GetRepeatBox()->setEditText("3");
    const QStringList modes = CScriptEditorDlg::ModeChoices();
    // One row per mode choice, plus one more that stays the "..." placeholder.
    for (int i = 0; i < modes.size() + 1; ++i)
        editor->InsertCommand(); // the last stays the placeholder "..."
    for (int i = 0; i < modes.size(); ++i)
        SetRow(*editor, i, {modes[i], QString("C%1").arg(i), "2", "2500.5", "10.0", "4", "desc"});
    // This row has no cell items at all, and Apply is expected to skip it.
    editor->GetTable()->setRowCount(editor->GetTable()->rowCount() + 1); // a row with no mode at all

    QSignalSpy combo(editor, &CScriptEditorDlg::updateScriptCombo);
    QSignalSpy status(editor, &CScriptEditorDlg::updateSatusBar);
    // One save gives exactly one combo refresh and one status-bar update that carries the new UID.
    ASSERT_TRUE(editor->Apply());
    EXPECT_EQ(combo.count(), 1);
    ASSERT_EQ(status.count(), 1);
    const long uid = editor->GetCurrentUID();
    EXPECT_GT(uid, 0);
    EXPECT_EQ(status.at(0).at(0).value<long>(), uid);
    ASSERT_EQ(editor->GetSelector()->count(), 1);
    EXPECT_EQ(editor->GetSelector()->itemData(0).toLongLong(), uid);
    EXPECT_EQ(editor->windowTitle(), "Survey");
    // A clean save shows no message.
    EXPECT_TRUE(recorder.Messages().empty());

    // A fresh store from the same folder sees what was written.
    CPallith again(Folder().c_str());
    const CScript* script = again.FindScript(uid);
    ASSERT_NE(script, nullptr);
    const CScriptSnapshot s = script->Snapshot();
    EXPECT_EQ(s.m_sName, "Survey");
    EXPECT_EQ(s.m_nRepeatCount, 3);
    EXPECT_EQ(s.m_nHotKeyModifiers, 1);
    EXPECT_EQ(s.m_nHotKeyCode, 65);
    // The stored mode code of each mode choice, in the order of ModeChoices.
    const int codes[] = {1, 998, 997, 996, 2, 67, 999};
    // The count also ties this test to exactly seven mode choices.
    ASSERT_EQ(s.m_items.size(), 7u) << "the placeholder and the empty row are not saved";
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(s.m_items[i].m_nMode, codes[i]) << i;
        EXPECT_EQ(s.m_items[i].m_sCommand, "C" + std::to_string(i));
        EXPECT_EQ(s.m_items[i].m_nRepeat, 2);
        EXPECT_DOUBLE_EQ(s.m_items[i].m_dTimeout, 2500.5);
        EXPECT_DOUBLE_EQ(s.m_items[i].m_dInterval, 10.0);
        EXPECT_EQ(s.m_items[i].m_nRetries, 4);
    }
    // The reloaded store finds the saved key as well.
    EXPECT_EQ(again.GetScriptUIDFromHotKey(1, 65), uid);

    // Closing hands the hot keys back to the main window.
    editor->close();
    // Runs the pending deferred deletions, so the closed editor's teardown happens before the
    // check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.m_lstHotKeyTargets.back().target, &mainWindow);
}

TEST_F(ScriptEditorTest, EmptyScriptIsSavedAndLoadsCleanly)
{
    const long full = MakeScript("Full", 7, {{"Ascii", 2500.0}, {"Unknown", 1.0}});
    const long empty = MakeScript("Empty", 2);
    CScriptEditorDlg editor(&mainWindow, store.get());
    // Full was made first, so it is selector entry 0 and is loaded on construction.
    ASSERT_EQ(editor.GetCurrentUID(), full) << "entry 0 is current";
    ASSERT_EQ(editor.GetTable()->rowCount(), 2);
    // Time-outs and intervals are shown with one decimal place.
    EXPECT_EQ(editor.GetTable()->item(0, CScriptEditorDlg::COL_TIMEOUT)->text(), "2500.0");
    EXPECT_EQ(editor.GetTable()->item(0, CScriptEditorDlg::COL_INTERVAL)->text(), "0.5");
    EXPECT_EQ(editor.GetTable()->item(1, CScriptEditorDlg::COL_MODE)->text(), "Unknown");
    EXPECT_EQ(editor.GetRepeatBox()->currentText(), "7");

    // A script without items shows its own repeat count.
    editor.SelectScript(editor.GetSelector()->findText("Empty"));
    EXPECT_EQ(editor.GetCurrentUID(), empty);
    EXPECT_EQ(editor.GetTable()->rowCount(), 0);
    EXPECT_EQ(editor.GetRepeatBox()->currentText(), "2");

    // Emptying a script saves it empty.
    editor.SelectScript(editor.GetSelector()->findText("Full"));
    // With every row cleared, Apply must still save the script, now with no items.
    editor.GetTable()->setRowCount(0);
    ASSERT_TRUE(editor.Apply());
    CPallith again(Folder().c_str());
    ASSERT_NE(again.FindScript(full), nullptr);
    EXPECT_EQ(again.FindScript(full)->GetCount(), 0);
}

TEST_F(ScriptEditorTest, DuplicateNameRules)
{
    const long alpha = MakeScript("Alpha", 1, {{"Raw", 10.0}});
    const long beta = MakeScript("Beta", 1);
    CScriptEditorDlg editor(&mainWindow, store.get());

    // A new script under an existing name (any case): refused, nothing written, rows kept.
    editor.NewScript();
    editor.InsertCommand();
    // The clash check ignores case.
    editor.GetNameEdit()->setText("aLPHA");
    QSignalSpy combo(&editor, &CScriptEditorDlg::updateScriptCombo);
    EXPECT_FALSE(editor.Apply());
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0],
              "Script Name already exists, to avoid confusion please rename script....");
    // The refused Apply still refreshes the combo once, while the store keeps its two scripts and
    // the table keeps its row.
    EXPECT_EQ(combo.count(), 1);
    EXPECT_EQ(store->GetCount(), 2);
    EXPECT_EQ(editor.GetTable()->rowCount(), 1);
    EXPECT_EQ(editor.GetSelector()->count(), 2);

    // An existing script under its own name: updated in place.
    editor.SelectScript(editor.GetSelector()->findText("Alpha"));
    ASSERT_EQ(editor.GetCurrentUID(), alpha);
    // The repeat box's edit text is what Apply saves.
    editor.GetRepeatBox()->setEditText("5");
    EXPECT_TRUE(editor.Apply());
    EXPECT_EQ(editor.GetCurrentUID(), alpha);
    EXPECT_EQ(store->FindScript(alpha)->GetRepeatCount(), 5);

    // Renamed onto another script's name: refused.
    editor.GetNameEdit()->setText("beta");
    // The second refusal adds exactly one message and changes neither script.
    EXPECT_FALSE(editor.Apply());
    EXPECT_EQ(recorder.Messages().size(), 2u);
    EXPECT_EQ(store->FindScript(alpha)->GetScriptName(), "Alpha");
    EXPECT_EQ(store->FindScript(beta)->GetScriptName(), "Beta");

    // Renamed to an unused name: a new script, the old one left as it was.
    editor.GetNameEdit()->setText("Gamma");
    // A name no script has makes Apply save a new script under a new UID, selected among three
    // entries.
    EXPECT_TRUE(editor.Apply());
    EXPECT_NE(editor.GetCurrentUID(), alpha);
    EXPECT_EQ(store->FindScript(editor.GetCurrentUID())->GetScriptName(), "Gamma");
    EXPECT_EQ(store->FindScript(alpha)->GetScriptName(), "Alpha");
    EXPECT_EQ(store->FindScript(alpha)->GetCount(), 1);
    EXPECT_EQ(editor.GetSelector()->count(), 3);
    EXPECT_EQ(editor.GetSelector()->currentText(), "Gamma");
}

// A script saved with a hot key takes it from any other script, so the key runs the script just
// saved: a rename (a new script) as much as a key recorded onto another script's key.
TEST_F(ScriptEditorTest, SavedHotKeyIsTakenFromOtherScripts)
{
    const long alpha = MakeScript("Alpha", 1, {{"Raw", 10.0}});
    // Set in memory and then saved, so Alpha owns the key on disk too.
    store->FindScript(alpha)->SetHotKey(1, 65);
    ASSERT_EQ(store->SaveScript(alpha), 0);
    const long beta = MakeScript("Beta", 1);
    CScriptEditorDlg editor(&mainWindow, store.get());

    editor.SelectScript(editor.GetSelector()->findText("Alpha"));
    editor.GetNameEdit()->setText("Gamma");
    // The rename makes a new script, Gamma, which keeps the hot key and takes it from Alpha.
    ASSERT_TRUE(editor.Apply());
    const long gamma = editor.GetCurrentUID();
    ASSERT_NE(gamma, alpha);
    EXPECT_EQ(ScriptForHotKey(store.get(), 65, 1), gamma);
    // Alpha's key code is cleared in the store, and one message tells the operator.
    EXPECT_EQ(store->FindScript(alpha)->m_nHotKeyCode, 0);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0],
              "The hot key Control + A now runs \"Gamma\"; it was taken from \"Alpha\".");
    // The script that gave it up shows that it has none.
    editor.SelectScript(editor.GetSelector()->findText("Alpha"));
    EXPECT_EQ(editor.GetHotKeyEdit()->text(), "Not Set");
    editor.SelectScript(editor.GetSelector()->findText("Gamma"));
    EXPECT_EQ(editor.GetHotKeyEdit()->text(), "Control + A");

    // Saved without the key, so it stays taken after a restart.
    CPallith reloaded(Folder().c_str());
    EXPECT_EQ(ScriptForHotKey(&reloaded, 65, 1), gamma);

    // Saving a script without a hot key takes nothing.
    recorder.Clear();
    editor.SelectScript(editor.GetSelector()->findText("Beta"));
    ASSERT_EQ(editor.GetCurrentUID(), beta);
    ASSERT_TRUE(editor.Apply());
    EXPECT_EQ(ScriptForHotKey(store.get(), 65, 1), gamma);
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ScriptEditorTest, SaveFailureIsShown)
{
    // A plain file named "file" makes any folder path below it impossible to create.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CPallith broken((dir.path() + "/file/Scripts").toStdString().c_str());
    CScriptEditorDlg editor(&mainWindow, &broken);
    editor.NewScript();
    editor.GetNameEdit()->setText("Lost");
    EXPECT_FALSE(editor.Apply());
    ASSERT_EQ(recorder.Messages().size(), 1u);
    // Only the "could not be saved" part of the message is checked here.
    EXPECT_NE(recorder.Messages()[0].find("could not be saved"), std::string::npos);
}

// A row the store would refuse to read back is not saved, and the operator is told why.
TEST_F(ScriptEditorTest, RowsTheStoreRefusesAreShownWithTheirReason)
{
    // Each row holds a time-out or interval the store refuses, and reason is the text the message
    // must quote; for example, 1e308 is quoted as "1e+308".
    const struct
    {
        const char* timeout;
        const char* interval;
        const char* reason;
    } cases[] = {
        {"inf", "0", "Timeout=inf"},
        {"1e308", "0", "Timeout=1e+308"},
        {"-1", "0", "Timeout=-1"},
        {"100", "inf", "Interval=inf"},
    };
    for (const auto& c : cases)
    {
        recorder.Clear();
        // A new editor for each case, with the recorder cleared, so each refusal gives exactly one
        // message.
        CScriptEditorDlg editor(&mainWindow, store.get());
        editor.NewScript();
        editor.GetNameEdit()->setText(QString("Bad ") + c.timeout + c.interval);
        editor.InsertCommand();
        SetRow(editor, 0, {"Ascii", "X", "1", c.timeout, c.interval, "0", ""});
        EXPECT_FALSE(editor.Apply()) << c.reason;
        ASSERT_EQ(recorder.Messages().size(), 1u) << c.reason;
        EXPECT_NE(recorder.Messages()[0].find("could not be saved"), std::string::npos);
        EXPECT_NE(recorder.Messages()[0].find(c.reason), std::string::npos) << recorder.Messages()[0];
    }
    // None of the refused scripts left a .script file in the folder.
    EXPECT_TRUE(QDir(QString::fromStdString(Folder())).entryList({"*.script"}, QDir::Files).isEmpty());
}

// A save that fails names the file as the file system names it, and the script by its own
// Latin-1 bytes, also where the store's reason quotes the script.
TEST_F(ScriptEditorTest, SaveFailuresShowFileAndScriptNamesAsTheyAre)
{
    // A folder name with a non-ASCII letter checks that the message shows the path as the file
    // system names it.
    const QString folder = dir.path() + QStringLiteral("/F\u00E4hre");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile blocker(folder + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = folder + "/file/Scripts";
    // encodeName gives the local 8-bit form of the path, which is what the store is opened with.
    CPallith broken(QFile::encodeName(unwritable).constData());
    const struct
    {
        const char* what;
        CPallith* store;
        QString name;
        const char* timeout;
        QStringList shown;
    } cases[] = {
        {"a folder that cannot be made",
         &broken,
         "Lost",
         "10",
         {"The script \"Lost\" could not be saved:\n", unwritable}},
        {"a row the store refuses",
         store.get(),
         QStringLiteral("Gr\u00FC\u00DFe"),
         "inf",
         {QStringLiteral("The script \"Gr\u00FC\u00DFe\" could not be saved:\n"),
          QStringLiteral("script \"Gr\u00FC\u00DFe\" not saved: "), "Timeout=inf"}},
    };
    // For each case, every listed piece must appear in the single message.
    for (const auto& c : cases)
    {
        recorder.Clear();
        CScriptEditorDlg editor(&mainWindow, c.store);
        editor.NewScript();
        editor.GetNameEdit()->setText(c.name);
        editor.InsertCommand();
        SetRow(editor, 0, {"Ascii", "X", "1", c.timeout, "0", "0", ""});
        EXPECT_FALSE(editor.Apply()) << c.what;
        ASSERT_EQ(recorder.Messages().size(), 1u) << c.what;
        const QString message = QString::fromStdString(recorder.Messages()[0]);
        for (const QString& part : c.shown)
            EXPECT_TRUE(message.contains(part)) << c.what << ": " << message.toStdString();
    }
}

TEST_F(ScriptEditorTest, HotKeysWhileTheEditorIsTheTarget)
{
    const long bound = MakeScript("Bound", 1);
    // Set only in memory; ScriptForHotKey below still finds it because it asks the live store.
    store->FindScript(bound)->SetHotKey(1, 65);
    auto* editor = OpenScriptEditor(&mainWindow, store.get());
    // Cleared so the next check sees only what pressing Record does.
    host.m_lstHotKeyTargets.clear();
    // Pressing Record makes the editor the target again (a view may have taken it meanwhile).
    editor->GetRecordButton()->setChecked(true);
    ASSERT_EQ(host.m_lstHotKeyTargets.size(), 1u);
    EXPECT_EQ(host.m_lstHotKeyTargets.back().target, editor);
    // The key is recorded and eaten, so nothing else runs a script for it.
    EXPECT_TRUE(SendHotKey(editor, 65, 1));
    EXPECT_EQ(editor->GetHotKeyEdit()->text(), "Control + A");

    // What the main frame runs for a hot key or the script bar: only scripts the store knows.
    EXPECT_EQ(ScriptForHotKey(store.get(), 65, 1), bound);
    EXPECT_EQ(ScriptForHotKey(store.get(), 66, 1), 0);
    // The script bar's -1, an unknown UID and a missing store all give 0.
    EXPECT_EQ(ScriptToRun(store.get(), -1), 0);
    EXPECT_EQ(ScriptToRun(store.get(), bound + 100), 0);
    EXPECT_EQ(ScriptToRun(nullptr, bound), 0);
    // Deleted directly, since no close or deferred deletion is involved here.
    delete editor;
}

// Each column is as wide as its content: every mode name whole (LF and LFCR told apart), the
// largest time-out and the commands not cut, and Description takes only what is left.
TEST_F(ScriptEditorTest, ColumnsFitTheirContent)
{
    long uid = 0;
    CScript* s = store->AddScript(uid);
    s->SetScriptName("Wide");
    s->AddItem("Ascii (LFCR)", "$PSIMSSB,<TIME>,B01,A,,C", 1, 100000.0, 1000.0, 1, "d", true);
    s->AddItem("Ascii (LF)", "X", 1, 10000.0, 0.0, 1, "", true);
    // Entered in the store but not saved; the editor reads it from memory.
    ASSERT_EQ(store->AddScript(uid, s), 0);
    CScriptEditorDlg editor(&mainWindow, store.get());
    // Shown, so the table has its real viewport and column geometry.
    editor.show();
    editor.SelectScript(editor.GetSelector()->findText("Wide"));
    QTableWidget* table = editor.GetTable();
    ASSERT_EQ(table->rowCount(), 2);
    const QFontMetrics metrics(table->font());
    // Every column before Description must show its whole text.
    for (int row = 0; row < table->rowCount(); ++row)
        for (int c = 0; c < CScriptEditorDlg::COL_DESCRIPTION; ++c)
        {
            const QRect cell = table->visualRect(table->model()->index(row, c));
            EXPECT_GE(cell.width(), metrics.horizontalAdvance(table->item(row, c)->text()))
                << "row " << row << " column " << c << " cut: " << table->item(row, c)->text().toStdString();
        }
    // Column 0 must fit the widest mode names, even those not in the table.
    for (const char* mode : {"Ascii (LFCR)", "Ascii (LF)", "ByteStuffed"})
        EXPECT_GE(table->columnWidth(0), metrics.horizontalAdvance(QString::fromLatin1(mode))) << mode;
    QString widths;
    for (int c = 0; c < CScriptEditorDlg::COL_COUNT; ++c)
        widths += QString::number(table->columnWidth(c)) + " ";
    // Together the columns must fit the viewport, and Description must stay under half its width.
    EXPECT_LE(ColumnsWidth(editor), table->viewport()->width()) << widths.toStdString();
    EXPECT_LT(table->columnWidth(CScriptEditorDlg::COL_DESCRIPTION), table->viewport()->width() / 2);
    const QString shots = qEnvironmentVariable("BREVANTO_SHOTS");
    if (!shots.isEmpty())
    {
        EXPECT_TRUE(editor.grab().save(shots + "/script-editor-columns.png"));
    }
}

TEST_F(ScriptEditorTest, TableFollowsTheDialog)
{
    CScriptEditorDlg editor(&mainWindow, store.get());
    editor.show();
    const QSize opening = editor.size();
    // The opening size is also the minimum size.
    EXPECT_EQ(editor.minimumSize(), opening);
    EXPECT_TRUE(editor.isSizeGripEnabled());
    const QRect table = editor.GetTable()->geometry();
    const QRect apply = editor.GetButton(1021)->geometry();
    editor.resize(opening.width() + 120, opening.height() + 60);
    // The table grows by the whole size change, while button 1021 moves by it and keeps its
    // distance to the bottom-right corner.
    EXPECT_EQ(editor.GetTable()->geometry(), table.adjusted(0, 0, 120, 60));
    EXPECT_EQ(editor.GetButton(1021)->geometry(), apply.translated(120, 60));
    EXPECT_EQ(ColumnsWidth(editor), editor.GetTable()->viewport()->width()) << "Description takes the rest";
    // A resize below the minimum is held at the opening size.
    editor.resize(100, 100);
    EXPECT_EQ(editor.size(), opening) << "never below the opening size";
}

TEST_F(ScriptEditorTest, KeyboardMapListsHotKeysAndRefreshes)
{
    const long a = MakeScript("Ping", 1);
    // Shown as "Function 3"; the Plain script has no key and gives "Not Set" in the second row.
    store->FindScript(a)->SetHotKey(16, 114);
    MakeScript("Plain", 1);
    auto* map = OpenKeyboardMap(&mainWindow, store.get());
    EXPECT_EQ(map->windowTitle(), "Keyboard Map");
    EXPECT_EQ(map->parentWidget(), &mainWindow);
    ASSERT_EQ(map->GetList()->rowCount(), 2);
    EXPECT_EQ(map->GetList()->horizontalHeaderItem(0)->text(), "Control Sequence");
    EXPECT_EQ(map->GetList()->horizontalHeaderItem(1)->text(), "Command Script");
    EXPECT_EQ(map->GetList()->item(0, 0)->text(), "Function 3");
    EXPECT_EQ(map->GetList()->item(0, 1)->text(), "Ping");
    EXPECT_EQ(map->GetList()->item(1, 0)->text(), "Not Set");

    // The two columns fill the list, at the opening size and after a resize, without a scroll bar.
    map->show();
    // The changes add up: none, then 80 by 40 larger, then 20 narrower again.
    for (const QSize grow : {QSize(0, 0), QSize(80, 40), QSize(-20, 0)})
    {
        map->resize(map->size() + grow);
        QApplication::processEvents();
        const QTableWidget* list = map->GetList();
        // Column 0 stays at 150 px and column 1 takes the rest of the viewport.
        EXPECT_EQ(list->columnWidth(0), 150);
        EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width()) << grow.width();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << grow.width();
    }

    // A script saved while the map is open shows up at the next refresh.
    MakeScript("Later", 1);
    QSignalSpy spy(map, &QObject::destroyed);
    // The map gets up to 3000 ms to show the new script by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->GetList()->rowCount() == 3; }, 3000));
    EXPECT_EQ(map->GetList()->item(2, 1)->text(), "Later");
    delete map;
}

} // namespace
