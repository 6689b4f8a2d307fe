// Waiting for the request to stop the service: SIGINT or SIGTERM on POSIX, a console control
// event (Ctrl+C, close, log-off, shut-down) on Windows.
#pragma once

// Call first in main, before any thread starts, so the signals reach WaitForStop only.
void PrepareStopSignal();
// Blocks until the stop request arrives.
void WaitForStop();
