// Platform internals shared by the platform files and their tests.
#pragma once

// The shutdown a fatal signal runs (client, server, modules released);
// tests replace it to fault inside it.
typedef void (*sysFatalShutdown_t)(const char *reason);
extern sysFatalShutdown_t sysFatalShutdown;
