// The control's settings stores live under PAVONA_SETTINGS_ROOT: for the targets that fuzz them,
// the process's private folder.
#include <cstdlib>

#include "fuzz_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("PAVONA_SETTINGS_ROOT", rf_fuzz::private_folder().c_str(), 1);
    return 0;
}
