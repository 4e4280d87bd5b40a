// The file list: the list with a header (CUIList) under a class name of its own, for skins
// that create it by the tag "filelist". Everything else is the list's.
#pragma once

#include "ui/controls/ui_list.h"

class CUIFileList : public CUIList {
public:
    ~CUIFileList() override = default;
    const WCHAR* GetClassName() const override { return u"UIFileList"; }
};
