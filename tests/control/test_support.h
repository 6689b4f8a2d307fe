// Helpers of the control tests: strings in and out, and access to the test driver library that
// a CRfCard under test has loaded.
#pragma once

#include <string>
#include <vector>

#include "com_types.h"
#include "loaded_library.h"
#include "testdriver/testdriver.h"

// An owned string parameter; null when made from a null pointer.
class Bstr {
  public:
    explicit Bstr(const char16_t* text);
    ~Bstr() { SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return s_; }

  private:
    BSTR s_ = nullptr;
};

// Takes a returned string and frees it; "<null>" for a null string.
std::u16string Take(BSTR& s);
// ASCII text as UTF-16, for expected results.
std::u16string U16(const std::string& ascii);

// The folder of a driver variant built beside the test program ("full", "partial"), or of a
// folder that holds no driver ("none").
PathString VariantFolder(const char* variant);

// Whether a library of the driver's file name is loaded in this process; holds no reference.
bool DriverLoaded();

// Sets the current directory for its lifetime.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const PathString& folder);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    PathString previous_;
};

// Loads the library file in `folder` once more (the same module the control holds) and reaches
// its recording functions.
class TestDriver {
  public:
    explicit TestDriver(const PathString& folder);
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    bool ok() const { return reset_ != nullptr; }
    void Reset() const { reset_(); }
    // The entry point returns `result` and writes the bytes of `text` (terminator included when
    // `terminate`) into its output buffer.
    void Script(const char* name, int result, const std::string& text, bool terminate = true) const;
    // The entry point returns `result` and writes nothing.
    void ScriptCode(const char* name, int result) const { script_(name, result, nullptr, 0); }
    std::vector<TdrvCall> Calls() const;

  private:
    rftest::LoadedLibrary library_;
    void (*reset_)() = nullptr;
    void (*script_)(const char*, int, const char*, int) = nullptr;
    int (*count_)() = nullptr;
    int (*get_)(int, TdrvCall*) = nullptr;
};

// "i:5", "t30:ABC" (a text, checked to be terminated and zero-filled to its size) or "o60" (an
// output buffer, checked to arrive zero-filled), joined with commas; defects are spelled out.
std::string FormatArgs(const TdrvCall& call);
