#include "card_answer.h"

#include "card_image.h"

namespace skerrick_tool {

CardAnswer standard_answer(const CardLayout& layout, std::vector<std::uint8_t> uid) {
    CardAnswer answer;
    const bool double_size = uid.size() == 7;
    answer.uid = std::move(uid);
    const bool k4 = layout.size == CardSize::k4;
    answer.atqa = {static_cast<std::uint8_t>((k4 ? 0x02 : 0x04) | (double_size ? 0x40 : 0)), 0x00};
    answer.sak = layout.size == CardSize::mini ? 0x09 : k4 ? 0x18 : 0x08;
    return answer;
}

bool answer_of(const CardImage& image, CardAnswer* answer) {
    if (image.answer.has_value()) {
        *answer = *image.answer;
        return true;
    }
    for (int i = 0; i < 8; ++i) {
        if (image.unknown[static_cast<std::size_t>(i)]) {
            return false;
        }
    }
    const Block& b0 = image.blocks[0];
    answer->uid.assign(b0.begin(), b0.begin() + 4);
    answer->sak = b0[5];
    answer->atqa = {b0[6], b0[7]};
    return true;
}

}  // namespace skerrick_tool
