// The component-model types of the introduction program's XML model live in the platform's
// component layer, which the file-manager modules share.
#pragma once

#include "platform/com/com.h"
