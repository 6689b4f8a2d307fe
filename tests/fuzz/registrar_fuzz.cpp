// The COM registrar's script parser, and registration and unregistration with what it parses.
//
// Property: no crash, no sanitizer report, and
// - replacement values of any content never change a script's structure: a fixed script with
//   three replacements parses into the same keys and values, holding the values verbatim;
// - any script that parses, registered into an empty registry and then unregistered, leaves only
//   the keys it marks NoRemove (and the keys above them, and those on the way to a key whose name
//   is a path).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "registrar.h"

namespace {

using pavona::RegRoot;

// A registry in memory: full paths ("<root>:<path>") of the keys that exist.
class MemoryRegistry : public pavona::RegistryTarget {
  public:
    long CreateKey(RegRoot root, const std::string& path) override {
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '\\') {
                keys.insert(full(root, path.substr(0, i)));
            }
        }
        return 0;
    }
    long SetString(RegRoot root, const std::string& path, const std::string&,
                   const std::string&) override {
        RF_FUZZ_CHECK(keys.count(full(root, path)) == 1);  // values only on keys that exist
        return 0;
    }
    long DeleteTree(RegRoot root, const std::string& path) override {
        const std::string key = full(root, path);
        for (auto it = keys.begin(); it != keys.end();) {
            it = (*it == key || it->rfind(key + "\\", 0) == 0) ? keys.erase(it) : std::next(it);
        }
        return 0;
    }
    static std::string full(RegRoot root, const std::string& path) {
        return std::to_string(static_cast<int>(root)) + ":" + path;
    }
    std::set<std::string> keys;
};

std::string join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

// The keys unregistration may leave: those of NoRemove chains with every key above them, and
// the keys on the way to a key whose name holds '\' (such a name is a path: the registry makes
// the keys on the way, and the script never named them).
void kept(RegRoot root, const std::string& parent, const std::vector<pavona::RegScriptKey>& keys,
          bool chain, MemoryRegistry& allowed) {
    for (const auto& key : keys) {
        const std::string path = join(parent, key.name);
        for (std::size_t at = key.name.find('\\'); at != std::string::npos;
             at = key.name.find('\\', at + 1)) {
            allowed.CreateKey(root, join(parent, key.name.substr(0, at)));
        }
        const bool keeps = chain && key.rule == pavona::KeyRule::noRemove;
        if (keeps) {
            allowed.CreateKey(root, path);
        }
        kept(root, path, key.subkeys, keeps, allowed);
    }
}

void structure_is_fixed(const std::vector<pavona::RegReplacement>& replacements) {
    const std::string text =
        "HKCR { NoRemove CLSID { ForceRemove '{%CLSID%}' = s '%NAME%' {\n"
        "  InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }\n"
        "  val 'Extra %NAME%' = s %MODULE% } } }";
    pavona::RegScript script;
    std::string error;
    RF_FUZZ_CHECK(pavona::ParseRegScript(text, replacements, &script, &error));
    RF_FUZZ_CHECK(script.roots.size() == 1 && script.roots[0].keys.size() == 1);
    const auto& clsid = script.roots[0].keys[0];
    RF_FUZZ_CHECK(clsid.name == "CLSID" && clsid.subkeys.size() == 1 && clsid.values.empty());
    const auto& object = clsid.subkeys[0];
    RF_FUZZ_CHECK(object.name == "{" + replacements[0].value + "}");
    RF_FUZZ_CHECK(object.hasDefault && object.defaultData == replacements[1].value);
    RF_FUZZ_CHECK(object.subkeys.size() == 1 && object.values.size() == 1);
    RF_FUZZ_CHECK(object.values[0].name == "Extra " + replacements[1].value);
    RF_FUZZ_CHECK(object.values[0].data == replacements[2].value);
    const auto& server = object.subkeys[0];
    RF_FUZZ_CHECK(server.defaultData == replacements[2].value && server.values.size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    std::vector<pavona::RegReplacement> replacements{
        {"CLSID", in.sized_text(60)}, {"NAME", in.sized_text(60)}, {"MODULE", in.sized_text(60)}};
    replacements.push_back({"APPID", replacements[0].value});  // the control's scripts use it
    if (!replacements[0].value.empty()) {  // an empty key name is refused, rightly
        structure_is_fixed(replacements);
    }

    const std::string text = in.text(in.left());
    pavona::RegScript script;
    std::string error;
    if (!pavona::ParseRegScript(text, replacements, &script, &error)) {
        RF_FUZZ_CHECK(!error.empty());
        return 0;
    }
    MemoryRegistry registry;
    RF_FUZZ_CHECK(pavona::RunRegScript(script, pavona::RegMode::registering, registry) == 0);
    RF_FUZZ_CHECK(pavona::RunRegScript(script, pavona::RegMode::unregistering, registry) == 0);
    MemoryRegistry allowed;
    for (const auto& root : script.roots) {
        kept(root.root, "", root.keys, true, allowed);
    }
    for (const std::string& key : registry.keys) {
        RF_FUZZ_CHECK(allowed.keys.count(key) == 1);
    }
    return 0;
}
