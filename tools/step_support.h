// What several steps share: their inputs' checks (blocks, hex data, image files), the limits
// declared on their options, and how card bytes and keys are shown.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "card_image.h"
#include "steps.h"

namespace skerrick_tool {

constexpr const char* kMaskedKey = "************";

// A limit on an option's value: `ok` tells a value the option takes; `message` is what the
// command says of one it does not (CLI11 puts the option's name before it).
CLI::Validator limit(std::function<bool(const std::string&)> ok, const std::string& message);
// Digits, with a minus sign before them or not.
bool is_decimal(const std::string& text);
// Every number the command takes is decimal: a transform that refuses anything else and drops
// leading zeros, before CLI11 (which reads "010" as octal and "0x10" as hex) converts it.
CLI::Validator decimal();
// A whole number from `low` to `high`.
CLI::Validator number_from(long long low, long long high, const std::string& message);
// Exactly `digits` hex digits.
CLI::Validator hex_digits(std::size_t digits, const std::string& message);
// The help of an image FILE the step reads (its form told by its content) or writes (its form
// by its extension or --format), naming the forms.
std::string image_in_help();
std::string image_out_help();
// The form an image is written in: `name` (--format) when given, else the file's extension;
// false with a message listing the forms for neither.
bool output_format(const std::string& path, const std::string& name, ImageFormat* format,
                   std::string* error);

// Bad input, found before the session: *failure says so; false.
bool refuse(Failure* failure, const std::string& message);

// "7", "4-7": the numbers of a block or a range, not checked against the card.
bool parse_blocks(const std::string& text, int* first, int* last);
bool block_in_card(int block, std::string* error);
// BLOCK of a step: one block inside the card, or (when ranges are taken) a range in order.
CLI::Validator block_argument(bool range);

// BLOCK (with `what` as its help) and --sector, the two ways to name blocks.
void block_options(CLI::App* sub, Step* s, const char* what, bool range);
// The blocks of BLOCK or --sector into s->first and s->last: exactly one of them given.
bool select_blocks(Step* s, Failure* failure);

// Hex or text data as it goes on the card: padded with zero bytes to `size`.
bool data_bytes(const std::string& data, bool as_text, std::size_t size, Block* out,
                std::string* error);

// Before the card is known, blocks are checked against the largest card's layout: every smaller
// card's blocks are laid out as its first ones. The session checks them against the card's.
inline constexpr const CardLayout& kLargestLayout = layout_of(CardSize::k4);

std::string trailer_problem(int block);
// Valid access bits that no key may change once written, in words; empty for any others.
std::string fixed_access_problem(int block, const Block& trailer);

// Beside an image of a form that cannot mark unknown bytes (.mfd, .eml, .pm3.json), a partial
// dump writes FILE.unknown: a line for each block with unknown bytes, its number and a mask of
// its 16 bytes ('?' unknown, '.' read). A restore of the image reads it when it is there.
std::string unknown_bytes_path(const std::string& image_file);
std::string unknown_bytes_text(const CardImage& image);
bool parse_unknown_bytes(const std::string& text, CardImage* image, std::string* error);

// Reads the step's image file into s->image, with the unknown bytes its FILE.unknown names.
bool load_image(Step* s, Failure* failure);

// Text from the card shown safely: printable ASCII as it is, anything else as \xNN.
std::string printable(const std::string& text);
// A trailer's hex with its key bytes masked (bytes 0 to 5 and 10 to 15).
std::string mask_trailer_hex(std::string hex);

// The frame went out (or may have) and its answer was lost: the card may have stored it.
bool outcome_unknown(int code);

template <typename Call>
int timed(long* elapsed_ms, Call call) {
    const auto start = std::chrono::steady_clock::now();
    const int r = call();
    *elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
    return r;
}

}  // namespace skerrick_tool
