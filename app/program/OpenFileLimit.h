#pragma once
// The process's limit of open files, raised at start to what the system
// allows it. Every client of the relays' servers holds a descriptor, and
// every RTSP session over UDP two more: under the common soft limit of
// 1,024 a few hundred players take them all, and then no one else is
// served, while the hard limit is usually far higher.
#include <QString>

#include <sys/resource.h>

struct OpenFileLimit
{
    rlim_t before = 0; // the soft limit found
    rlim_t now = 0;    // the soft limit in force
    QString error;     // why it could not be raised; empty when it was or was already there
};

// Raises the soft limit of open files to the hard limit (to the system's
// ceiling when the hard limit is unlimited); logs what it did, or why it
// could not.
OpenFileLimit raiseOpenFileLimit();
