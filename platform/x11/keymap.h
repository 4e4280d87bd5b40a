// X key symbols to the layer's virtual keys and characters. Kept apart from the back-end so
// the mapping is a table anyone can read and test.
#pragma once

#include <cstdint>

namespace vesk::x11 {

// The virtual key of a key whose unshifted symbol is `keysym` (what X reports at index 0
// for the key); 0 for a key the layer has no virtual key for.
int VirtualKeyOf(unsigned long keysym);
// Whether TranslateMessage makes the key's WM_CHAR itself (letters, digits, the US
// punctuation keys, space, Return, Tab, Backspace, Escape): the text X looked up for such a
// key is not sent again, so every character arrives once.
bool TranslatedToChar(int vk);
// The character a symbol stands for (Latin-1 and the Unicode symbols), 0 for none: the text
// of a key when no input method is open.
char32_t CharOfKeysym(unsigned long keysym);

}  // namespace vesk::x11
