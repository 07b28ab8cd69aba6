// What is ours goes when a signal ends the program: the temporary store's folder (its planes
// and its lock), the temporary files of the safe writes under way and any other file guarded
// here. The handler only unlinks paths it was given beforehand and calls nothing that is not
// async-signal-safe.
#pragma once

#include <initializer_list>

#include <sys/types.h>

class TempFileStore;

// Handlers for `signals` that remove the store's folder and every guarded file, then end the
// program with exit code 128 + the signal. The store must be set up (CreateTempDir) already;
// a store that is not Ready only has its guarded files removed.
void InstallSignalCleanup(const TempFileStore& store, std::initializer_list<int> signals);

// A file that must not outlive the program, such as the temporary file of a write: guard its
// path before the file is made and release the guard once it is renamed or removed. Returns
// the guard's slot, -1 when every slot is taken (the file is then not guarded).
int GuardTransientFile(const char* path);
void ReleaseTransientFile(int slot);

// Guards a path for the lifetime of the object.
class TransientFileGuard {
public:
    explicit TransientFileGuard(const char* path) : slot(GuardTransientFile(path)) {}
    ~TransientFileGuard() { ReleaseTransientFile(slot); }
    TransientFileGuard(const TransientFileGuard&) = delete;
    TransientFileGuard& operator=(const TransientFileGuard&) = delete;

private:
    int slot;
};

// A child process that must not outlive us: the handler passes the signal on to it (SIGTERM for
// any signal) and waits for it to end, so that it removes its own store and half-written files
// before ours go. Returns the slot, -1 when every slot is taken.
int GuardChildProcess(pid_t pid);
void ReleaseChildProcess(int slot);
