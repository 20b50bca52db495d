#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// A child of a test goes when the test goes, also when the test is killed or aborts before its
// destructors run: the kernel sends it SIGKILL as its parent ends (PR_SET_PDEATHSIG). A parent that
// is already gone by the time the child runs is caught by the parent-id check. Call before start();
// the parent is the thread that starts the process, so start it from the test's main thread.
inline void endWithThisProcess(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
}
