// The control classes skin documents may name: one row per class, under its class name and
// its tag. A new class is one row here (and its header above).
#include <new>

#include "ui/controls/ui_animation.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_button_ext.h"
#include "ui/controls/ui_calendar.h"
#include "ui/controls/ui_combo.h"
#include "ui/controls/ui_disk_list.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_file_list.h"
#include "ui/controls/ui_file_path.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_list_element.h"
#include "ui/controls/ui_list_text.h"
#include "ui/controls/ui_menu.h"
#include "ui/controls/ui_page_sheet.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/ui_registry.h"
#include "ui/controls/ui_search.h"
#include "ui/controls/ui_slider.h"
#include "ui/controls/ui_speed_clock.h"
#include "ui/controls/ui_tree.h"
#include "ui/controls/ui_tree_timeline.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_scrollbar.h"

namespace {

// Gives each class a plain function whose address fits ControlCreator. T must be complete here,
// have a default constructor and derive from CUIControl. The conversion to CUIControl* happens in
// the return, so the pointer is adjusted correctly for a class with several bases.
template <class T>
CUIControl* Make() {
    // A failed allocation gives null instead of an exception; an exception thrown by the
    // constructor of T would still pass through.
    return new (std::nothrow) T;
}

// These two name the children column. The registry copies both names of a kHolds row into its
// container table, while a kLeaf row only gets creators.
constexpr bool kLeaf = false;
constexpr bool kHolds = true;

// The tag can't be derived from the class name (CUIImage is "imagectrl", CUIFixedHeightLabel is
// "fixhlabel"), so each row spells out both. Row order doesn't affect lookups, because the
// registry sorts the names, but names must stay unique: a later row would replace the creator of
// an earlier one. The 43 rows, 25 leaves and 18 holders, fill the registry with 86 creator names
// and 36 container names.
const UIControlClassRow kRows[] = {
    {"CUILabel", "label", kLeaf, &Make<CUILabel>},
    {"CUIExpandLabel", "expandlabel", kLeaf, &Make<CUIExpandLabel>},
    {"CUILabelLine", "labelline", kLeaf, &Make<CUILabelLine>},
    {"CUIButton", "button", kLeaf, &Make<CUIButton>},
    {"CUIEdit", "edit", kLeaf, &Make<CUIEdit>},
    {"CUIProgressBar", "progressbar", kLeaf, &Make<CUIProgressBar>},
    {"CUIAnimation", "animation", kLeaf, &Make<CUIAnimation>},
    {"CUIAnimationBar", "animationbar", kLeaf, &Make<CUIAnimationBar>},
    {"CUISliderctrl", "sliderctrl", kLeaf, &Make<CUISliderctrl>},
    {"CUIVScrollBar", "vscrollbar", kLeaf, &Make<CUIVScrollBar>},
    {"CUICalendar", "calendar", kLeaf, &Make<CUICalendar>},
    {"CUIButtonExt", "buttonext", kLeaf, &Make<CUIButtonExt>},
    {"CUIImage", "imagectrl", kLeaf, &Make<CUIImage>},
    {"CUISpeedClock", "speedclock", kLeaf, &Make<CUISpeedClock>},
    {"CUIImageButton", "imagebutton", kLeaf, &Make<CUIImageButton>},
    {"CUIListHeaderItem", "listheaderitem", kLeaf, &Make<CUIListHeaderItem>},
    {"CUIListElement", "listelement", kLeaf, &Make<CUIListElement>},
    {"CUIListTextElement", "listtextelement", kLeaf, &Make<CUIListTextElement>},
    {"CUIImageTextLabel", "imagetext", kLeaf, &Make<CUIImageTextLabel>},
    {"CUIProgressBarEx", "progressbarex", kLeaf, &Make<CUIProgressBarEx>},
    {"CUIAutoFixedLabel", "autofixlabel", kLeaf, &Make<CUIAutoFixedLabel>},
    {"CUIPhotoSet", "photoset", kLeaf, &Make<CUIPhotoSet>},
    {"CUIAutoFixedButton", "autofixbutton", kLeaf, &Make<CUIAutoFixedButton>},
    {"CUIFixedHeightLabel", "fixhlabel", kLeaf, &Make<CUIFixedHeightLabel>},
    {"CUISearchCtrl", "searchctrl", kLeaf, &Make<CUISearchCtrl>},
    {"CUIVerticalLayout", "verticallayout", kHolds, &Make<CUIVerticalLayout>},
    {"CUIHorizontalLayout", "horizontallayout", kHolds, &Make<CUIHorizontalLayout>},
    {"CUITileLayout", "tilelayout", kHolds, &Make<CUITileLayout>},
    {"CUIContainer", "container", kHolds, &Make<CUIContainer>},
    {"CUIDialogLayout", "dialoglayout", kHolds, &Make<CUIDialogLayout>},
    {"CUIGroup", "group", kHolds, &Make<CUIGroup>},
    {"CUIComboBox", "combobox", kHolds, &Make<CUIComboBox>},
    {"CUITree", "tree", kHolds, &Make<CUITree>},
    {"CUIList", "list", kHolds, &Make<CUIList>},
    {"CUIListHeader", "listheader", kHolds, &Make<CUIListHeader>},
    {"CUIMenuButton", "menubutton", kHolds, &Make<CUIMenuButton>},
    {"CUIColorButton", "colorbutton", kHolds, &Make<CUIColorButton>},
    {"CUIPageSheet", "pagesheet", kHolds, &Make<CUIPageSheet>},
    {"CUIPageOption", "pageoption", kHolds, &Make<CUIPageOption>},
    {"CUIFilePathCtrl", "filepathctrl", kHolds, &Make<CUIFilePathCtrl>},
    {"CUIDiskList", "disklist", kHolds, &Make<CUIDiskList>},
    {"CUIFileList", "filelist", kHolds, &Make<CUIFileList>},
    {"CUITreeTimeline", "treetimeline", kHolds, &Make<CUITreeTimeline>},
};

}  // namespace

// The array has static storage, so the pointer stays valid and the caller frees nothing. There is
// no terminating row: a caller that passes null for count gets the rows but can't tell where they
// end.
const UIControlClassRow* UIBuiltinControlClasses(size_t* count) {
    // Computed from the array itself, so an added row is counted without another edit.
    if (count) *count = sizeof(kRows) / sizeof(kRows[0]);
    return kRows;
}
