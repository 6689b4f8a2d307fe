// The loader's search path, as far as it concerns a library loaded by bare name.
#pragma once

namespace rfposix {

// True when every entry of LD_LIBRARY_PATH is an absolute path (or there is none). An empty
// entry (a doubled or trailing colon, as scripts often leave) or a relative one makes the loader
// search the current directory, so a bare name must not be loaded then.
bool search_path_is_absolute();

}  // namespace rfposix
