/*
 * Tests CTerminalSettingsDlg, which edits a CTerminalSettings record and the script and log
 * folders. Each fixture test swaps the registry for an in-memory one seeded with two folders and
 * zeroes its write count, so only the dialog's writes are counted. The tests also read a fake
 * terminal host's UI update count and a recorder of shown messages. The dialog fills its controls
 * from the record when built, and accept writes them back into the record and the folders, while
 * reject and folder browsing store nothing. The last test uses a real settings file in a temporary
 * folder instead of the in-memory registry.
 */
#include "CColourPicker.h"
#include "CTerminalSettingsDlg.h"
#include "TerminalHost.h"

#include <Logger/CLogger.h>
#include <TestSupport/FakeTerminalHost.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Passed to each dialog in place of the fonts installed on this machine.
std::vector<CFontInfo> TestFonts()
{
    return {{"DejaVu Sans", eFontTrueType}, {"Liberation Mono", eFontTrueType}, {"Liberation Sans", 1}};
}

// Compares the seven fields the dialog edits.
bool SameRecord(const CTerminalSettings& a, const CTerminalSettings& b)
{
    return a.m_crBackground == b.m_crBackground && a.m_crForeground == b.m_crForeground &&
           a.m_sFontName == b.m_sFontName && a.m_nFontSize == b.m_nFontSize &&
           a.m_nHistoryLimit == b.m_nHistoryLimit && a.m_bLocalEcho == b.m_bLocalEcho &&
           a.m_bAppendCRLF == b.m_bAppendCRLF;
}

class TerminalSettingsDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pRegistry = std::make_shared<CMemoryRegistry>();
        SetRegistryBackend(m_pRegistry);
        CRegistryString(REGISTRY_SCRIPT_PATH, "").Set("/home/op/scripts");
        CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set("/home/op/logs");
        // The two seeding writes above are not counted.
        m_pRegistry->m_nWrites = 0;
        m_oRecord.m_sFontName = "Liberation Mono";
    }
    void TearDown() override { SetRegistryBackend(nullptr); }

    std::shared_ptr<CMemoryRegistry> m_pRegistry;
    TestSupport::CFakeTerminalHost m_oHost;
    TestSupport::CMessageRecorder m_oMessages;
    CTerminalSettings m_oRecord;
};

TEST_F(TerminalSettingsDlgTest, OpensOnTheRecordAndOkWithoutChangesWritesBothFolders)
{
    const CTerminalSettings before = m_oRecord;
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    EXPECT_EQ(dialog.windowTitle(), "Terminal Settings");
    // The record's own values: background 0x400000, foreground 0xF0F0F0, size 12, history 10000,
    // local echo on, CR/LF off.
    EXPECT_EQ(dialog.BackgroundPicker()->GetColour(), 0x400000u);
    EXPECT_EQ(dialog.ForegroundPicker()->GetColour(), 0xF0F0F0u);
    EXPECT_EQ(dialog.BackgroundPicker()->ControlId(), 1000);
    EXPECT_EQ(dialog.FontCombo()->currentText(), "Liberation Mono");
    // 72 sizes are offered, starting at 1.
    EXPECT_EQ(dialog.FontSizeCombo()->count(), 72);
    EXPECT_EQ(dialog.FontSizeCombo()->itemText(0), "1");
    EXPECT_EQ(dialog.FontSizeCombo()->currentText(), "12");
    EXPECT_TRUE(dialog.LocalEchoCheck()->isChecked());
    EXPECT_FALSE(dialog.AppendCrLfCheck()->isChecked());
    EXPECT_EQ(dialog.HistoryLimitEdit()->text(), "10000");
    EXPECT_EQ(dialog.ScriptFolderEdit()->text(), "/home/op/scripts");
    EXPECT_EQ(dialog.LogFolderEdit()->text(), "/home/op/logs");

    // The texts the operator sees.
    QStringList groups;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        groups.push_back(group->title());
    // && is how a literal ampersand is written in a Qt group title.
    EXPECT_EQ(groups,
              (QStringList{"Colour && Font", "General", "Script File(s) Location", "Log File(s) Location"}));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels.push_back(label->text());
    EXPECT_EQ(labels, (QStringList{"Background", "Foreground", "Font", "Font Size", "lines history limit."}));
    EXPECT_EQ(dialog.LocalEchoCheck()->text(), "Local Echo");
    EXPECT_EQ(dialog.AppendCrLfCheck()->text(), "Append CR/LF to incoming data");
    EXPECT_EQ(dialog.ScriptBrowseButton()->text(), "...");

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(SameRecord(m_oRecord, before));
    // OK writes both folders even when unchanged and makes the host update its UI once.
    EXPECT_EQ(m_pRegistry->m_nWrites, 2) << "both folders are written on every OK";
    EXPECT_EQ(m_oHost.m_nUpdateUi, 1);
}

