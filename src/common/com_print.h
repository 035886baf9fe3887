// Printing, the redirect buffer, the log file and error raising.
#pragma once

#include "vt_types.h"

enum errorCode_t : int {
    ERROR_FATAL = 0,
    ERROR_DROP = 1,
    ERROR_SERVER_DISCONNECT = 2,
    ERROR_DISCONNECT = 3,
};

// How a non-fatal error returns to the top of the frame
// ----------------------------------------------------------------------------
// Com_RaiseError throws comAbort_t; the frame (and start-up) catch it. C++
// unwinding runs every destructor on the way, so engine code may hold RAII
// objects anywhere. Frames the unwinder cannot cross (x86-64 code from the
// bytecode compiler, native modules built from C) sit between a
// Com_ForeignCall and a Com_ForeignCallback: the callback catches the error,
// leaves its catch block, and longjmps back to the innermost ForeignCall,
// which throws it again on the C++ side. No C++ frame lies between the two
// points, so nothing with a destructor is jumped over.
struct comAbort_t {
    int code;
};

// One printed or error text, its terminator included; longer ones are cut.
constexpr int MAX_PRINT_TEXT = 8192;

typedef void (*redirectFlush_t)(const char *text);

void Com_Print(const char *fmt, ...) VT_PRINTF(1, 2);
void Com_DevPrint(const char *fmt, ...) VT_PRINTF(1, 2);
// True when Com_DevPrint writes: callers test it before formatting costly arguments.
bool Com_DeveloperOn();
[[noreturn]] void Com_RaiseError(int code, const char *fmt, ...) VT_PRINTF(2, 3);

// The engine's own invariants
// ----------------------------------------------------------------------------
// Com_Assert states what the engine's own code keeps true (a ring's counts,
// the zone's links, the hunk's sides); a broken one is a bug here, not bad
// input, and ends the program as a fatal error naming the expression, file
// and line. Checked in debug and sanitizer builds, free in release builds.
// Anything that comes from outside (a packet, a file, a module's argument) is
// never asserted on: it is refused with Com_RaiseError.
#if defined(__SANITIZE_ADDRESS__)
#define VT_ASSERTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ASSERTS 1
#endif
#endif
#if !defined(NDEBUG) || defined(VT_ASSERTS)
constexpr bool COM_ASSERTS_ON = true;
#define Com_Assert(expr) ((expr) ? (void)0 : Com_AssertFailed(#expr, __FILE__, __LINE__))
#else
constexpr bool COM_ASSERTS_ON = false;
#define Com_Assert(expr) ((void)sizeof(!(expr)))
#endif
[[noreturn]] void Com_AssertFailed(const char *expression, const char *file, int line);

// Returns true when the redirect was refused (size 0, no callback or no buffer).
bool Com_RedirectStart(char *buffer, int size, redirectFlush_t flush);
void Com_RedirectStop();
void Com_CloseLogAndJournal();
void Info_PrintPairs(const char *info);
const char *Com_LastErrorText();
bool Com_ErrorInProgress(); // comErrorEntered
// While on, a drop or disconnect raised inside the handling of another is
// printed and thrown to the handler instead of ending the process: the
// handler sets it around a step that content may make fail again.
void Com_SetNestedErrorsThrow(bool on);

// Resets the error state (quick-error counter, recursion flags); tests only.
void Com_ResetErrorState();

// -- foreign-frame bridge ---------------------------------------------------
typedef intptr_t (*comForeignFn_t)(void *arg);
// Calls fn, which may run foreign frames; rethrows a drop raised inside them.
intptr_t Com_ForeignCall(comForeignFn_t fn, void *arg);
// Called from foreign frames back into the engine: a drop raised by fn jumps
// to the innermost Com_ForeignCall. Outside any ForeignCall it just calls fn.
intptr_t Com_ForeignCallback(comForeignFn_t fn, void *arg);
// The same for a module's system call: the host's handler with its argument
// words, without a record to carry them.
typedef int64_t (*comSyscallFn_t)(int64_t *args);
int64_t Com_ForeignSyscall(comSyscallFn_t handler, int64_t *args);
int Com_ForeignDepth();

// Developer test commands.
void Com_Error_f();
void Com_Crash_f();
void Com_Freeze_f();
