// The base of the terminal's resizable dialogs: a dialog with a resizer and, when the resize
// flag is set, a size grip. Derived dialogs set the flags in their constructors, build their
// controls at the opening size, call OnInitDialog and then register their controls with
// m_oResizer.Add.
#pragma once

#include <VantrelUi/CResizer.h>

#include <QColor>
#include <QDialog>

// The flags of a modeless window of its own that belongs to the main window (timing window, script
// editor, keyboard map): the dialog type makes the desktop keep it above its owner, since only for
// that type does the X11 platform name the owner to the window manager (WM_TRANSIENT_FOR); a plain
// Qt::Window is an unrelated top-level window that drops behind the owner at its first click.
// Minimise, maximise and close stay on its title bar.
inline constexpr Qt::WindowFlags kOwnedWindowFlags =
    Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

class CResizeableDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CResizeableDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Attaches the resizer (scale 100) and shows the grip when the resize flag is set.
    virtual bool OnInitDialog();

    bool IsResizable() const { return m_bResize; }
    CResizer& GetResizer() { return m_oResizer; }

protected:
    QColor m_oBackground; // the button-face colour at construction
    // Resizable with a grip. The flicker-free flag is kept as configuration only: Qt paints
    // through a back buffer anyway.
    bool m_bResize = false;
    bool m_bFlickerFree = false;
    CResizer m_oResizer;
};
