/*
 * Hands free heap memory back through glibc's malloc_trim, keeping no padding.
 */
#include "foundation/util/heap.h"

#include <malloc.h>

void ReleaseFreeHeap() {
    malloc_trim(0);
}
