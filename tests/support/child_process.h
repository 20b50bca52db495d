#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// Where the process may (as root), the child runs at the priority a desktop gives its sound server
// (PulseAudio's own default is nice -11; PipeWire asks for real-time scheduling): a sound server or
// a recorder that a busy machine starves drops samples, and what it recorded no longer says what the
// player sent. The player under test keeps the ordinary priority. Where it may not, nothing changes.
inline void endWithThisProcessAsSoundServer(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        (void)::setpriority(PRIO_PROCESS, 0, -11);
    });
}
