#include "step_support.h"

#include <cstdio>
#include <sstream>

#include "access_bits.h"
#include "application_protocol.h"
#include "card_decode.h"
#include "host_platform.h"

namespace skerrick_tool {

namespace {

// Image and key list files are small; anything bigger is not one of them.
constexpr std::size_t kInputCap = 1 << 20;

}  // namespace

bool refuse(Failure* failure, const std::string& message) {
    *failure = {kBadInput, message};
    return false;
}

CLI::Validator limit(std::function<bool(const std::string&)> ok, const std::string& message) {
    return CLI::Validator(
        [ok, message](std::string& value) { return ok(value) ? std::string() : message; }, "");
}

bool is_decimal(const std::string& text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits &&
           text.find_first_not_of("0123456789", digits) == std::string::npos;
}

CLI::Validator decimal() {
    return CLI::Validator(
        [](std::string& text) {
            if (!is_decimal(text)) {
                return "'" + text +
                       "' is not a decimal number (every number the command takes is decimal)";
            }
            // Leading zeros stay decimal: "010" is ten, never eight.
            const std::size_t sign = text[0] == '-' ? 1 : 0;
            const std::size_t first = text.find_first_not_of('0', sign);
            text = first == std::string::npos ? "0" : text.substr(0, sign) + text.substr(first);
            return std::string();
        },
        "");
}

CLI::Validator number_from(long long low, long long high, const std::string& message) {
    return limit(
        [low, high](const std::string& text) {
            long long n = 0;
            return CLI::detail::lexical_cast(text, n) && n >= low && n <= high;
        },
        message);
}

CLI::Validator hex_digits(std::size_t digits, const std::string& message) {
    return limit(
        [digits](const std::string& text) {
            std::vector<std::uint8_t> bytes;
            return text.size() == digits && parse_hex(text, &bytes);
        },
        message);
}

std::string image_in_help() {
    return "image file, in any of the forms (told by its content, whatever its name): " +
           format_list();
}

std::string image_out_help() {
    return "image file, written in the form its extension or --format names: " + format_list();
}

bool output_format(const std::string& path, const std::string& name, ImageFormat* format,
                   std::string* error) {
    if (!name.empty()) {
        if (format_from_name(name, format)) {
            return true;
        }
        *error = "--format " + name + " is not a form; the forms are " + format_list();
        return false;
    }
    if (format_from_path(path, format)) {
        return true;
    }
    *error =
        path + ": its extension names no form; name one with --format FORM, of " + format_list();
    return false;
}

bool parse_blocks(const std::string& text, int* first, int* last) {
    const auto dash = text.find('-', 1);
    if (!is_decimal(text.substr(0, dash)) ||
        (dash != std::string::npos && !is_decimal(text.substr(dash + 1)))) {
        return false;
    }
    try {
        std::size_t used = 0;
        const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
        *first = std::stoi(a, &used);
        if (used != a.size()) {
            return false;
        }
        *last = *first;
        if (dash != std::string::npos) {
            const std::string b = text.substr(dash + 1);
            *last = std::stoi(b, &used);
            if (used != b.size()) {
                return false;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool block_in_card(int block, std::string* error) {
    if (!has_block(kLargestLayout, block)) {
        *error = "block " + std::to_string(block) + " is outside the card (" +
                 block_range(kLargestLayout) + " on the largest, a 4K card)";
        return false;
    }
    return true;
}

CLI::Validator block_argument(bool range) {
    return CLI::Validator(
        [range](std::string& text) {
            int first = 0, last = 0;
            if (!parse_blocks(text, &first, &last) || (!range && first != last)) {
                return "'" + text +
                       (range ? "' is not a block or a range FIRST-LAST"
                              : "' is not a block number");
            }
            std::string error;
            if (!block_in_card(first, &error) || !block_in_card(last, &error)) {
                return error;
            }
            if (first > last) {
                return "the range " + text + " ends before it starts";
            }
            return std::string();
        },
        "");
}

void block_options(CLI::App* sub, Step* s, const char* what, bool range) {
    sub->add_option("BLOCK", s->block_text, what)->check(block_argument(range));
    sub->add_option("--sector", s->sector,
                    "a sector instead: its blocks (0 to 4 on a Mini, 15 on a 1K, 31 on a 2K, 39 "
                    "on a 4K card)")
        ->transform(decimal())
        ->check(number_from(0, sector_count(kLargestLayout) - 1, "takes 0 to 39"));
}

bool select_blocks(Step* s, Failure* failure) {
    if (s->sector != kNoSector) {
        if (!s->block_text.empty()) {
            return refuse(failure, "give a block or --sector, not both");
        }
        // The session takes the blocks from the card's layout.
        s->first = first_block(kLargestLayout, s->sector);
        s->last = trailer_block(kLargestLayout, s->sector);
        return true;
    }
    if (s->block_text.empty()) {
        return refuse(failure, "a block is required (BLOCK, FIRST-LAST, or --sector N)");
    }
    parse_blocks(s->block_text, &s->first, &s->last);
    return true;
}

bool data_bytes(const std::string& data, bool as_text, std::size_t size, Block* out,
                std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (as_text) {
        for (char c : data) {
            if (c < 0x20 || c > 0x7E) {
                *error = "text data takes printable ASCII characters only";
                return false;
            }
        }
        bytes.assign(data.begin(), data.end());
    } else if (!parse_hex(data, &bytes)) {
        *error = "'" + data + "' is not hex (two digits a byte)";
        return false;
    }
    if (bytes.empty() || bytes.size() > size) {
        *error = "data takes 1 to " + std::to_string(size) + (as_text ? " characters" : " bytes");
        return false;
    }
    out->fill(0);
    std::copy(bytes.begin(), bytes.end(), out->begin());
    return true;
}

std::string trailer_problem(int block) {
    return "block " + std::to_string(block) + " is the trailer of sector " +
           std::to_string(sector_of(kLargestLayout, block)) +
           " and its access bytes are not valid (each bit next to its inverse): writing it "
           "would lock the sector for good";
}

std::string unknown_bytes_path(const std::string& image_file) {
    return image_file + ".unknown";
}

std::string unknown_bytes_text(const CardImage& image) {
    std::string out = "# bytes the dump could not read: block, then ? for each unknown byte\n";
    for (int b = 0; b < block_count(image.layout); ++b) {
        std::string mask;
        for (int i = 0; i < kBlockSize; ++i) {
            mask += image.unknown.test(static_cast<std::size_t>(b * kBlockSize + i)) ? '?' : '.';
        }
        if (mask.find('?') != std::string::npos) {
            out += std::to_string(b) + " " + mask + "\n";
        }
    }
    return out;
}

bool parse_unknown_bytes(const std::string& text, CardImage* image, std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto space = line.find(' ');
        int block = -1, last = -1;
        const std::string mask = space == std::string::npos ? "" : line.substr(space + 1);
        if (!parse_blocks(line.substr(0, space), &block, &last) || block != last || block < 0 ||
            block >= block_count(image->layout) ||
            mask.size() != static_cast<std::size_t>(kBlockSize) ||
            mask.find_first_not_of("?.") != std::string::npos) {
            *error = "line " + std::to_string(number) +
                     " is not a block number and a mask of 16 ? or . characters";
            return false;
        }
        for (int i = 0; i < kBlockSize; ++i) {
            if (mask[i] == '?') {
                image->unknown.set(static_cast<std::size_t>(block * kBlockSize + i));
            }
        }
    }
    return true;
}

std::string fixed_access_problem(int block, const Block& trailer) {
    if (!access_bytes_valid(trailer) || !access_bits_fixed(trailer)) {
        return "";
    }
    const auto bits = access_conditions(trailer);
    std::string data;
    for (int i = 0; i < 3; ++i) {
        data += (i == 0 ? "" : "; ") + std::string("block ") + std::to_string(i) + " " +
                data_rights_text(bits[i]);
    }
    return "block " + std::to_string(block) + " is the trailer of sector " +
           std::to_string(sector_of(kLargestLayout, block)) +
           " and its access bits let no key change them again: the sector would keep for good " +
           data + "; its trailer " + trailer_rights_text(bits[3]);
}

bool load_image(Step* s, Failure* failure) {
    std::string content, why;
    if (!read_regular_file(s->file, kInputCap, &content, &why)) {
        *failure = {kFileError, why};
        return false;
    }
    // The content tells the form: files are renamed, and the peers' names overlap. Content of no
    // form at all is read as its name says, for that form's own word on what is wrong.
    ImageFormat named{};
    bool parsed = false;
    if (!format_from_content(content, &named) && format_from_path(s->file, &named)) {
        s->format = named;
        parsed = parse_image(named, content, &s->image, &why, ImageSizes::any);
    } else {
        parsed = read_image(content, &s->image, &s->format, &why, ImageSizes::any);
    }
    if (!parsed) {
        *failure = {kBadInput, s->file + ": " + why};
        return false;
    }
    // A partial dump of a form that cannot mark unknown bytes names them beside it. Its marks are
    // read whatever form the content is (JSON read by content may be the Proxmark3 form): they
    // only ever keep more bytes off the card.
    const std::string marks = unknown_bytes_path(s->file);
    std::FILE* probe = std::fopen(marks.c_str(), "rb");
    if (probe == nullptr) {
        return true;
    }
    std::fclose(probe);
    if (!read_regular_file(marks, kInputCap, &content, &why)) {
        *failure = {kFileError, why};
        return false;
    }
    if (!parse_unknown_bytes(content, &s->image, &why)) {
        *failure = {kBadInput, marks + ": " + why};
        return false;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

std::string mask_trailer_hex(std::string hex) {
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i < 12 || i >= 20) {
            hex[i] = '*';
        }
    }
    return hex;
}

bool outcome_unknown(int code) {
    return code == -2 || code == -3 || code == -4 || code == application::sw::kNotFound;
}

}  // namespace skerrick_tool
