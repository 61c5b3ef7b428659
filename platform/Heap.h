// How the process's heap gives memory back to the system.
#pragma once

namespace vantor {

// Keeps freed heap memory for reuse instead of returning it to the system
// as soon as the top of the heap is free.  A batch run frees and takes
// again the same few hundred kilobytes around every document (the database
// engine's per-transaction buffers among them); returned each time, the
// pages are faulted in anew for the next document.  Up to 64 MB stay with
// the process; the peak is not raised.  For programs that run jobs.
void KeepFreedHeapForReuse();

} // namespace vantor
