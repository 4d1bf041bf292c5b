// A combo box of installed font family names, sorted by the locale, with the last 6 names chosen
// repeated at the top, and a small tip beside the open list that shows the highlighted name in its
// own font. A plain QComboBox rather than a font combo: that one replaces a missing family with
// another, and a stored name must never change because a font is missing.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The preview beside the open list.
class CFontPreviewTip : public QWidget
{
    Q_OBJECT

public:
    CFontPreviewTip();

    // Shows the name in its own font with its top-left corner at the screen point; the same name
    // as last time changes nothing.
    void ShowFontName(QPoint position, const QString& name);
    // Hides the tip and forgets the name, so the next list shows it again.
    void HideTip();
    const QString& ShownName() const { return m_sShown; }
    const QFont& PreviewFont() const { return m_oFont; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_oFont;
    QString m_sShown;
};

enum EFontKind
{
    eFontOther = 0,    // a scalable screen font
    eFontTrueType = 1, // a smoothly scalable screen font
    eFontPrinter = 2,  // a printer-only font; no printer list exists here, kept for the kinds' meaning
};

struct CFontInfo
{
    std::string m_sName;
    int m_nKind = eFontOther;
};

struct CFontEntry
{
    int m_bInRecent = 0;
    int m_nKind = eFontOther;
};

// The fonts to offer, in the order they are found; the first kind found for a name stays.
using FontLister = std::function<std::vector<CFontInfo>()>;

// The installed families of Latin script that scale (bitmap-only families are left out).
std::vector<CFontInfo> InstalledFonts();

class CFontNameCombo : public QComboBox
{
    Q_OBJECT

public:
    static constexpr int kRecentMax = 6;
    // Item data under Qt::UserRole: 1 for the recent block, 0 for the sorted list.
    static constexpr int kRecentRole = Qt::UserRole;

    explicit CFontNameCombo(QWidget* parent = nullptr);
    ~CFontNameCombo() override;

    // Before FillFonts; the default lists the installed fonts.
    void SetFontLister(FontLister lister) { m_fnLister = std::move(lister); }
    // Lists the fonts, sorted; a second call changes nothing.
    void FillFonts();
    // Selects the entry of that name, compared without case; false (and no selection) when the
    // font is not listed.
    bool SelectFontName(const QString& name);
    // The list closed on a name: it goes to the top of the recent block.
    void AddRecent(const QString& name);

    const std::map<std::string, CFontEntry>& FontMap() const { return m_oFonts; }
    // The names of the recent block, top first.
    QStringList RecentNames() const;
    CFontPreviewTip* PreviewTip() const { return m_pTip; }

    void showPopup() override;
    void hidePopup() override;

private:
    void ShowPreview(int index);

    CFontPreviewTip* m_pTip = nullptr;
    FontLister m_fnLister;
    std::map<std::string, CFontEntry> m_oFonts;
    bool m_bFilled = false;
};
