/*
 * Turns registry script text into a tree of keys and values, then walks that tree against a
 * RegistryTarget. The text is first split into tokens that carry their line numbers, and a
 * recursive-descent parser consumes them through one shared position, making replacements as it
 * reads names and texts. The caller's script is assigned only after the whole text has parsed, so
 * a syntax error leaves it as it was. Running the script recurses parent before child and passes
 * the first non-zero status straight up. Parse faults come back as a message with a line number,
 * registry faults as a status.
 */
#include "registrar.h"

#include <strings.h>
#include <cstddef>

#include <utility>

namespace pavona {
namespace {

struct Token {
    std::string text;
    // Set for text in quotes, whose quote marks are not kept in `text`. It is what lets a quoted
    // '{' or 'val' serve as a name instead of being read as punctuation or a keyword.
    bool quoted = false;
    std::size_t line = 1;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool SameWord(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool Split(const std::string& text, std::vector<Token>* tokens, std::string* error) {
    std::size_t i = 0;
    std::size_t line = 1;
    // A UTF-8 byte order mark is not white space here. Left in place it would stick to the first
    // root word and make that root unknown.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        i = 3;
    }
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            line += text[i] == '\n' ? 1 : 0;
            ++i;
            continue;
        }
        Token t;
        t.line = line;
        if (text[i] == '\'') {
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    *error = "line " + std::to_string(t.line) + ": unterminated quoted text";
                    return false;
                }
                if (text[i] == '\'') {
                    // A doubled quote adds one quote and the token goes on, so 'it''s' gives it's.
                    // A lone quote ends the token even when no white space follows, so 'a'b gives
                    // the two tokens a and b.
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        t.text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                line += text[i] == '\n' ? 1 : 0;
                t.text += text[i++];
            }
        } else {
            // A bare word runs up to the next white space and takes in braces, equals signs and
            // quotes on the way. Key{ is therefore one token, and punctuation counts only when it
            // stands apart.
            while (i < text.size() && !IsSpace(text[i])) {
                t.text += text[i++];
            }
        }
        tokens->push_back(t);
    }
    return true;
}

class Parser {
  public:
    Parser(std::vector<Token> tokens, const std::vector<RegReplacement>& replacements,
           std::string* error)
        : tokens_(std::move(tokens)), replacements_(replacements), error_(error) {}

    bool Script(RegScript* script) {
        // Each pass reads one root with its braces. Text without tokens is a valid script with no
        // roots.
        while (pos_ < tokens_.size()) {
            RegScriptRoot root;
            if (!Root(&root.root) || !Expect("{") || !Items(&root.keys, false)) {
                return false;
            }
            script->roots.push_back(std::move(root));
        }
        return true;
    }

  private:
    bool AtPunct(const char* p) const {
        return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == p;
    }

