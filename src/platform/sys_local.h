// Platform internals shared by the platform files and their tests.
#pragma once

#include <sys/types.h>

// The shutdown a fatal signal runs (client, server, modules released);
// tests replace it to fault inside it.
typedef void (*sysFatalShutdown_t)(const char *reason);
extern sysFatalShutdown_t sysFatalShutdown;

// The system's random source (getrandom); tests replace it to fail.
typedef ssize_t (*sysRandomSource_t)(void *buffer, size_t length, unsigned int flags);
extern sysRandomSource_t sysRandomSource;
