// The registrar: reads the control's registration scripts and applies them to a registry, in
// register or unregister mode. Portable; the Windows registry is one RegistryTarget
// (WindowsRegistry in registration.cpp), the tests use one in memory.
//
// Script form (the subset the control's scripts use):
//   script  := root*
//   root    := ROOT '{' item* '}'          ROOT: HKCR, HKCU, HKLM or their long names
//   item    := [NoRemove | ForceRemove] NAME ['=' s TEXT] ['{' (item | value)* '}']
//   value   := val NAME '=' s TEXT
// Tokens are separated by white space; NAME and TEXT are bare words or quoted in '...' (a doubled
// quote stands for one). Keywords match without regard to case. %NAME% in a name or text is
// replaced by its value (%% is one percent sign); an unknown name is an error. Replacement
// happens after the tokens are split, so a value can never change the script's structure.
//
// Register: a ForceRemove key is deleted with everything below it, then every key is created or
// opened, its default value and named values are set, and its subkeys follow.
// Unregister: a NoRemove key is kept and only the keys the script names below it are handled;
// any other key is deleted with everything below it. A key that is already gone is no failure.
// Both stop at the first failing registry call and return its status.
#pragma once

#include <string>
#include <vector>

namespace pavona {

enum class RegRoot { classesRoot, currentUser, localMachine };
enum class KeyRule { plain, noRemove, forceRemove };

struct RegScriptValue {
    std::string name;
    std::string data;
};

struct RegScriptKey {
    std::string name;
    KeyRule rule = KeyRule::plain;
    bool hasDefault = false;
    std::string defaultData;
    std::vector<RegScriptValue> values;
    std::vector<RegScriptKey> subkeys;
};

struct RegScriptRoot {
    RegRoot root = RegRoot::classesRoot;
    std::vector<RegScriptKey> keys;
};

struct RegScript {
    std::vector<RegScriptRoot> roots;
};

struct RegReplacement {
    std::string name;  // without the percent signs
    std::string value;
};

// Parses `text` (UTF-8). On a syntax error or an unknown replacement name returns false and
// describes the fault in *error.
bool ParseRegScript(const std::string& text, const std::vector<RegReplacement>& replacements,
                    RegScript* script, std::string* error);

// The registry a script is applied to. Paths lie below the root, their parts joined by '\'; the
// empty value name is the key's default value. Each returns 0 or a Win32 status.
class RegistryTarget {
  public:
    virtual ~RegistryTarget() = default;
    // Opens the key, creating it and any missing parent.
    virtual long CreateKey(RegRoot root, const std::string& path) = 0;
    virtual long SetString(RegRoot root, const std::string& path, const std::string& name,
                           const std::string& data) = 0;
    // Deletes the key with everything below it; 0 when it does not exist.
    virtual long DeleteTree(RegRoot root, const std::string& path) = 0;
};

enum class RegMode { registering, unregistering };

// Applies a parsed script; 0 or the status of the first failing call.
long RunRegScript(const RegScript& script, RegMode mode, RegistryTarget& target);

}  // namespace pavona
