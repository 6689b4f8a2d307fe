// Which of a sector's two keys.
#pragma once

namespace skerrick_tool {

enum class KeyType { a, b };

inline const char* key_name(KeyType type) {
    return type == KeyType::a ? "A" : "B";
}

}  // namespace skerrick_tool
