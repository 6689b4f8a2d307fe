// rfsim --card takes an image in each form the card library reads, told by its content: the
// card it serves, saved at exit, is the image byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "card_image.h"
#include "rfsim_process.h"

namespace rfsim_test {
namespace {

using skerrick_tool::CardAnswer;
using skerrick_tool::CardImage;
using skerrick_tool::ImageFormat;

CardImage sample_image(const skerrick_tool::CardLayout& layout = skerrick_tool::kLayout1K) {
    CardImage image(layout);
    for (int b = 0; b < block_count(layout); ++b) {
        for (int i = 0; i < skerrick_tool::kBlockSize; ++i) {
            image.blocks[b][i] = static_cast<std::uint8_t>(b * 11 + i * 5 + 3);
        }
        if (is_trailer(layout, b)) {
            const std::uint8_t access[4] = {0x7F, 0x07, 0x88, 0x69};
            std::copy(access, access + 4, image.blocks[b].begin() + 6);
        }
    }
    const CardAnswer answer = skerrick_tool::standard_answer(layout, {0x5A, 0x3C, 0x9E, 0x17});
    const std::uint8_t block0[8] = {
        0x5A,       0x3C,           0x9E,          0x17, 0x5A ^ 0x3C ^ 0x9E ^ 0x17,
        answer.sak, answer.atqa[0], answer.atqa[1]};
    std::copy(block0, block0 + 8, image.blocks[0].begin());
    return image;
}

std::string run_with_card(const std::string& name, const std::string& content,
                          std::string* errors) {
    const std::string file = temp_path(name), saved = temp_path("saved_" + name + ".mfd");
    std::ofstream(file, std::ios::binary) << content;
    RfsimProcess sim;
    EXPECT_TRUE(sim.start({"--card", file, "--save", saved}));
    const int status = sim.stop();
    *errors = sim.errors();
    const std::string out = status == 0 ? read_file(saved) : "";
    unlink(file.c_str());
    unlink(saved.c_str());
    return out;
}

TEST(RfsimCardForms, EachFormServesItsImage) {
    const CardImage image = sample_image();
    const std::string raw = skerrick_tool::encode_image(ImageFormat::mfd, image);
    struct Case {
        const char* file;  // the name says nothing for some: the content decides
        ImageFormat format;
    };
    const Case kCases[] = {
        {"card.mfd", ImageFormat::mfd},          {"card.dump", ImageFormat::mfd},
        {"card.eml", ImageFormat::eml},          {"card.json", ImageFormat::json},
        {"card.mct", ImageFormat::mct},          {"mct_dump.txt", ImageFormat::mct},
        {"card.nfc", ImageFormat::nfc},          {"card.pm3.json", ImageFormat::proxmark},
        {"flipper_named.bin", ImageFormat::nfc},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        std::string errors;
        EXPECT_EQ(run_with_card(c.file, skerrick_tool::encode_image(c.format, image), &errors), raw)
            << errors;
    }
}

TEST(RfsimCardForms, AFlipperFileWithUnknownBytesIsRefused) {
    CardImage image = sample_image();
    image.unknown.set(5 * 16 + 2);
    std::string errors;
    EXPECT_EQ(
        run_with_card("partial.nfc", skerrick_tool::encode_image(ImageFormat::nfc, image), &errors),
        "");
    EXPECT_NE(errors.find("leaves bytes unknown"), std::string::npos) << errors;
}

// A Mini and a 4K card, each in the forms that say their size.
TEST(RfsimCardForms, EachSizeIsServedFromTheFormsThatHoldIt) {
    for (const skerrick_tool::CardLayout& layout :
         {skerrick_tool::layout_of(skerrick_tool::CardSize::mini),
          skerrick_tool::layout_of(skerrick_tool::CardSize::k4)}) {
        const CardImage image = sample_image(layout);
        const std::string raw = skerrick_tool::encode_image(ImageFormat::mfd, image);
        for (ImageFormat f :
             {ImageFormat::nfc, ImageFormat::proxmark, ImageFormat::mct, ImageFormat::json}) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(static_cast<int>(f)));
            std::string errors;
            EXPECT_EQ(run_with_card("sized", skerrick_tool::encode_image(f, image), &errors), raw)
                << errors;
        }
    }
}

}  // namespace
}  // namespace rfsim_test
