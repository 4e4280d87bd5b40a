/*
 * Turns a system image list icon into a GDI+ bitmap, destroying the intermediate icon handle on
 * the way.
 */
#include "platform/gdiplus/user_images.h"
#include "ui/controls/ui_folder_tree.h"
#include "ui/core/ui_render.h"

GpBitmap* UIFolderIconBitmap(int index, int side) {
    HICON icon = vesk::shell::GetSystemImageListIcon(index, side);
    if (!icon) return nullptr;
    GpBitmap* bitmap = UIRender::IconToBitmap(icon);
    DestroyIcon(icon);
    return bitmap;
}