TEST_F(TerminalSettingsDlgTest, OkWritesEveryFieldIntoTheRecordAndTheFolders)
{
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    std::vector<QString> titles;
    dialog.SetFolderChooser(
        [&titles](QWidget*, const QString& title, const QString& start)
        {
            titles.push_back(title);
            // The chooser tells the two buttons apart by the start folder each passes.
            return start == "/home/op/scripts" ? QString("/data/scripts") : QString("/data/logs");
        });
    dialog.BackgroundPicker()->SetColour(RGB(0, 0, 0));
    dialog.ForegroundPicker()->SetColour(RGB(0, 255, 0));
    // Lower-case input selects the installed name, and that spelling is what OK stores.
    dialog.FontCombo()->SelectFontName("dejavu sans");
    dialog.FontSizeCombo()->setCurrentText("20");
    dialog.LocalEchoCheck()->setChecked(false);
    dialog.AppendCrLfCheck()->setChecked(true);
    dialog.HistoryLimitEdit()->setText("500");
    QTest::mouseClick(dialog.ScriptBrowseButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.LogBrowseButton(), Qt::LeftButton);
    EXPECT_EQ(titles, (std::vector<QString>{"Choose a folder", "Choose a folder"}));
    EXPECT_EQ(dialog.ScriptFolderEdit()->text(), "/data/scripts");
    EXPECT_EQ(dialog.LogFolderEdit()->text(), "/data/logs");
    EXPECT_EQ(m_pRegistry->m_nWrites, 0) << "browsing stores nothing";

    dialog.accept();
    EXPECT_EQ(m_oRecord.m_crBackground, 0x000000u);
    EXPECT_EQ(m_oRecord.m_crForeground, 0x00FF00u);
    EXPECT_EQ(m_oRecord.m_sFontName, "DejaVu Sans");
    EXPECT_EQ(m_oRecord.m_nFontSize, 20);
    EXPECT_EQ(m_oRecord.m_bLocalEcho, 0);
    EXPECT_EQ(m_oRecord.m_bAppendCRLF, 1);
    EXPECT_EQ(m_oRecord.m_nHistoryLimit, 500);
    EXPECT_EQ(ReadScriptPath(), "/data/scripts");
    EXPECT_EQ(ReadLogFilePath(), "/data/logs");
    EXPECT_EQ(m_pRegistry->m_nWrites, 4) << "Set writes the change, Write once more";
}

TEST_F(TerminalSettingsDlgTest, CancelAfterBrowsingTouchesNothing)
{
    const CTerminalSettings before = m_oRecord;
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    dialog.SetFolderChooser([](QWidget*, const QString&, const QString&) { return QString("/elsewhere"); });
    QTest::mouseClick(dialog.LogBrowseButton(), Qt::LeftButton);
    dialog.BackgroundPicker()->SetColour(0x123456);
    dialog.HistoryLimitEdit()->setText("7");
    // reject discards the edited colour, the history limit and the browsed folder.
    dialog.reject();
    EXPECT_EQ(m_pRegistry->m_nWrites, 0);
    EXPECT_EQ(ReadLogFilePath(), "/home/op/logs");
    EXPECT_TRUE(SameRecord(m_oRecord, before));
    EXPECT_EQ(m_oHost.m_nUpdateUi, 0);

    // A cancelled folder browser keeps the field.
    CTerminalSettingsDlg again(&m_oRecord, nullptr, TestFonts);
    // An empty string from the chooser is a cancelled browse.
    again.SetFolderChooser([](QWidget*, const QString&, const QString&) { return QString(); });
    QTest::mouseClick(again.LogBrowseButton(), Qt::LeftButton);
    EXPECT_EQ(again.LogFolderEdit()->text(), "/home/op/logs");
}

