// A whole file as bytes, for tests that compare what a program wrote or read a file of the tree.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace rftest {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace rftest
