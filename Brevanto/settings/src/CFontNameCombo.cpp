/*
 * Lists scalable font family names in a combo box, with a recent block at the top and a preview
 * tip beside the open list. FillFonts runs once, from a custom lister or the installed fonts, and
 * builds a name-to-entry map whose entries record which names are in the recent block. The names
 * are then sorted by locale below that block, and item data under kRecentRole marks recent rows
 * with 1. While the list is open, each highlighted row is shown in CFontPreviewTip, a separate
 * top-level window that the combo owns. Closing the list queues a call that adds the committed
 * name to the recent block.
 */
#include "CFontNameCombo.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// The preview tip

CFontPreviewTip::CFontPreviewTip() : QWidget(nullptr, Qt::ToolTip | Qt::WindowDoesNotAcceptFocus)
{
    // The tip is shown without being activated, so the open list keeps the focus and its keyboard
    // navigation.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void CFontPreviewTip::ShowFontName(QPoint position, const QString& name)
{
    // Skipping a repeat avoids re-creating the font and resizing the tip when the same row is
    // highlighted again.
    if (name == m_sShown)
        return;
    m_sShown = name;
    m_oFont = QFont(name);
    m_oFont.setPixelSize(18);
    const QFontMetrics metrics(m_oFont);
    // The tip is sized to the name at 18 pixels, with 4 pixels of padding on each side.
    setGeometry(position.x(), position.y(), metrics.horizontalAdvance(name) + 8, metrics.height() + 8);
    show();
    raise();
    update();
}

void CFontPreviewTip::HideTip()
{
    hide();
    m_sShown.clear();
}

void CFontPreviewTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setFont(m_oFont);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_sShown);
}

// ---------------------------------------------------------------------------------------------
// The combo box

std::vector<CFontInfo> InstalledFonts()
{
    std::vector<CFontInfo> fonts;
    // Only Latin-script families are listed. Smoothly scalable families are marked TrueType; other
    // scalable ones are marked Other.
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin))
    {
        if (!QFontDatabase::isScalable(family))
            continue; // bitmap fonts do not scale to the terminal's sizes
        fonts.push_back(
            {family.toStdString(), QFontDatabase::isSmoothlyScalable(family) ? eFontTrueType : eFontOther});
    }
    return fonts;
}

// The tip has no parent, so it is a separate top-level window; the destructor deletes it.
CFontNameCombo::CFontNameCombo(QWidget* parent) : QComboBox(parent), m_pTip(new CFontPreviewTip)
{
    connect(this, &QComboBox::highlighted, this, &CFontNameCombo::ShowPreview);
}

CFontNameCombo::~CFontNameCombo()
{
    delete m_pTip;
}

void CFontNameCombo::FillFonts()
{
    if (m_bFilled)
        return;
    m_bFilled = true;
    const std::vector<CFontInfo> fonts = m_fnLister ? m_fnLister() : InstalledFonts();
    for (const CFontInfo& font : fonts)
        if (!font.m_sName.empty())
            m_oFonts.emplace(font.m_sName, CFontEntry{0, font.m_nKind}); // the first kind found stays

    std::vector<QString> names;
    names.reserve(m_oFonts.size());
    for (const auto& [name, entry] : m_oFonts)
        names.push_back(QString::fromStdString(name));
    const QCollator collator;
    // The map iterates in byte order, so the names are sorted again by locale with QCollator
    // before they are added as non-recent rows.
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (const QString& name : names)
        addItem(name, 0);
}

bool CFontNameCombo::SelectFontName(const QString& name)
{
    for (int i = 0; i < count(); ++i)
    {
        // Returns the first match without regard to case, so a name that is also in the recent
        // block is selected in that block.
        if (itemText(i).compare(name, Qt::CaseInsensitive) == 0)
        {
            setCurrentIndex(i);
            return true;
        }
    }
    setCurrentIndex(-1);
    return false;
}

void CFontNameCombo::AddRecent(const QString& name)
{
    // The map lookup is exact and case-sensitive, so a name that differs only in case from the
    // listed one is ignored here.
    const auto found = m_oFonts.find(name.toStdString());
    if (found == m_oFonts.end())
        return;
    if (found->second.m_bInRecent)
    {
        // Only the block's own entry of exactly this name moves; "Arial" never takes "Arial Black".
        for (int i = 0; i < count() && itemData(i, kRecentRole).toInt() == 1; ++i)
        {
            if (itemText(i).compare(name, Qt::CaseInsensitive) == 0)
            {
                removeItem(i);
                insertItem(0, name, 1);
                setCurrentIndex(0);
                return;
            }
        }
        return;
    }
    found->second.m_bInRecent = 1;
    insertItem(0, name, 1);
    // A new entry goes to the top. When the block grows past kRecentMax, the row at index
    // kRecentMax is the oldest recent row, so its flag is cleared and it is removed. For example,
    // with 6 recent rows a seventh pushes the oldest down to index 6, which is then dropped.
    if (count() > kRecentMax && itemData(kRecentMax, kRecentRole).toInt() == 1)
    {
        const auto oldest = m_oFonts.find(itemText(kRecentMax).toStdString());
        if (oldest != m_oFonts.end())
            oldest->second.m_bInRecent = 0;
        removeItem(kRecentMax);
    }
}

QStringList CFontNameCombo::RecentNames() const
{
    QStringList names;
    // Reads rows from the top until the first row that is not marked recent.
    for (int i = 0; i < count() && itemData(i, kRecentRole).toInt() == 1; ++i)
        names.push_back(itemText(i));
    return names;
}

void CFontNameCombo::showPopup()
{
    QComboBox::showPopup();
    // Previews the current row at once, because highlighted only fires when the highlight moves.
    ShowPreview(currentIndex());
}

void CFontNameCombo::hidePopup()
{
    // Whether the list was open is read before the base class hides it. A hidePopup call on a
    // closed list then only hides the tip and adds no recent entry.
    const bool wasOpen = view()->isVisible();
    QComboBox::hidePopup();
    m_pTip->HideTip();
    if (!wasOpen)
        return;
    // The list commits a clicked entry only after it has closed: take the name once it has.
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            if (currentIndex() >= 0)
                AddRecent(currentText());
        },
        Qt::QueuedConnection);
}

void CFontNameCombo::ShowPreview(int index)
{
    // Does nothing unless the list is visible.
    if (index < 0 || !view()->isVisible())
        return;
    const QRect item = view()->visualRect(model()->index(index, modelColumn(), rootModelIndex()));
    const QRect list = view()->window()->frameGeometry();
    const QPoint below = view()->viewport()->mapToGlobal(QPoint(item.left(), item.bottom() + 1));
    // The tip sits 5 pixels to the right of the popup window's frame, with its top at the bottom
    // of the highlighted row.
    m_pTip->ShowFontName(QPoint(list.right() + 1 + 5, below.y()), itemText(index));
}
