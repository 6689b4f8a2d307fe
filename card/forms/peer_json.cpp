// The peers' JSON dumps, read: the Proxmark3 client's ("FileType" "mfcard", "mfc v2" or
// "mfc v3") and MifareClassicTool's export ("Created": "MifareClassicTool"). Both hold "blocks" as
// an object keyed by block number; "Card" (UID of 4 or 7 bytes, ATQA in its order on the air,
// SAK) and "SectorKeys" (each sector's "KeyA", "KeyB" and "AccessConditions") where present. The
// Proxmark3 client writes every block; MifareClassicTool leaves out, or writes as 32 "-", a
// block it could not read, and "--" marks a byte it could not read.
#include <algorithm>
#include <cctype>

#include "image_form.h"
#include "json_forms.h"

namespace skerrick_tool {

namespace {

using nlohmann::ordered_json;

constexpr const char* kProxmarkTypes[] = {"mfcard", "mfc v2", "mfc v3"};
constexpr const char* kMctCreator = "MifareClassicTool";

bool is_number(const std::string& key) {
    return !key.empty() && key.size() <= 3 &&
           std::all_of(key.begin(), key.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

const ordered_json* member(const ordered_json& object, const char* name, bool string) {
    const auto it = object.find(name);
    if (it == object.end() || (string && !it->is_string()) || (!string && !it->is_object())) {
        return nullptr;
    }
    return &*it;
}

// "Card": the answer, checked against block 0's UID bytes where those are known.
bool parse_card(const ordered_json& doc, CardImage* image, std::string* error) {
    const ordered_json* card = member(doc, "Card", false);
    if (card == nullptr) {
        return true;
    }
    const ordered_json* uid = member(*card, "UID", true);
    const ordered_json* atqa = member(*card, "ATQA", true);
    const ordered_json* sak = member(*card, "SAK", true);
    CardAnswer answer;
    std::vector<std::uint8_t> a, s;
    if (uid == nullptr || !parse_hex(uid->get<std::string>(), &answer.uid) ||
        (answer.uid.size() != 4 && answer.uid.size() != 7)) {
        *error = "\"Card\" needs \"UID\" of 4 or 7 bytes (8 or 14 hex digits)";
        return false;
    }
    if (atqa == nullptr || sak == nullptr || !parse_hex(atqa->get<std::string>(), &a) ||
        a.size() != 2 || !parse_hex(sak->get<std::string>(), &s) || s.size() != 1) {
        *error = "\"Card\" needs \"ATQA\" (4 hex digits) and \"SAK\" (2)";
        return false;
    }
    answer.atqa = {a[0], a[1]};
    answer.sak = s[0];
    for (std::size_t i = 0; i < answer.uid.size(); ++i) {
        if (!image->unknown[i] && image->blocks[0][i] != answer.uid[i]) {
            *error = "\"Card\" \"UID\" " + uid->get<std::string>() + " disagrees with block 0";
            return false;
        }
    }
    image->answer = answer;
    return true;
}

// "SectorKeys": fills a trailer's unknown key and access bytes; known ones must agree.
bool parse_sector_keys(const ordered_json& doc, CardImage* image, std::string* error) {
    const ordered_json* sectors = member(doc, "SectorKeys", false);
    if (sectors == nullptr) {
        return true;
    }
    const CardLayout& layout = image->layout;
    struct Field {
        const char* name;
        int first, count;
    };
    constexpr Field kFields[] = {{"KeyA", 0, 6}, {"AccessConditions", 6, 4}, {"KeyB", 10, 6}};
    for (auto it = sectors->begin(); it != sectors->end(); ++it) {
        const std::string where = "\"SectorKeys\" entry \"" + it.key() + "\"";
        if (!is_number(it.key()) || !has_sector(layout, std::stoi(it.key())) || !it->is_object()) {
            *error = where + " is not a sector of " + sector_range(layout);
            return false;
        }
        const int t = trailer_block(layout, std::stoi(it.key()));
        for (const Field& f : kFields) {
            const ordered_json* value = member(*it, f.name, true);
            if (value == nullptr) {
                continue;
            }
            CardImage copy = *image;
            if (!parse_marked_hex(value->get<std::string>(), f.count, true, &copy, t, f.first)) {
                *error = where + ": \"" + f.name + "\" is not " + std::to_string(2 * f.count) +
                         " hex digits";
                return false;
            }
            for (int i = f.first; i < f.first + f.count; ++i) {
                const bool known = !byte_unknown(*image, t, i), told = !byte_unknown(copy, t, i);
                if (known && told && image->blocks[t][i] != copy.blocks[t][i]) {
                    *error =
                        where + ": \"" + f.name + "\" disagrees with " + block_where(layout, t);
                    return false;
                }
                if (!known && told) {
                    image->blocks[t][i] = copy.blocks[t][i];
                    image->unknown.reset(static_cast<std::size_t>(t * kBlockSize + i));
                }
            }
        }
    }
    return true;
}

// A dump with gaps that would fit a Mini is a Mini only when its SAK says so.
bool mini_sak(const ordered_json& doc) {
    const ordered_json* card = member(doc, "Card", false);
    const ordered_json* sak = card != nullptr ? member(*card, "SAK", true) : nullptr;
    const ordered_json* block0 = member(*member(doc, "blocks", false), "0", true);
    const std::string b0 = block0 != nullptr ? block0->get<std::string>() : std::string();
    return (sak != nullptr && sak->get<std::string>() == "09") ||
           (b0.size() == 2 * kBlockSize && b0.compare(10, 2, "09") == 0);
}

}  // namespace

bool is_peer_json(const ordered_json& doc) {
    return doc.is_object() && member(doc, "blocks", false) != nullptr;
}

bool parse_peer_json(const ordered_json& doc, ImageSizes sizes, CardImage* image,
                     std::string* error) {
    const ordered_json* type = member(doc, "FileType", true);
    const ordered_json* creator = member(doc, "Created", true);
    const bool mct = creator != nullptr && creator->get<std::string>() == kMctCreator;
    if (type == nullptr && !mct && doc.find("FileType") != doc.end()) {
        *error = "\"FileType\" is not a text";
        return false;
    }
    if (type != nullptr) {
        const std::string t = type->get<std::string>();
        if (std::find(std::begin(kProxmarkTypes), std::end(kProxmarkTypes), t) ==
            std::end(kProxmarkTypes)) {
            *error = "a dump of another kind of card or version (\"FileType\": \"" + t +
                     "\"); this program reads MIFARE Classic 1K dumps of \"FileType\" "
                     "\"mfcard\", \"mfc v2\" and \"mfc v3\"";
            return false;
        }
    }
    // MifareClassicTool leaves unread blocks out; the Proxmark3 client writes each.
    const bool gaps = mct || type == nullptr;
    const ordered_json& blocks = *member(doc, "blocks", false);
    // The highest block says which card (beyond every size: the largest, or the one size taken,
    // names the bounds).
    int highest = 0;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (is_number(it.key())) {
            highest = std::max(highest, std::stoi(it.key()));
        }
    }
    CardLayout layout = sizes == ImageSizes::any ? layout_of(CardSize::k4) : kLayout1K;
    layout_holding_block(highest, sizes, &layout);
    if (gaps && layout.size == CardSize::mini && !mini_sak(doc)) {
        layout = kLayout1K;
    }
    *image = CardImage(layout);
    if (gaps) {
        image->unknown.set();
    }
    std::vector<bool> seen(static_cast<std::size_t>(block_count(layout)), false);
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const std::string& key = it.key();
        if (!is_number(key)) {
            *error = "\"blocks\" key \"" + key + "\" is not a block number";
            return false;
        }
        const int b = std::stoi(key);
        if (!has_block(layout, b)) {
            *error = sizes == ImageSizes::only_1k
                         ? four_k("a dump with block " + key)
                         : "a dump with block " + key + ", which no card has (the largest, " +
                               layout.name + ", has " + block_range(layout) + ")";
            return false;
        }
        const bool text = it->is_string();
        if (gaps && text && it->get<std::string>() == std::string(2 * kBlockSize, '-')) {
            continue;
        }
        if (!text || !parse_marked_hex(it->get<std::string>(), kBlockSize, gaps, image, b, 0)) {
            *error = "\"blocks\" entry \"" + key + "\" is not 32 hex digits" +
                     (gaps ? " (\"--\" for an unknown byte)" : "");
            return false;
        }
        seen[static_cast<std::size_t>(b)] = true;
    }
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (!gaps && missing != seen.end()) {
        *error = "\"blocks\" must hold " + block_range(layout) + "; block " +
                 std::to_string(missing - seen.begin()) + " is missing";
        return false;
    }
    return parse_sector_keys(doc, image, error) && parse_card(doc, image, error);
}

}  // namespace skerrick_tool
