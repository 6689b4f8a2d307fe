// The test driver library: a stand-in for "RFDLL32.dll" that records every call of its entry
// points and answers from a script. Tests reach these functions in the same loaded library.
#pragma once

#ifdef _WIN32
#define TDRV_EXPORT __declspec(dllexport)
#else
#define TDRV_EXPORT __attribute__((visibility("default")))
#endif

enum TdrvArgKind { kTdrvInt = 1, kTdrvText = 2, kTdrvOut = 3 };

// One argument as the entry point received it. Texts and output buffers are recorded as all the
// bytes of their buffer (the contract's size), an output buffer as it was before the driver wrote.
struct TdrvArg {
    int kind;
    int value;
    int size;
    unsigned char bytes[100];
};

struct TdrvCall {
    char name[32];
    int argc;
    TdrvArg args[8];
};

extern "C" {
// Forgets every call and every script entry.
TDRV_EXPORT void tdrv_reset(void);
// The next calls of `name` return `result` and, if the entry point has an output buffer and
// `text` is not null, copy `length` bytes of `text` into it.
TDRV_EXPORT void tdrv_script(const char* name, int result, const char* text, int length);
TDRV_EXPORT int tdrv_call_count(void);
// Copies call `index` (0 = first since the reset); 0 when there is no such call.
TDRV_EXPORT int tdrv_get_call(int index, TdrvCall* out);
}
