// The editable list with nothing of its own. Its one purpose elsewhere was to stop the list's
// background flickering while rows fill the page; Qt paints a widget through its backing store,
// which never shows a half-erased list, so here it is the editable list as it is. Nothing in
// the terminal makes one.
#pragma once

#include "CEditableListCtrl.h"

class CPlainListCtrl : public CEditableListCtrl
{
    Q_OBJECT

public:
    using CEditableListCtrl::CEditableListCtrl;
};
