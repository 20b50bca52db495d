#pragma once

// Hands the heap memory freed since the last call back to the system. Buffers larger than the
// allocator's threshold (whole files read, decoded pictures) and what threads of a pool freed in
// their own arenas otherwise stay with the process for good; callers run this a moment after the
// work that freed them. Does nothing where the C library has no such call.
void releaseFreedMemory();
