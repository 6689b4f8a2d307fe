/*
 * Checks LD_LIBRARY_PATH entry by entry, stopping at the first without a leading slash.
 */
#include "search_path.h"

#include <cstdlib>
#include <string>

namespace rfposix {

bool search_path_is_absolute() {
    const char* list = std::getenv("LD_LIBRARY_PATH");
    if (list == nullptr || *list == '\0') {
        return true;
    }
    const std::string paths = list;
    for (std::string::size_type start = 0;;) {
        const std::string::size_type end = paths.find_first_of(":;", start);
        // After a trailing colon, as in "/a:", start is 3, the string's length, which compare
        // accepts and finds empty.
        if (paths.compare(start, 1, "/") != 0) {  // empty or relative
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace rfposix
