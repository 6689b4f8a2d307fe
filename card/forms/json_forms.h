// The two JSON forms read each other's files: reading a .json file takes either, told apart by
// its content.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "card_image.h"

namespace skerrick_tool {

bool parse_any_json(const std::string& content, ImageSizes sizes, CardImage* image,
                    std::string* error);
// The Proxmark3 client's dump (forms/proxmark.cpp).
bool is_proxmark_json(const nlohmann::ordered_json& doc);
bool parse_proxmark_json(const nlohmann::ordered_json& doc, ImageSizes sizes, CardImage* image,
                         std::string* error);

}  // namespace skerrick_tool
