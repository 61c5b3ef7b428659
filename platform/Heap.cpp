/*
 * Raises the trim threshold of glibc's malloc through mallopt.
 */
#include "Heap.h"

#include <malloc.h>

namespace vantor {

void KeepFreedHeapForReuse() {
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace vantor
