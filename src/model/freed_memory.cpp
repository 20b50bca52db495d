#include "model/freed_memory.h"

#include <QThread>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int maxFileReaders = 8;

} // namespace

void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int fileReaderCount()
{
    return std::clamp(QThread::idealThreadCount(), 1, maxFileReaders);
}

void limitAllocatorArenas()
{
#ifdef __GLIBC__
    // The main thread's, the other threads', the walk's and the readers'.
    mallopt(M_ARENA_MAX, 3 + fileReaderCount());
#endif
}
