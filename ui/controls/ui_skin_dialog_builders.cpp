// The skinned dialog's builders of controls at fixed rectangles and its message-box helper:
// they need the controls, so they live in the controls library.
#include <new>

#include "ui/controls/ui_button.h"
#include "ui/controls/ui_combo.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_folder_tree.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_menu.h"
#include "ui/controls/ui_page_sheet.h"
#include "ui/controls/ui_message_box.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/ui_tag.h"
#include "ui/core/ui_skin_dialog.h"

CUIContainer* CSkinDialog::FindContainerAt(const RECT& rc) {
    // The builders already hold m_lock when they arrive here through PlaceBuilt, so the lock must
    // allow its owning thread to enter again.
    CritSecLock lock(m_lock);
    auto holds = [&rc](CUIGroup* g) {
        const UIRect pos = g->GetPos();
        RECT inter{};
        IntersectRect(&inter, &rc, &pos);
        // The rectangle lies inside the group when the intersection equals it. For 10,10,50,30 a
        // group at 0,0,100,100 qualifies; one at 0,0,40,100 cuts it to 10,10,40,30 and doesn't.
        return EqualRect(&inter, &rc) != FALSE;
    };
    // Visible groups come first, so that of two groups sharing an area, such as alternating pages,
    // the one showing gets the control. Within each pass the earliest created group wins.
    for (CUIGroup* g : m_groups)
        if (g->IsVisible() && holds(g)) return g;
    for (CUIGroup* g : m_groups)
        if (holds(g)) return g;
    return nullptr;
}

// Takes ownership of the control. A null result means that it was null to begin with or has been
// deleted here, so callers can pass the result of a nothrow new directly and have nothing to clean
// up.
CUIControl* CSkinDialog::PlaceBuilt(CUIControl* control, int id, const RECT& rc, const WCHAR* text,
                                    bool rootOnly) {
    if (!control) return nullptr;
    control->SetId(id);
    control->SetPos(rc);
    CStdString name;
    // The name is the id in decimal, so id 1001 is named "1001".
    name.Format(u"%d", id);
    control->SetName(name);
    if (text) control->SetText(text);
    IContainerUI* to = nullptr;
    if (!rootOnly)
        if (CUIContainer* group = FindContainerAt(rc)) to = group;
    // No enclosing group, or a caller that asked for the root only.
    if (!to) to = m_pRoot;
    if (!to || !to->Add(control)) {
        delete control;
        return nullptr;
    }
    return control;
}

// The downcast is sound because PlaceBuilt returns either the very pointer it was given or null.
// The final false lets the control land in a group that encloses its rectangle.
#define VESK_SKIN_DIALOG_BUILDER(Op, Class)                                                         \
    Class* CSkinDialog::Op(int id, int left, int top, int right, int bottom, const WCHAR* text) {   \
        CritSecLock lock(m_lock);                                                                   \
        return static_cast<Class*>(                                                                 \
            PlaceBuilt(new (std::nothrow) Class, id, RECT{left, top, right, bottom}, text, false)); \
    }

VESK_SKIN_DIALOG_BUILDER(CreateButton, CUIButton)
VESK_SKIN_DIALOG_BUILDER(CreateFreeToolTipsButton, CUIButtonFreeToolTips)
VESK_SKIN_DIALOG_BUILDER(CreateLabel, CUILabel)
VESK_SKIN_DIALOG_BUILDER(CreateEdit, CUIEdit)
VESK_SKIN_DIALOG_BUILDER(CreateComboBox, CUIComboBox)
VESK_SKIN_DIALOG_BUILDER(CreateProgressBar, CUIProgressBar)
VESK_SKIN_DIALOG_BUILDER(CreateLabelLine, CUILabelLine)
VESK_SKIN_DIALOG_BUILDER(CreateList, CUIList)
VESK_SKIN_DIALOG_BUILDER(CreateImage, CUIImage)
VESK_SKIN_DIALOG_BUILDER(CreateFolderTree, CUIFolderTree)
VESK_SKIN_DIALOG_BUILDER(CreateTagPage, CUITagPage)

#undef VESK_SKIN_DIALOG_BUILDER

CUIMenuButton* CSkinDialog::CreateMenuButton(int id, int left, int top, int right, int bottom,
                                             const WCHAR* text) {
    CritSecLock lock(m_lock);
    // The final true puts the menu button in the root even when a group encloses it.
    return static_cast<CUIMenuButton*>(
        PlaceBuilt(new (std::nothrow) CUIMenuButton, id, RECT{left, top, right, bottom}, text, true));
}

namespace {
// A sheet joins the root first, then takes its id, place, name and text.
template <class Sheet>
Sheet* AddSheetToRoot(CUIDialogLayout* root, int id, const RECT& rc, const WCHAR* text,
                      bool noInset = false) {
    auto* sheet = new (std::nothrow) Sheet;
    if (!sheet) return nullptr;
    // Until Add succeeds the sheet belongs to this function, so a missing root or a refusal
    // deletes it.
    if (!root || !root->Add(sheet)) {
        delete sheet;
        return nullptr;
    }
    // Done before SetPos, so the sheet is placed with the zero inset already set.
    if (noInset) sheet->SetInsetRect(0, 0, 0, 0);
    sheet->SetId(id);
    sheet->SetPos(rc);
    CStdString name;
    name.Format(u"%d", id);
    sheet->SetName(name);
    if (text) sheet->SetText(text);
    return sheet;
}
}  // namespace

CUIPageSheetV* CSkinDialog::CreatePageSheetV(int id, int left, int top, int right, int bottom,
                                             const WCHAR* text) {
    CritSecLock lock(m_lock);
    return AddSheetToRoot<CUIPageSheetV>(m_pRoot, id, RECT{left, top, right, bottom}, text);
}

CUIPageSheetForSyncDetailedInfo* CSkinDialog::CreateSyncDetailPageSheet(int id, int left, int top, int right,
                                                                        int bottom, const WCHAR* text) {
    CritSecLock lock(m_lock);
    return AddSheetToRoot<CUIPageSheetForSyncDetailedInfo>(m_pRoot, id, RECT{left, top, right, bottom}, text,
                                                           true);
}

CUIGroup* CSkinDialog::CreateGroup(int id, int left, int top, int right, int bottom, const WCHAR* text) {
    CritSecLock lock(m_lock);
    auto* group = static_cast<CUIGroup*>(
        PlaceBuilt(new (std::nothrow) CUIGroup, id, RECT{left, top, right, bottom}, text, true));
    // FindContainerAt searches this list, so a group must be created before the controls meant for
    // it; those built earlier stay where they were put. Only a group that really joined the root
    // is listed.
    if (group) m_groups.push_back(group);
    return group;
}

int CSkinDialog::ShowMessageBox(const WCHAR* text, const WCHAR* caption, UINT style,
                                const WCHAR* firstButton) {
    // The string needs a name of its own: caption may point into it and must stay valid until
    // RunMessageBox returns.
    const WString title = caption ? WString() : GetWindowText();
    if (!caption) caption = title.c_str();
    // Set before the box runs; a null or empty caption leaves the button text alone.
    if (firstButton && *firstButton) SetMessageBoxOkCaption(firstButton);
    return RunMessageBox(m_hWnd, text, caption, style);
}
