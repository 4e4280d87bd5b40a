// The system picture a message box shows, kept apart from the box because the picture
// layer and the input layer of the platform cannot be included together.
#pragma once

#include "platform/base/types.h"
#include "platform/gdiplus/gdiplus.h"

// The large system icon of the style's icon bits (warning, question, error, else
// information); null when there is none. The caller destroys it.
HICON ExtractMessageBoxIcon(UINT style);
void DestroyMessageBoxIcon(HICON icon);
