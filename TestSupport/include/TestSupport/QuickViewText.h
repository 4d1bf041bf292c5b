// The whole text of a line view, taken the way an operator would: Select All, Copy.
#pragma once

#include <Mendrel/CQuickView.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace TestSupport
{

inline QString QuickViewText(CQuickView* view)
{
    QGuiApplication::clipboard()->clear();
    view->OnEditselectall();
    view->OnEditCopy();
    view->OnEditdeselectall();
    return QGuiApplication::clipboard()->text();
}

} // namespace TestSupport
