/*
 * A tabbed dialog with OK, Cancel and Apply buttons. Both constructors run Build, callers add
 * pages through AddPage, and showEvent makes the chosen page current on the first show made by the
 * program. OK and Cancel close it through accept and reject; nothing here is connected to Apply.
 */
#include "CGlobalTimingSheet.h"

#include <QDialogButtonBox>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

// Only the caption identifier is kept; the window title stays unset.
CGlobalTimingSheet::CGlobalTimingSheet(unsigned captionId, QWidget* parent, int selectPage)
    : QDialog(parent), m_nCaptionId(captionId), m_nSelectPage(selectPage)
{
    Build();
}

// Leaves m_nCaptionId at its default of 0.
CGlobalTimingSheet::CGlobalTimingSheet(const QString& caption, QWidget* parent, int selectPage)
    : QDialog(parent), m_nSelectPage(selectPage)
{
    setWindowTitle(caption);
    Build();
}

void CGlobalTimingSheet::Build()
{
    m_pTabs = new QTabWidget(this);
    m_pButtons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs, 1);
    layout->addWidget(m_pButtons);
}

int CGlobalTimingSheet::AddPage(QWidget* page, const QString& title)
{
    return m_pTabs->addTab(page, title);
}

void CGlobalTimingSheet::showEvent(QShowEvent* event)
{
    // The page to start with counts for the first opening only.
    if (!event->spontaneous() && !m_bShown && m_nSelectPage >= 0 && m_nSelectPage < m_pTabs->count())
        m_pTabs->setCurrentIndex(m_nSelectPage);
    // Spontaneous show events come from the window system, such as restoring a minimised window.
    // Only a show made by the program counts as the first opening.
    if (!event->spontaneous())
        m_bShown = true;
    QDialog::showEvent(event);
}
