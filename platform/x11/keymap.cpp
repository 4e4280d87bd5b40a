/*
 * Maps X key symbols to virtual keys and to characters without keeping any state. Runs of
 * consecutive symbols are converted by arithmetic, and the rest are searched for in a constant
 * table. Zero means no match in both mappings.
 */
#include "platform/x11/keymap.h"

#include <X11/keysym.h>

namespace vesk::x11 {

namespace {

// Several symbols may share one virtual key: both Shift keys give 0x10, so the side is lost and
// the table cannot be read backwards.
struct KeyRow {
    unsigned long keysym;
    int vk;
};

// Symbols whose virtual key is not their own character.
constexpr KeyRow kKeys[] = {
    {XK_BackSpace, 0x08},   {XK_Tab, 0x09},          {XK_ISO_Left_Tab, 0x09}, {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D},    {XK_Shift_L, 0x10},      {XK_Shift_R, 0x10},      {XK_Control_L, 0x11},
    {XK_Control_R, 0x11},   {XK_Alt_L, 0x12},        {XK_Alt_R, 0x12},        {XK_Meta_L, 0x12},
    {XK_Pause, 0x13},       {XK_Caps_Lock, 0x14},    {XK_Escape, 0x1B},       {XK_space, 0x20},
    {XK_Prior, 0x21},       {XK_KP_Prior, 0x21},     {XK_Next, 0x22},         {XK_KP_Next, 0x22},
    {XK_End, 0x23},         {XK_KP_End, 0x23},       {XK_Home, 0x24},         {XK_KP_Home, 0x24},
    {XK_Left, 0x25},        {XK_KP_Left, 0x25},      {XK_Up, 0x26},           {XK_KP_Up, 0x26},
    {XK_Right, 0x27},       {XK_KP_Right, 0x27},     {XK_Down, 0x28},         {XK_KP_Down, 0x28},
    {XK_Print, 0x2C},       {XK_Insert, 0x2D},       {XK_KP_Insert, 0x2D},    {XK_Delete, 0x2E},
    {XK_KP_Delete, 0x2E},   {XK_Super_L, 0x5B},      {XK_Super_R, 0x5C},      {XK_Menu, 0x5D},
    {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B},       {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},  {XK_KP_Divide, 0x6F},    {XK_Num_Lock, 0x90},     {XK_Scroll_Lock, 0x91},
    {XK_semicolon, 0xBA},   {XK_equal, 0xBB},        {XK_comma, 0xBC},        {XK_minus, 0xBD},
    {XK_period, 0xBE},      {XK_slash, 0xBF},        {XK_grave, 0xC0},        {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},   {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
};

}  // namespace

// Symbols are not passed through in general because the numbers clash: the period symbol is 0x2E,
// which as a virtual key is Delete, so the table turns it into 0xBE. By arithmetic, F5 gives 0x70
// + 4 = 0x74 and keypad 7 gives 0x67.
int VirtualKeyOf(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return static_cast<int>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z) return static_cast<int>(keysym);
    if (keysym >= XK_0 && keysym <= XK_9) return static_cast<int>(keysym);
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<int>(0x60 + (keysym - XK_KP_0));
    if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<int>(0x70 + (keysym - XK_F1));
    for (const KeyRow& row : kKeys)
        if (row.keysym == keysym) return row.vk;
    return 0;
}

// Must agree with what TranslateMessage produces: a key wrongly listed here loses its text, and
// one wrongly left out types twice. Keypad digits 0x60 to 0x69 count, but keypad operators such as
// 0x6B do not.
bool TranslatedToChar(int vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || (vk >= 0x60 && vk <= 0x69)) return true;
    switch (vk) {
        case 0x08:
        case 0x09:
        case 0x0D:
        case 0x1B:
        case 0x20:
        case 0xBA:
        case 0xBB:
        case 0xBC:
        case 0xBD:
        case 0xBE:
        case 0xBF:
        case 0xC0:
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
            return true;
        default:
            return false;
    }
}

char32_t CharOfKeysym(unsigned long keysym) {
    // Latin-1 symbols equal their code points, so 0xE9 is returned as it is. The gap from 0x7F to
    // 0x9F holds control codes and yields 0.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return static_cast<char32_t>(keysym);
    // Unicode symbols: 0x01000000 plus the code point.
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return static_cast<char32_t>(keysym - 0x01000000);
    return 0;
}

}  // namespace vesk::x11
