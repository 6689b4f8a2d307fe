// The settings store: six integer settings kept for the host in one registry key and one INI
// file. The control gives the values no meaning; it stores any 32-bit integer and hands back what
// a store holds.
//
// Registry: HKEY_LOCAL_MACHINE\software\TORVALEN_COM, one REG_SZ value per setting whose data is
// always 20 bytes, the decimal text followed by zero bytes. The key is only opened, never created.
// INI file: "<system directory>\CardParam.ini", section "CardParam", key = the value name.
//
// Result codes of the four operations:
//   0  done
//   1  the store cannot be reached: the registry key did not open (missing or refused), the INI
//      path does not fit its 260-byte buffer, or the INI file could not be written
//   2  the registry value could not be read: missing, longer than 20 bytes, or filling all 20
//      bytes without a terminating zero (its text would not fit the 20-byte text buffer whole,
//      and a cut value is never handed back as if it were the stored one)
//   other  a failing RegSetValueExA's status, unchanged
// A failed read leaves the text buffer untouched (empty).
#pragma once

#include <cstddef>

#include "reg_ini.h"

namespace pavona {

// Registry key of the settings, below HKEY_LOCAL_MACHINE.
constexpr char mDataKey[] = "software\\TORVALEN_COM";
constexpr char kIniSection[] = "CardParam";
constexpr char kIniFileName[] = "\\CardParam.ini";

// Value names, the same in both stores.
constexpr char kPsamIndexName[] = "PasmCardIndex";
constexpr char kCommName[] = "dkComPort";
constexpr char kCommbkName[] = "dkCombkPort";  // INI file only
constexpr char kCpuCardTypeName[] = "CpuCardType";
constexpr char kCardTypeName[] = "Card_Type";
constexpr char kM1EnModeName[] = "m1Card_CyptMode";

constexpr std::size_t kSettingTextSize = 20;  // `mbuf` of the read methods
constexpr std::size_t kRegDataSize = 20;      // registry value data, read and written
constexpr std::size_t kIniTextSize = 100;     // decimal text written to the INI file
constexpr unsigned kIniPathSize = 260;        // `szfname`

constexpr int kSettingOk = 0;
constexpr int kSettingStoreUnreachable = 1;
constexpr int kSettingValueUnreadable = 2;

using SettingText = char[kSettingTextSize];

// Copies the value's text (up to its first zero byte) into mbuf, which the caller zero-filled.
int ReadRegSetting(const char* name, SettingText& mbuf,
                   const RegIniPlatform& platform = system_reg_ini_platform());
// Stores the value's decimal text as 20 bytes of REG_SZ data.
int WriteRegSetting(const char* name, int value,
                    const RegIniPlatform& platform = system_reg_ini_platform());
// Writes the INI entry's number (0 when the file, section or key is missing) as decimal text.
int ReadIniSetting(const char* name, SettingText& mbuf,
                   const RegIniPlatform& platform = system_reg_ini_platform());
// Writes the value's decimal text as the INI entry, creating file, section and key as needed.
int WriteIniSetting(const char* name, int value,
                    const RegIniPlatform& platform = system_reg_ini_platform());

// Fills szfname with "<system directory>\CardParam.ini"; false (and szfname empty) when that does
// not fit.
bool BuildIniPath(char (&szfname)[kIniPathSize], const RegIniPlatform& platform);

}  // namespace pavona
