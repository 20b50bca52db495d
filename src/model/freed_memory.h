#pragma once

// Hands the heap memory freed since the last call back to the system. Buffers larger than the
// allocator's threshold (whole files read, decoded pictures) and what threads of a pool freed in
// their own arenas otherwise stay with the process for good; callers run this a moment after the
// work that freed them. Walks every arena. Does nothing where the C library has no such call.
void releaseFreedMemory();

// The threads an import reads its files on at once: one a core, at most eight. More make it
// hardly faster and its peak larger.
int fileReaderCount();

// Bounds the allocator's arenas, before any thread but the caller has allocated (the C library
// takes the bound once, when the second arena is wanted). Without a bound each thread that
// allocates keeps an arena of its own (up to eight a core), mostly empty, for good. The bound is
// one arena for the main thread, one shared by the program's other threads (output, bus, pools),
// and one for an import's walk and for each of its readers: those parse a tag in some six hundred
// allocations a file, and in an arena shared with other threads each of them searches a heap the
// others keep fragmenting. An arena costs nothing until a thread allocates in it; the readers'
// threads end with their import and leave their arenas, trimmed, to the threads that come after.
// Does nothing where the C library has no such setting.
void limitAllocatorArenas();
