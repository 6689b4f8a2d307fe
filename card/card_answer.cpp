#include "card_answer.h"

#include "card_image.h"

namespace skerrick_tool {

CardAnswer standard_answer(const CardLayout& layout, std::vector<std::uint8_t> uid) {
    CardAnswer answer;
    const std::uint16_t atqa = atqa_of(layout, static_cast<int>(uid.size()));
    answer.uid = std::move(uid);
    answer.atqa = {static_cast<std::uint8_t>(atqa & 0xFF), static_cast<std::uint8_t>(atqa >> 8)};
    answer.sak = layout.sak;
    return answer;
}

bool answer_of(const CardImage& image, CardAnswer* answer) {
    if (image.answer.has_value()) {
        *answer = *image.answer;
        return true;
    }
    // Block 0 tells the UID's length by what follows it: a 7-byte UID's SAK and ATQA, or the BCC,
    // SAK and ATQA of a 4-byte one.
    const Block& b0 = image.blocks[0];
    const int length = uid_length(b0, image.layout);
    const int sak = sak_offset(length);
    for (int i = 0; i < sak + 3; ++i) {
        if (image.unknown[static_cast<std::size_t>(i)]) {
            return false;
        }
    }
    answer->uid.assign(b0.begin(), b0.begin() + length);
    answer->sak = b0[static_cast<std::size_t>(sak)];
    answer->atqa = {b0[static_cast<std::size_t>(sak + 1)], b0[static_cast<std::size_t>(sak + 2)]};
    return true;
}

}  // namespace skerrick_tool