// A font that is not installed here, or a size the list does not offer, survives OK unchanged.
TEST_F(TerminalSettingsDlgTest, MissingFontAndSizeAreKept)
{
    m_oRecord.m_sFontName = "Tahoma";
    m_oRecord.m_nFontSize = 100;
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    EXPECT_EQ(dialog.FontCombo()->currentIndex(), -1);
    // A stored name missing from the list shows as placeholder text, with no entry selected.
    EXPECT_EQ(dialog.FontCombo()->placeholderText(), "Tahoma") << "the operator still sees the stored name";
    EXPECT_EQ(dialog.FontSizeCombo()->currentIndex(), -1);
    // With nothing selected, OK keeps the record's font name and size rather than clearing them.
    dialog.accept();
    EXPECT_EQ(m_oRecord.m_sFontName, "Tahoma");
    EXPECT_EQ(m_oRecord.m_nFontSize, 100);

    // A font name stored in other capitals selects the installed one, which OK then stores.
    m_oRecord.m_sFontName = "liberation SANS";
    CTerminalSettingsDlg other(&m_oRecord, nullptr, TestFonts);
    EXPECT_EQ(other.FontCombo()->currentText(), "Liberation Sans");
    other.accept();
    EXPECT_EQ(m_oRecord.m_sFontName, "Liberation Sans");
}

// "Automatic" is never stored as a terminal colour: it becomes that field's colour of a new terminal.
TEST_F(TerminalSettingsDlgTest, AutomaticResolvesToTheFieldsDefault)
{
    m_oRecord.m_crBackground = CLR_DEFAULT; // as an older document may hold it
    m_oRecord.m_crForeground = 0x0000FF;
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    EXPECT_EQ(dialog.BackgroundPicker()->GetColour(), CLR_DEFAULT);

    // The operator picks "Automatic" for the foreground through the palette.
    QTest::mouseClick(dialog.ForegroundPicker(), Qt::LeftButton);
    CColourDropDown* dropDown = dialog.ForegroundPicker()->DropDown();
    ASSERT_NE(dropDown, nullptr);
    // Up from no cell reaches Automatic, which Return then chooses.
    QTest::keyClick(dropDown, Qt::Key_Up);
    QTest::keyClick(dropDown, Qt::Key_Return);
    EXPECT_EQ(dialog.ForegroundPicker()->GetColour(), CLR_DEFAULT);

    dialog.accept();
    // On OK, CLR_DEFAULT in either picker is stored as that field's default, 0x400000 or 0xF0F0F0.
    EXPECT_EQ(m_oRecord.m_crBackground, 0x400000u);
    EXPECT_EQ(m_oRecord.m_crForeground, 0xF0F0F0u);

    // ResolveTerminalColour returns the colour itself unless it is CLR_DEFAULT, in which case it
    // returns the fallback.
    EXPECT_EQ(ResolveTerminalColour(0x00010203, 0x400000), 0x00010203u);
    EXPECT_EQ(ResolveTerminalColour(CLR_DEFAULT, 0x400000), 0x400000u);
}

TEST_F(TerminalSettingsDlgTest, HistoryLimitMustBeAWholeNumber)
{
    const CTerminalSettings before = m_oRecord;
    CTerminalSettingsDlg dialog(&m_oRecord, nullptr, TestFonts);
    // Empty text, a lone sign and a number beyond int each fail. The dialog stays rejected, and
    // the same message is shown once per try.
    for (const char* text : {"", "-", "99999999999"})
    {
        dialog.HistoryLimitEdit()->setText(text);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << text;
    }
    EXPECT_EQ(m_oMessages.Messages(), std::vector<std::string>(3, "Please enter an integer."));
    EXPECT_EQ(m_pRegistry->m_nWrites, 0);
    EXPECT_TRUE(SameRecord(m_oRecord, before));

    // Surrounding spaces are ignored, and a negative number is accepted.
    dialog.HistoryLimitEdit()->setText(" -5 ");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(m_oRecord.m_nHistoryLimit, -5);
}

