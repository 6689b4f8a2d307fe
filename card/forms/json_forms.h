// The JSON forms read each other's files: reading a .json file takes any, told apart by its
// content.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "card_image.h"

namespace skerrick_tool {

bool parse_any_json(const std::string& content, ImageSizes sizes, CardImage* image,
                    std::string* error);
// The peers' dumps, the Proxmark3 client's and MifareClassicTool's export (forms/peer_json.cpp):
// "blocks" as an object keyed by block number.
bool is_peer_json(const nlohmann::ordered_json& doc);
bool parse_peer_json(const nlohmann::ordered_json& doc, ImageSizes sizes, CardImage* image,
                     std::string* error);

}  // namespace skerrick_tool
