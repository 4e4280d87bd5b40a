// The drawing layer in one include.
#pragma once

#include "platform/gdi/compositor.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/draw.h"
#include "platform/gdi/layered.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"
#include "platform/gdi/text.h"
#include "platform/gdi/types.h"
#include "platform/gdi/window_link.h"
