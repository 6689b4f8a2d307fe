/*
 * Probes, reads and writes the INI file through the C library, finding it by IniPath, which each
 * platform defines for itself. Binary mode keeps CR LF pairs as they are stored.
 */
#include <cstdio>

#include "settings_env.h"

bool SettingsEnv::IniExists() const {
    std::FILE* file = std::fopen(IniPath().c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// A file that cannot be opened and an empty one both give an empty string.
std::string SettingsEnv::ReadIni() const {
    std::string text;
    std::FILE* file = std::fopen(IniPath().c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

void SettingsEnv::WriteIni(const std::string& text) const {
    std::FILE* file = std::fopen(IniPath().c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}
