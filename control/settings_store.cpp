/*
 * Moves one integer setting at a time, as decimal text, between the caller and the registry or an
 * INI file. System access goes through the RegIniPlatform passed in, and nothing is remembered
 * between calls. The registry operations hold the key open through a scoped object for a single
 * query or set; the INI operations first build the file's path and stop if that fails.
 */
#include "settings_store.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pavona {
namespace {

// Closes the settings key on every way out of an operation.
class OpenSettingsKey {
  public:
    // A failed open clears opened_, so the destructor closes nothing. The platform is held by
    // reference and must outlive this object.
    OpenSettingsKey(const RegIniPlatform& platform, RegAccess access) : platform_(platform) {
        if (platform_.open_machine_key(mDataKey, access, &key_) != kRegSuccess) {
            key_ = nullptr;
            opened_ = false;
        }
    }
    // A copy would close the same key twice.
    OpenSettingsKey(const OpenSettingsKey&) = delete;
    OpenSettingsKey& operator=(const OpenSettingsKey&) = delete;
    ~OpenSettingsKey() {
        if (opened_) {
            platform_.close_key(key_);
        }
    }
    bool opened() const { return opened_; }
    RegKey get() const { return key_; }

  private:
    const RegIniPlatform& platform_;
    RegKey key_ = nullptr;
    bool opened_ = true;
};

}  // namespace

int ReadRegSetting(const char* name, SettingText& mbuf, const RegIniPlatform& platform) {
    // Registry text may be stored without its terminator. The zero fill supplies one: "12" stored
    // as two bytes still reads as "12".
    unsigned char data[kRegDataSize] = {};
    const OpenSettingsKey key(platform, RegAccess::read);
    if (!key.opened()) {
        return kSettingStoreUnreachable;
    }
    std::uint32_t type = 0;
    // Holds the buffer's capacity on the way in; a longer value makes the query fail and is
    // reported as unreadable.
    std::uint32_t size = kRegDataSize;
    if (platform.query_value(key.get(), name, &type, data, &size) != kRegSuccess) {
        return kSettingValueUnreadable;
    }
    const auto* end = static_cast<const unsigned char*>(std::memchr(data, 0, sizeof data));
    if (end == nullptr) {
        return kSettingValueUnreadable;
    }
    // Copies the terminator too, at most 20 bytes, which is exactly the size of mbuf.
    std::memcpy(mbuf, data, static_cast<std::size_t>(end - data) + 1);
    return kSettingOk;
}

int WriteRegSetting(const char* name, int value, const RegIniPlatform& platform) {
    unsigned char data[kRegDataSize] = {};
    // The longest text, "-2147483648", takes 12 bytes with its terminator; the rest of the 20 stay
    // zero and are stored as well.
    std::snprintf(reinterpret_cast<char*>(data), sizeof data, "%d", value);
    const OpenSettingsKey key(platform, RegAccess::write);
    if (!key.opened()) {
        return kSettingStoreUnreachable;
    }
    return static_cast<int>(platform.set_value(key.get(), name, kRegSz, data, kRegDataSize));
}

bool BuildIniPath(char (&szfname)[kIniPathSize], const RegIniPlatform& platform) {
    std::memset(szfname, 0, sizeof szfname);
    const unsigned reported = platform.system_directory(szfname, kIniPathSize);
    const std::size_t length = strnlen(szfname, sizeof szfname);
    const std::size_t name_length = sizeof kIniFileName - 1;
    // A reported length of 260 or more means the directory did not fit. The file name adds 14
    // characters, so a directory of up to 245 leaves room for the terminator.
    if (reported == 0 || reported >= kIniPathSize || length != reported ||
        length + name_length >= sizeof szfname) {
        std::memset(szfname, 0, sizeof szfname);
        return false;
    }
    std::memcpy(szfname + length, kIniFileName, name_length + 1);
    return true;
}

int ReadIniSetting(const char* name, SettingText& mbuf, const RegIniPlatform& platform) {
    char szfname[kIniPathSize];
    if (!BuildIniPath(szfname, platform)) {
        return kSettingStoreUnreachable;
    }
    const std::uint32_t number = platform.profile_int(kIniSection, name, 0, szfname);
    // The number arrives unsigned; the cast restores the sign, so 4294967295 is written as "-1".
    std::snprintf(mbuf, sizeof mbuf, "%d", static_cast<std::int32_t>(number));
    return kSettingOk;
}

int WriteIniSetting(const char* name, int value, const RegIniPlatform& platform) {
    char text[kIniTextSize] = {};
    std::snprintf(text, sizeof text, "%d", value);
    char szfname[kIniPathSize];
    if (!BuildIniPath(szfname, platform)) {
        return kSettingStoreUnreachable;
    }
    return platform.write_profile_string(kIniSection, name, text, szfname)
               ? kSettingOk
               : kSettingStoreUnreachable;
}

}  // namespace pavona