    bool Fail(const std::string& what) {
        const std::size_t line = pos_ < tokens_.size() ? tokens_[pos_].line
                                 : tokens_.empty()     ? 1
                                                       : tokens_.back().line;
        *error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    bool Expect(const char* p) {
        if (!AtPunct(p)) {
            return Fail(std::string("expected '") + p + "'");
        }
        ++pos_;
        return true;
    }

    bool Root(RegRoot* root) {
        // Reads the current token without a bounds check, so the caller must have made sure that
        // one is left, as the loop in Script does. A quoted root name is refused even when its
        // text matches.
        const std::string& w = tokens_[pos_].text;
        if (!tokens_[pos_].quoted) {
            if (SameWord(w, "HKCR") || SameWord(w, "HKEY_CLASSES_ROOT")) {
                *root = RegRoot::classesRoot;
            } else if (SameWord(w, "HKCU") || SameWord(w, "HKEY_CURRENT_USER")) {
                *root = RegRoot::currentUser;
            } else if (SameWord(w, "HKLM") || SameWord(w, "HKEY_LOCAL_MACHINE")) {
                *root = RegRoot::localMachine;
            } else {
                return Fail("unknown root '" + w + "'");
            }
            ++pos_;
            return true;
        }
        return Fail("unknown root '" + w + "'");
    }

    // A name or text token, with its replacements made.
    bool Word(const char* what, std::string* out) {
        if (pos_ >= tokens_.size() || AtPunct("{") || AtPunct("}") || AtPunct("=")) {
            return Fail(std::string("expected ") + what);
        }
        const std::string& raw = tokens_[pos_].text;
        out->clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                *out += raw[i];
                continue;
            }
            // Takes the text up to the next percent sign as the name. For %MODULE% at i = 0, end
            // is 7, the name is the 6 characters from 1, and i moves to 7 so that the loop goes on
            // at 8. For %% the name is empty and one percent sign is added. The inserted value is
            // not scanned again, so percent signs in it stay as they are.
            const std::size_t end = raw.find('%', i + 1);
            if (end == std::string::npos) {
                return Fail("unmatched '%' in '" + raw + "'");
            }
            const std::string name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                *out += '%';
            } else {
                const RegReplacement* found = nullptr;
                // The search does not stop at a match, so when two replacements share a name the
                // last one wins.
                for (const RegReplacement& r : replacements_) {
                    if (SameWord(r.name, name.c_str())) {
                        found = &r;
                    }
                }
                if (found == nullptr) {
                    return Fail("unknown replacement '%" + name + "%'");
                }
                *out += found->value;
            }
            i = end;
        }
        ++pos_;
        return true;
    }

    // "= s TEXT"
    bool StringData(std::string* data) {
        if (!Expect("=")) {
            return false;
        }
        if (pos_ >= tokens_.size() || tokens_[pos_].quoted || !SameWord(tokens_[pos_].text, "s")) {
            return Fail("only string values (s) are supported");
        }
        ++pos_;
        return Word("a text", data);
    }

    bool Keyword(const char* word) const {
        return pos_ < tokens_.size() && !tokens_[pos_].quoted && SameWord(tokens_[pos_].text, word);
    }

    // Items up to the closing brace; values are allowed inside a key only.
    bool Items(std::vector<RegScriptKey>* keys, bool inKey, RegScriptKey* owner = nullptr) {
        // Each pass reads one value or one key, and the closing brace is consumed here, while the
        // caller has consumed the opening one. Inside a key, `owner` is that key and `keys` is its
        // own subkey list; directly below a root `owner` is null, which is why values are refused
        // there before it is used.
        for (;;) {
            if (pos_ >= tokens_.size()) {
                return Fail("missing '}'");
            }
            if (AtPunct("}")) {
                ++pos_;
                return true;
            }
            if (Keyword("val")) {
                if (!inKey) {
                    return Fail("a value outside a key");
                }
                ++pos_;
                RegScriptValue v;
                if (!Word("a value name", &v.name) || !StringData(&v.data)) {
                    return false;
                }
                owner->values.push_back(std::move(v));
                continue;
            }
            RegScriptKey key;
            if (Keyword("NoRemove")) {
                key.rule = KeyRule::noRemove;
                ++pos_;
            } else if (Keyword("ForceRemove")) {
                key.rule = KeyRule::forceRemove;
                ++pos_;
            } else if (Keyword("Delete")) {
                return Fail("Delete is not supported");
            }
            if (!Word("a key name", &key.name)) {
                return false;
            }
            // Checked after replacement, since '' or a replacement with an empty value both end up
            // here. At the top level an empty name would give Join an empty path, which stands for
            // the root itself, and unregistering would then ask to delete that.
            if (key.name.empty()) {
                return Fail("an empty key name");
            }
            // Without an equals sign the key's default value is left alone when registering. With
            // = s '' it is set to an empty string, so hasDefault has to be kept apart from the
            // data.
            if (AtPunct("=")) {
                key.hasDefault = true;
                if (!StringData(&key.defaultData)) {
                    return false;
                }
            }
            if (AtPunct("{")) {
                ++pos_;
                // Both pointers refer to the local `key`, which is moved into the list only after
                // the nested call has returned, so they stay valid throughout.
                if (!Items(&key.subkeys, true, &key)) {
                    return false;
                }
            }
            keys->push_back(std::move(key));
        }
    }

    std::vector<Token> tokens_;
    // Held by reference, so the caller's list must outlive the parser.
    const std::vector<RegReplacement>& replacements_;
    std::string* error_;
    std::size_t pos_ = 0;
};

std::string Join(const std::string& parent, const std::string& name) {
    // Top-level keys have no parent and get no leading backslash: "" and "CLSID" give "CLSID",
    // then "CLSID" and "X" give "CLSID\X".
    return parent.empty() ? name : parent + "\\" + name;
}

long Register(RegRoot root, const std::string& parent, const std::vector<RegScriptKey>& keys,
              RegistryTarget& target) {
    // The key must exist before its values are set, because SetString on the Windows registry only
    // opens keys. NoRemove has no effect in this direction. Nothing is rolled back on failure:
    // keys and values written before the failing call stay.
    for (const RegScriptKey& key : keys) {
        const std::string path = Join(parent, key.name);
        long status = 0;
        if (key.rule == KeyRule::forceRemove && (status = target.DeleteTree(root, path)) != 0) {
            return status;
        }
        if ((status = target.CreateKey(root, path)) != 0) {
            return status;
        }
        if (key.hasDefault && (status = target.SetString(root, path, "", key.defaultData)) != 0) {
            return status;
        }
        for (const RegScriptValue& v : key.values) {
            if ((status = target.SetString(root, path, v.name, v.data)) != 0) {
                return status;
            }
        }
        if ((status = Register(root, path, key.subkeys, target)) != 0) {
            return status;
        }
    }
    return 0;
}

long Unregister(RegRoot root, const std::string& parent, const std::vector<RegScriptKey>& keys,
                RegistryTarget& target) {
    // Values of a NoRemove key are not removed, only the subkeys listed below it are visited, and
    // one without subkeys causes no registry call. For the other keys the one DeleteTree call
    // covers the whole branch, so their subkeys are not walked.
    for (const RegScriptKey& key : keys) {
        const std::string path = Join(parent, key.name);
        const long status = key.rule == KeyRule::noRemove
                                ? Unregister(root, path, key.subkeys, target)
                                : target.DeleteTree(root, path);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace

bool ParseRegScript(const std::string& text, const std::vector<RegReplacement>& replacements,
                    RegScript* script, std::string* error) {
    std::vector<Token> tokens;
    if (!Split(text, &tokens, error)) {
        return false;
    }
    // Parsed into a local first, so that a fault halfway through does not leave a partial tree in
    // *script.
    RegScript parsed;
    Parser parser(std::move(tokens), replacements, error);
    if (!parser.Script(&parsed)) {
        return false;
    }
    *script = std::move(parsed);
    return true;
}

long RunRegScript(const RegScript& script, RegMode mode, RegistryTarget& target) {
    for (const RegScriptRoot& root : script.roots) {
        const long status = mode == RegMode::registering
                                ? Register(root.root, "", root.keys, target)
                                : Unregister(root.root, "", root.keys, target);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace pavona
