// For test programs: write, fsync and rename are interposed (defined in the program, forwarding
// to the C library), so a test can see the order of a replacement's steps and make one of them
// fail. Outside a recording everything passes straight through.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rftest {

// Starts a fresh record of the calls: "fsync <path>", "rename <from> <to>" (paths of descriptors
// as /proc shows them). Writes are not recorded, only shaped and failed as asked.
void start_recording();
// Ends the recording and every armed failure and shaping; the calls seen.
std::vector<std::string> stop_recording();

// During the recording: the call `name` ("write", "fsync" or "rename") fails with `error` after
// `pass` calls of it have gone through.
void fail_call(const char* name, int error, int pass = 0);
// During the recording: each write takes at most `most` bytes, and every other one is
// interrupted (EINTR) before it writes anything.
void chop_writes(std::size_t most);

}  // namespace rftest
