/*
 * Turns console control events into a manual-reset event that stays set, so a stop request
 * arriving before WaitForStop still ends it.
 */
#include <windows.h>

#include "stop_signal.h"

namespace {

HANDLE StopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnControl(DWORD) {
    SetEvent(StopEvent());
    return TRUE;
}

}  // namespace

void PrepareStopSignal() {
    StopEvent();
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStop() {
    WaitForSingleObject(StopEvent(), INFINITE);
}
