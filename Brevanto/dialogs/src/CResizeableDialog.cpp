/*
 * Sets up the resizable dialog base: it records the button-face colour at construction and
 * attaches the resizer when the resize flag is set.
 */
#include "CResizeableDialog.h"

#include <QPalette>

CResizeableDialog::CResizeableDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_oBackground(palette().color(QPalette::Button))
{
}

bool CResizeableDialog::OnInitDialog()
{
    if (m_bResize && m_oResizer.Create(this, true, CResizer::kDefaultScale))
        m_oResizer.SetGripEnabled(true);
    return true;
}
