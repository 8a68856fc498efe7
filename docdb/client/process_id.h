#pragma once
// The calling process's id without a system call each time: read once, and read again in a child
// made by fork (an at-fork handler forgets it there). The locks compare owners' ids on every
// acquisition and release, so this is on every operation of a shared database. Thread-safe.
#include <sys/types.h>

namespace docdb {

pid_t ProcessId();

}  // namespace docdb
