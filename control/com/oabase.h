// The generated interface header includes this in place of the base interfaces its IDL imports;
// the system headers declare them.
#pragma once
#include <oaidl.h>
