// The "Terminal Settings" dialog: how a terminal looks (a copy of its terminal record) and the two
// folders of the program, the script folder and the log folder, which it stores itself on OK.
#pragma once

#include "CFontNameCombo.h"
#include "Registry.h"
#include "Settings.h"

#include <QDialog>

#include <functional>

class CColourPicker;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Asks for a folder; an empty text when cancelled.
using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

class CTerminalSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    // Control ids the pickers report with.
    static constexpr int kBackgroundId = 1000;
    static constexpr int kForegroundId = 1001;

    // Edits the record in place on OK; Cancel leaves it and the stored folders alone.
    explicit CTerminalSettingsDlg(CTerminalSettings* settings, QWidget* parent = nullptr,
                                  FontLister fonts = {});

    // The default is the folder dialog in directory mode.
    void SetFolderChooser(FolderChooser chooser) { m_fnFolderChooser = std::move(chooser); }

    CColourPicker* BackgroundPicker() const { return m_pBackground; }
    CColourPicker* ForegroundPicker() const { return m_pForeground; }
    CFontNameCombo* FontCombo() const { return m_pFont; }
    QComboBox* FontSizeCombo() const { return m_pFontSize; }
    QCheckBox* LocalEchoCheck() const { return m_pLocalEcho; }
    QCheckBox* AppendCrLfCheck() const { return m_pAppendCRLF; }
    QLineEdit* HistoryLimitEdit() const { return m_pHistoryLimit; }
    QLineEdit* ScriptFolderEdit() const { return m_pScriptFolder; }
    QLineEdit* LogFolderEdit() const { return m_pLogFolder; }
    QPushButton* ScriptBrowseButton() const { return m_pScriptBrowse; }
    QPushButton* LogBrowseButton() const { return m_pLogBrowse; }

    void accept() override;

private:
    void Browse(QLineEdit* field);

    CTerminalSettings* m_pSettings;
    CRegistryString m_oScriptPath;
    CRegistryString m_oLogFilePath;
    FolderChooser m_fnFolderChooser;
    CColourPicker* m_pBackground;
    CColourPicker* m_pForeground;
    CFontNameCombo* m_pFont;
    QComboBox* m_pFontSize;
    QCheckBox* m_pLocalEcho;
    QCheckBox* m_pAppendCRLF;
    QLineEdit* m_pHistoryLimit;
    QLineEdit* m_pScriptFolder;
    QLineEdit* m_pLogFolder;
    QPushButton* m_pScriptBrowse;
    QPushButton* m_pLogBrowse;
};

// "Automatic" is no colour: a terminal colour left at it becomes that field's colour of a new
// terminal.
COLORREF ResolveTerminalColour(COLORREF colour, COLORREF fieldDefault);

// The view's Terminal command: runs the dialog on the record (through RunDialog); true on OK, with
// the record changed and the folders stored.
bool EditTerminalSettings(CTerminalSettings& settings, QWidget* parent);
