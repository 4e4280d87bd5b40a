// Who hosts the modules of this process: the host program's image path as the modules
// see it, and the path of the system's file manager, against which a module tells
// whether it runs inside the file manager.
//
// The system's file manager is "explorer.exe" in the system's Windows folder
// ($VESK_WINDOWS_DIR, else "/usr/lib/vesk/windows"). A host that stands in for it reports
// that path as its image ($VESK_HOST_IMAGE_PATH); any other program reports its own. Both
// live in the environment, so that every copy of this layer in the process agrees.
#pragma once

#include "platform/base/types.h"

WString SystemWindowsFolder();
WString SystemFileManagerPath();
// $VESK_HOST_IMAGE_PATH when set, else the program's own full path.
WString HostImagePath();
// Makes this process report `path` as its image (empty: its own again).
void SetHostImagePath(const WString& path);
