// The main frame's status bar: paints every pane itself from a per-pane description (colours,
// texts or a bitmap for the enabled and disabled states, a font, a progress bar, and scrolling or
// tiled content moved by a 100 ms timer), draws its own size grip and reports mouse events on its
// panes to the owner.
#pragma once

#include <Platform/Colour.h>

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QStatusBar>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QProgressBar;
class QTimer;

// Pane styles of the bar (the framework's values).
inline constexpr uint32_t SBPS_NORMAL = 0x0000;
inline constexpr uint32_t SBPS_NOBORDERS = 0x0100;
inline constexpr uint32_t SBPS_POPOUT = 0x0200;
inline constexpr uint32_t SBPS_DISABLED = 0x04000000;
inline constexpr uint32_t SBPS_STRETCH = 0x08000000;

// Style flags of a pane description.
inline constexpr uint32_t PANE_FORMAT_MASK =
    0x000FFFFF; // text format; for bitmaps 1 centre, 2 right, 4 v-centre, 8 bottom
inline constexpr uint32_t PANE_TEXT = 0x00100000;
inline constexpr uint32_t PANE_TEXT2 = 0x00200000;
inline constexpr uint32_t PANE_BITMAP = 0x00400000;
inline constexpr uint32_t PANE_PROGRESS = 0x00800000;
inline constexpr uint32_t PANE_KIND_MASK = 0x00F00000;
inline constexpr uint32_t PANE_HSCROLL = 0x01000000;
inline constexpr uint32_t PANE_VSCROLL = 0x02000000;
inline constexpr uint32_t PANE_ANIMATED_MASK = 0x0F000000;
inline constexpr uint32_t PANE_TILE = 0x10000000;
inline constexpr uint32_t PANE_STRETCH = 0x20000000;
inline constexpr uint32_t PANE_SMOOTH = 0x40000000;

inline constexpr const char* kStatusBarCreateFailed = "Unable to create Statusbar.";
// The idle text of pane 0 when the frame shows no message.
inline constexpr const char* kStatusIdleText = "Ready";

enum class EPaneKind
{
    Text,
    Bitmap,
    Progress,
    None,
};

// Pure parts of the painting, kept apart so that they can be checked without a window.
namespace PaneLogic
{
EPaneKind KindOf(uint32_t style);
bool IsAnimated(uint32_t style);
// offset + 1; past the limit it becomes the restart value.
int AdvanceOffset(int offset, int limit, int restart);
// Where tiled content of the given size is drawn in the rectangle: along the scrolling
// direction(s) from the rectangle's edges, on a grid when both or neither scroll (neither: once
// for text, a grid for bitmaps). An empty size draws nothing (no endless loop).
std::vector<QPoint> TilePositions(const QRect& rect, int stepX, int stepY, bool horizontal, bool vertical,
                                  bool gridWhenStill);
// The Qt alignment of the text format bits (left, centre, right; top, v-centre, bottom).
int AlignmentOf(uint32_t format);
} // namespace PaneLogic

class CStatusPaneInfo
{
public:
    // Defaults from the application palette and font; `bar` parents a progress bar made later.
    explicit CStatusPaneInfo(QWidget* bar = nullptr);
    // A copy never takes the child over: the target's own child is deleted and left null.
    CStatusPaneInfo(const CStatusPaneInfo& other);
    CStatusPaneInfo& operator=(const CStatusPaneInfo& other);
    virtual ~CStatusPaneInfo();

    // -1 gives the default: the halved menu colour for disabled text, the menu colour for backgrounds.
    void SetTextColour(COLORREF enabled, COLORREF disabled = static_cast<COLORREF>(-1));
    void SetBkColour(COLORREF enabled, COLORREF disabled = static_cast<COLORREF>(-1));
    void SetText(const std::string& enabled, const std::string& disabled);
    // Resource or file names of the two bitmaps.
    void SetBitmap(const std::string& enabled, const std::string& disabled);
    void SetNumber(int enabled, int disabled);
    void SetFont(int tenthsOfPoint, const std::string& face);
    // With PANE_PROGRESS a progress bar is made when there is none; without it the child goes.
    void SetStyle(uint32_t flags);

    // Index 0 disabled, 1 enabled.
    COLORREF m_crText[2];
    COLORREF m_crBack[2];
    std::string m_sText[2];
    QFont m_font;
    uint32_t m_nStyle = PANE_TEXT;
    int m_nHScroll = 0;
    int m_nVScroll = 0;

    QProgressBar* GetChild() const { return m_pChild.get(); }

private:
    friend class CPaneStatusBar;
    QPointer<QWidget> m_pBar;
    std::unique_ptr<QProgressBar> m_pChild;
};

class CPaneStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr int kScrollTimerId = 20000;
    static constexpr int kScrollPeriodMs = 100;

    explicit CPaneStatusBar(QWidget* parent = nullptr);
    ~CPaneStatusBar() override;

    // Stores the owner, sets the indicators and pane 0's style. False (after the message
    // "Unable to create Statusbar.") when no indicator is given.
    bool Create(QWidget* owner, const std::vector<uint32_t>& ids, uint32_t style0 = SBPS_STRETCH);
    // Resets every description to the defaults (deleting child controls).
    bool SetIndicators(const std::vector<uint32_t>& ids);
    int GetCount() const { return static_cast<int>(m_panes.size()); }

    uint32_t SetPaneStyle(int index, uint32_t style);
    int SetPaneWidth(int index, int width);
    uint32_t GetPaneStyle(int index) const;
    int GetPaneWidth(int index) const;
    uint32_t GetPaneID(int index) const;
    // The pane's own text (pane 0: the frame's message, or the idle text).
    QString GetPaneText(int index) const;
    void SetPaneText(int index, const QString& text);

    CStatusPaneInfo* GetPaneInfoRecord(int index);
    // The first save of a pane wins; restore puts it back and forgets it.
    void SavePane(int index);
    void RestorePane(int index);
    bool HasSavedPane(int index) const { return m_saved.count(index) != 0; }

    // The pane under a point of the bar, or -1.
    int HitTest(const QPoint& point) const;
    QRect GetItemRect(int index) const;
    bool IsScrollTimerRunning() const;

signals:
    // Every mouse event on the bar, with the pane under it (-1 for none), for the owner.
    void paneMouseEvent(int pane, QMouseEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct CPane
    {
        uint32_t id = 0;
        uint32_t style = SBPS_NORMAL;
        int width = 100;
        QString text;
        std::unique_ptr<CStatusPaneInfo> info;
    };

    void PaintPane(QPainter& painter, int index, const QRect& item);
    void PaintText(QPainter& painter, CStatusPaneInfo& info, const QRect& rect, bool enabled,
                   const QString& own);
    void PaintBitmap(QPainter& painter, CStatusPaneInfo& info, const QRect& rect, bool enabled);
    void PaintGrip(QPainter& painter);
    void Forward(QMouseEvent* event);

    std::vector<CPane> m_panes;
    std::map<int, std::unique_ptr<CStatusPaneInfo>> m_saved;
    QTimer* m_pTimer = nullptr;
    QPointer<QWidget> m_pOwner;
};
