// Private settings stores for one test: the settings registry key and the INI file, both absent
// at the start and removed at the end. Natively they live under a fresh temporary root; under
// Wine they are the prefix's HKLM\software\TORVALEN_COM and system32\CardParam.ini, so tests that
// use this class hold the ctest resource lock "registry".
#pragma once

#include <cstdint>
#include <string>

class SettingsEnv {
  public:
    SettingsEnv();
    ~SettingsEnv();
    SettingsEnv(const SettingsEnv&) = delete;
    SettingsEnv& operator=(const SettingsEnv&) = delete;

    // Creates the settings key the way an installer would; the control never does.
    void CreateKey();
    bool KeyExists() const;
    // Stores a value with any type and data, as another program might.
    void PlantValue(const char* name, std::uint32_t type, const std::string& data);
    // The stored type and data of a value; false when it is missing.
    bool ReadValue(const char* name, std::uint32_t* type, std::string* data) const;

    // The INI file as a path for the C library.
    std::string IniPath() const;
    bool IniExists() const;
    std::string ReadIni() const;
    void WriteIni(const std::string& text) const;
    // Puts a directory where the INI file belongs, so the file cannot be written.
    void BlockIni() const;

  private:
    std::string root_;  // native only
};