TEST_F(TerminalSettingsDlgTest, EntryPointRunsTheDialogThroughTheRunner)
{
    // The runner stands in for running the dialog: it edits and accepts, so EditTerminalSettings
    // returns true and the record holds 250.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& settings = dynamic_cast<CTerminalSettingsDlg&>(dialog);
            settings.HistoryLimitEdit()->setText("250");
            settings.accept();
            return dialog.result();
        });
    EXPECT_TRUE(EditTerminalSettings(m_oRecord, nullptr));
    EXPECT_EQ(m_oRecord.m_nHistoryLimit, 250);

    SetDialogRunner(
        [](QDialog& dialog)
        {
            dialog.reject();
            return dialog.result();
        });
    EXPECT_FALSE(EditTerminalSettings(m_oRecord, nullptr));
    // Clears the runner for the tests that follow.
    SetDialogRunner({});
}

// The folders go to the program's settings file, are seen by the next reader, and a log file that
// is already open stays where it is.
TEST(TerminalSettingsDlgQSettings, FoldersRoundTripThroughTheSettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points the native user settings at the temporary folder and drops the in-memory backend, so
    // the folders go through QSettings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    SetRegistryBackend(nullptr);
    const QString oldLogs = dir.filePath("old logs");
    // A non-ASCII character checks that the path survives the round trip.
    const QString newLogs = dir.filePath("new logs ä");
    CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(oldLogs.toStdString());

    CLogger openLog;
    // This logger takes its file path from the old folder before the dialog runs.
    ASSERT_TRUE(openLog.ConfigureFilePath(ReadLogFilePath(), "Terminal output on COM1 "));

    CTerminalSettings record;
    {
        // The dialog lives in its own block, so it is destroyed before the settings are read back.
        CTerminalSettingsDlg dialog(&record, nullptr, TestFonts);
        EXPECT_EQ(dialog.LogFolderEdit()->text(), oldLogs);
        dialog.LogFolderEdit()->setText(newLogs);
        dialog.ScriptFolderEdit()->setText(dir.filePath("scripts"));
        dialog.accept();
    }

    // Reads the same settings file through the organisation and application names the program
    // uses.
    QSettings settings("Thalvex International Ltd", "Brevanto");
    EXPECT_EQ(settings.value("Folders/LogFilePath").toString(), newLogs);
    EXPECT_EQ(settings.value("Folders/ScriptPath").toString(), dir.filePath("scripts"));
    EXPECT_EQ(ReadLogFilePath(), newLogs.toStdString());

    CTerminalSettingsDlg reopened(&record, nullptr, TestFonts);
    EXPECT_EQ(reopened.LogFolderEdit()->text(), newLogs);
    EXPECT_EQ(reopened.ScriptFolderEdit()->text(), dir.filePath("scripts"));

    // The open log keeps its old folder, while a logger configured now uses the new one.
    EXPECT_TRUE(QString::fromStdString(openLog.GetFilePath()).startsWith(oldLogs + "/"));
    CLogger nextLog;
    ASSERT_TRUE(nextLog.ConfigureFilePath(ReadLogFilePath(), "Script "));
    EXPECT_TRUE(QString::fromStdString(nextLog.GetFilePath()).startsWith(newLogs + "/"));
    openLog.CloseLogFile();
    nextLog.CloseLogFile();

    // A picture of the dialog for a person to look at, when asked for.
    const QByteArray folder = qgetenv("BREVANTO_SCREENSHOT_DIR");
    if (!folder.isEmpty())
    {
        reopened.show();
        const QImage image = reopened.grab().toImage();
        EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(folder)).filePath("terminal-settings.png")));
    }
    // Resets the backend once more after the test.
    SetRegistryBackend(nullptr);
}

} // namespace
