// Keeps chosen child widgets of a window placed in proportion when the window is resized.
//
// Each control carries four shares (move-x, move-y, size-x, size-y) in units of the scale
// (100 by default): on a resize by (dx, dy) its left edge moves by dx * move-x / scale, its width
// grows by dx * size-x / scale, and so on. The parts of a unit that a division drops are carried
// from one resize to the next, so a control ends where the proportions say however the window
// got to its size. A width or height that would go below zero stays at zero and the shortfall is
// carried too; later growth pays it back before the control grows again.
//
// GUI thread only.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QSizeGrip>
#include <QString>
#include <QWidget>

#include <QMargins>

#include <optional>
#include <vector>

class QTabWidget;
class QWizard;

// One entry of a list handed to CResizer::Add; the list ends at an entry without a name.
struct CResizeInfo
{
    const char* name; // the control's objectName
    int moveX;
    int moveY;
    int sizeX;
    int sizeY;
};

// What the resizer keeps for one control.
struct CRPItemState
{
    QPointer<QWidget> ctrl;
    int remainder[4] = {0, 0, 0, 0}; // left, width, top, height
    int moveX = 0;
    int moveY = 0;
    int sizeX = 0;
    int sizeY = 0;
};

// "WM_GETRESIZECTRL": asks a window for its resizer. Its type is the registered message's number.
class CGetResizeCtrlEvent : public QEvent
{
public:
    CGetResizeCtrlEvent();
    class CResizer* resizer = nullptr;
};

class CResizer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultScale = 100;
    // The window property that names the resizer of a window.
    static constexpr const char* kPropertyName = "___CResizer___Class___";

    CResizer();
    // Disables the resizer and forgets its controls.
    ~CResizer() override;
    CResizer(const CResizer&) = delete;
    CResizer& operator=(const CResizer&) = delete;

    // Attaches to the window. 1 on success; 0 for a null window, a scale below 1 or a second
    // call. The page flag is kept for the callers' sake: a page is resized like any window.
    int Create(QWidget* window, bool enable = true, int scale = kDefaultScale, bool isPage = false);
    // Starts or stops following the window's size. Starting takes the current size as the one
    // that later changes are measured against. Either way the window's rectangle is recorded.
    // 1 when the state changed; 0 when not created or already in that state.
    int SetEnabled(bool enable);
    bool IsEnabled() const { return m_bEnabled; }
    // Shows or hides the size grip; always 0, as callers of the grip expect nothing back.
    int SetGripEnabled(bool enable);
    bool IsGripEnabled() const;
    // The window's frame rectangle recorded when the resizer was created, enabled or disabled.
    // 0 for a null pointer.
    int GetWindowRect(QRect* rect) const;

    // Every share in 0..scale and move + size <= scale on each axis; the control must be a child
    // of the window. False (nothing added) otherwise. A control added twice has two items.
    bool Add(QWidget* ctrl, int moveX, int moveY, int sizeX, int sizeY);
    // The window's child with this objectName.
    bool Add(const QString& name, int moveX, int moveY, int sizeX, int sizeY);
    // Adds entries until one without a name; stops at the first one that fails (the entries
    // before it stay added).
    bool Add(const CResizeInfo* list);
    // Removes the first item of the control (the later ones move up); false when it has none.
    bool Remove(QWidget* ctrl);
    // The same for the window's child with this objectName; false when there is no such child.
    bool Remove(const QString& name);
    int GetCount() const { return static_cast<int>(m_items.size()); }

    void SetMinimumTrackingSize(const QSize& size);
    // The window's current size.
    void SetMinimumTrackingSize();
    QSize GetMinimumTrackingSize() const;
    void SetMaximumTrackingSize(const QSize& size);
    QSize GetMaximumTrackingSize() const;

    QWidget* GetWindow() const { return m_pWindow; }
    int GetScale() const { return m_nScale; }

    // The resizer attached to a window, asked through "WM_GETRESIZECTRL"; null when none.
    static CResizer* GetResizeCtrl(QWidget* window);

    // ---- Property sheets (a QTabWidget and its pages) and wizards (QWizard) ----

    // Shows every page of the sheet other than the current one once, in page order, so that
    // each page has been laid out at its real size before its controls are added; then makes
    // the page that was current current again. 0 when the resizer is enabled already or there
    // is no sheet; otherwise 1 when the sheet has pages.
    int PropertySheetPrepare(QTabWidget* sheet);
    // A wizard's pages exist and are laid out by the wizard: nothing to show. Same results.
    int PropertySheetPrepare(QWizard* wizard);
    // Adds the sheet's buttons, all with the same shares: Apply, OK, Cancel and Help of the
    // window's button box (QDialogButtonBox). 1 only when every one was added.
    int PropertySheetAddButtons(QTabWidget* sheet, int moveX, int moveY, int sizeX, int sizeY);
    // A wizard's buttons: Back, Next, Finish, Cancel and Help (Finish does the work of OK).
    int PropertySheetAddButtons(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY);
    // Adds the tab control and every page with the same shares; 1 only when all were added.
    int PropertySheetAddPages(QTabWidget* sheet, int moveX, int moveY, int sizeX, int sizeY);
    // Adds every page of the wizard with the same shares; 1 only when all were added.
    int PropertySheetAddPages(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY);
    // Adds the wizard's etched line above its buttons; 0 for no wizard or one without that line.
    int WizardAddEtchedBar(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY);
    // Keeps the distances between the wizard's rectangle and its current page's (left, top,
    // right, bottom); 0 for no wizard or no current page.
    int WizardSaveMargins(QWizard* wizard);
    // Places the current page inside the wizard's rectangle less the saved margins; where the
    // wizard shows a page header (the modern style with a page title) the page keeps its
    // top-left corner, below the header, and only the right and bottom margins count. 0 without
    // wizard, saved margins or current page.
    int WizardAdjustPage(QWizard* wizard);

    // The carry rule for one edge or extent: a change d with share s out of scale moves the
    // value v, carrying the parts of a unit in r. A size (width or height) never goes below
    // zero; the shortfall is carried and paid back, whole units at once, by later growth.
    static void ApplyShare(int d, int s, int scale, int& v, int& r, bool isSize);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnResize();
    void PlaceGrip();

    QPointer<QWidget> m_pWindow;
    bool m_bCreated = false;
    bool m_bEnabled = false;
    bool m_bInResize = false; // a resize is skipped while another runs
    int m_nScale = kDefaultScale;
    QSize m_lastSize;
    QRect m_windowRect; // recorded at Create, SetEnabled(true) and SetEnabled(false)
    std::vector<CRPItemState> m_items;
    QPointer<QSizeGrip> m_pGrip; // for windows that are not dialogs
    std::optional<QMargins> m_wizardMargins;
};
