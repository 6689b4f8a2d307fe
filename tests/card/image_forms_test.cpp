// Every image form through every other, and the peers' forms against files written from their
// published descriptions (fixtures/).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "card_image.h"
#include "image_form.h"
#include "test_images.h"

namespace skerrick_tool {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(CARD_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(parse_hex(hex, &out)) << hex;
    return out;
}

// A card of the size with every byte distinct enough to catch a shifted or swapped block; a
// 7-byte UID card's block 0 holds the UID and maker bytes, and the image the answer told by the
// reader.
CardImage sample_image(int uid_size, const CardLayout& layout = kLayout1K) {
    CardImage image = patterned_image(layout);
    const auto uid = bytes(uid_size == 4 ? "DEADBEEF" : "04A1B2C3D4E5F6");
    std::copy(uid.begin(), uid.end(), image.blocks[0].begin());
    const CardAnswer answer = standard_answer(layout, uid);
    if (uid_size == 4) {
        image.blocks[0][4] = 0xDE ^ 0xAD ^ 0xBE ^ 0xEF;
        image.blocks[0][5] = answer.sak;
        image.blocks[0][6] = answer.atqa[0];
        image.blocks[0][7] = answer.atqa[1];
    } else {
        image.answer = answer;
    }
    return image;
}

// Read in part on a card of any size: sector 2 not opened, the last sector's key A hidden, one
// byte of block 13 not read.
CardImage partly_read_any(CardImage image) {
    const CardLayout& layout = image.layout;
    for (int i = first_block(layout, 2) * kBlockSize;
         i < (trailer_block(layout, 2) + 1) * kBlockSize; ++i) {
        image.unknown.set(static_cast<std::size_t>(i));
    }
    const int last = trailer_block(layout, sector_count(layout) - 1);
    for (int i = 0; i < 6; ++i) {
        image.unknown.set(static_cast<std::size_t>(last * kBlockSize + i));
    }
    image.unknown.set(13 * kBlockSize + 7);
    return image;
}

struct FormCase {
    ImageFormat format;
    const char* name;
    bool marks_unknown;
    bool carries_answer;
};
const FormCase kForms[] = {
    {ImageFormat::mfd, "mfd", false, false}, {ImageFormat::eml, "eml", false, false},
    {ImageFormat::json, "json", true, true}, {ImageFormat::mct, "mct", true, false},
    {ImageFormat::nfc, "nfc", true, true},   {ImageFormat::proxmark, "pm3", false, true},
};

// What a known byte of the image reads as after a trip through forms that cannot mark unknown
// bytes: the partial form's.
CardImage through_partial(const CardImage& image) {
    std::string text, error;
    EXPECT_TRUE(encode_image(ImageFormat::mfd, image, EncodeOptions{true}, &text, &error));
    CardImage back;
    EXPECT_TRUE(parse_image(ImageFormat::mfd, text, &back, &error, ImageSizes::any)) << error;
    back.answer = image.answer;
    return back;
}

void expect_same(const CardImage& got, const CardImage& want, bool answer_kept) {
    EXPECT_EQ(got.unknown, want.unknown);
    for (int b = 0; b < block_count(want.layout); ++b) {
        for (int i = 0; i < kBlockSize; ++i) {
            if (!want.unknown[static_cast<std::size_t>(b * kBlockSize + i)]) {
                ASSERT_EQ(got.blocks[b][i], want.blocks[b][i]) << "block " << b << " byte " << i;
            }
        }
    }
    CardAnswer a, b;
    const bool got_answer = answer_of(got, &a), want_answer = answer_of(want, &b);
    if (answer_kept) {
        ASSERT_EQ(got_answer, want_answer);
        EXPECT_EQ(a, b);
    } else {
        EXPECT_FALSE(got.answer.has_value() && got.answer->uid.size() == 7);
    }
}

// Each image, of each size, written in one form, read, written in another and read again: the
// same size, every byte known where it was known, unknown bytes unknown wherever both forms mark
// them, and the UID, ATQA and SAK kept wherever both forms carry them.
TEST(ImageForms, EveryFormThroughEveryOther) {
    struct ImageCase {
        std::string what;
        CardImage image;
    };
    std::vector<ImageCase> kImages = {
        {"1K, 4-byte UID, partly read as the other tests read it", partly_read(sample_image(4))},
    };
    // Sector 0 not opened, the card's answer known from its selection.
    for (int uid_size : {4, 7}) {
        CardImage image = sample_image(uid_size);
        image.answer = standard_answer(
            kLayout1K, {image.blocks[0].begin(), image.blocks[0].begin() + uid_size});
        for (int i = 0; i < 4 * kBlockSize; ++i) {
            image.unknown.set(static_cast<std::size_t>(i));
        }
        kImages.push_back({std::to_string(uid_size) + "-byte UID, sector 0 not read", image});
    }
    for (const CardLayout& layout : kCardLayouts) {
        // A Mini card has a 4-byte UID only.
        for (int uid_size :
             layout.size == CardSize::mini ? std::vector<int>{4} : std::vector<int>{4, 7}) {
            const std::string what =
                std::string(layout.name) + ", " + std::to_string(uid_size) + "-byte UID";
            kImages.push_back({what, sample_image(uid_size, layout)});
            kImages.push_back(
                {what + ", partly read", partly_read_any(sample_image(uid_size, layout))});
        }
    }
    for (const ImageCase& c : kImages) {
        for (const FormCase& first : kForms) {
            for (const FormCase& second : kForms) {
                SCOPED_TRACE(std::string(c.what) + ": " + first.name + " then " + second.name);
                CardImage image = c.image;
                // Block 0 not read and a first form that keeps no answer: the UID is lost (the
                // Flipper form then refuses the image, as its own test shows).
                if (c.image.unknown[0] && first.marks_unknown && !first.carries_answer) {
                    continue;
                }
                // The Flipper form has no 2K card.
                const bool refused =
                    c.image.layout.size == CardSize::k2 &&
                    (first.format == ImageFormat::nfc || second.format == ImageFormat::nfc);
                if (refused) {
                    std::string text, error;
                    EXPECT_FALSE(
                        encode_image(ImageFormat::nfc, image, EncodeOptions{true}, &text, &error));
                    EXPECT_NE(error.find("2K card cannot be written as .nfc"), std::string::npos)
                        << error;
                    continue;
                }
                for (const FormCase* f : {&first, &second}) {
                    std::string text, error;
                    ASSERT_TRUE(encode_image(f->format, image, EncodeOptions{true}, &text, &error))
                        << error;
                    CardImage back;
                    ASSERT_TRUE(parse_image(f->format, text, &back, &error, ImageSizes::any))
                        << error;
                    ASSERT_EQ(back.layout, c.image.layout);
                    ImageFormat found = ImageFormat::mfd;
                    CardImage by_content;
                    ASSERT_TRUE(read_image(text, &by_content, &found, &error, ImageSizes::any))
                        << error;
                    EXPECT_EQ(found == ImageFormat::proxmark ? ImageFormat::json : found,
                              f->format == ImageFormat::proxmark ? ImageFormat::json : f->format);
                    EXPECT_EQ(by_content.blocks, back.blocks);
                    image = back;
                }
                const bool marked = first.marks_unknown && second.marks_unknown;
                const bool kept = first.carries_answer && second.carries_answer;
                CardImage want = marked ? c.image : through_partial(c.image);
                expect_same(image, want, kept);
            }
        }
    }
}

// The Flipper files: each version's ATQA order, the sizes the form names, "??" bytes with a
// trailer's three fields each known or unknown as a whole, comments and CR LF line ends.
TEST(ImageForms, FlipperFilesOfEachVersionAndSize) {
    struct Case {
        const char* file;
        CardSize size;
        const char* uid;
        const char* atqa_on_air;
        std::uint8_t sak;
        std::vector<int> unknown_bytes;  // block * 16 + byte
    };
    std::vector<int> v4_unknown;
    for (int i = 10; i < 16; ++i) {
        v4_unknown.push_back(15 * 16 + i);
    }
    for (int i = 0; i < 16; ++i) {
        v4_unknown.push_back(21 * 16 + i);
    }
    v4_unknown.push_back(30 * 16 + 7);
    const Case kCases[] = {
        {"flipper_1k_v4.nfc", CardSize::k1, "5A3C9E17", "0400", 0x08, v4_unknown},
        {"flipper_4k_uid7_v3.nfc", CardSize::k4, "04A1B2C3D4E5F6", "4200", 0x18, {}},
        {"flipper_mini_v2.nfc",
         CardSize::mini,
         "31323334",
         "0400",
         0x09,
         {7 * 16, 7 * 16 + 1, 7 * 16 + 2, 7 * 16 + 3, 7 * 16 + 4, 7 * 16 + 5}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        CardImage image;
        std::string error;
        ASSERT_TRUE(parse_image(ImageFormat::nfc, text, &image, &error, ImageSizes::any)) << error;
        if (c.size != CardSize::k1) {
            CardImage one_k;
            std::string refused;
            EXPECT_FALSE(parse_image(ImageFormat::nfc, text, &one_k, &refused));
            EXPECT_NE(refused.find("supports 1K cards only"), std::string::npos) << refused;
        }
        EXPECT_EQ(image.layout.size, c.size);
        ASSERT_TRUE(image.answer.has_value());
        EXPECT_EQ(to_hex(image.answer->uid.data(), image.answer->uid.size()), c.uid);
        EXPECT_EQ(to_hex(image.answer->atqa.data(), 2), c.atqa_on_air);
        EXPECT_EQ(image.answer->sak, c.sak);
        std::vector<int> unknown;
        for (int i = 0; i < byte_count(image.layout); ++i) {
            if (image.unknown[static_cast<std::size_t>(i)]) {
                unknown.push_back(i);
            }
        }
        EXPECT_EQ(unknown, c.unknown_bytes);
        const int last = block_count(image.layout) - 1;
        EXPECT_EQ(
            to_hex(image.blocks[last]).substr(12, 8),
            "7F0788" + to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(
                                                            0x40 + sector_count(image.layout) - 1)}
                                  .data(),
                              1));
        // Written again, the file's own lines come back, its comments aside.
        const std::string again = kNfcForm.encode(image);
        std::istringstream in(text);
        std::string line;
        int compared = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const bool older = line.rfind("Version:", 0) == 0 || line.rfind("ATQA:", 0) == 0 ||
                               line.rfind("Data format version:", 0) == 0;
            if (line.empty() || line[0] == '#' || older) {
                continue;
            }
            EXPECT_NE(again.find(line + "\n"), std::string::npos) << line;
            ++compared;
        }
        EXPECT_EQ(compared, block_count(image.layout) + 5);
        EXPECT_NE(again.find("\nVersion: 4\n"), std::string::npos);
        EXPECT_NE(again.find("\nData format version: 2\n"), std::string::npos);
        // ATQA most significant byte first, whatever the version read.
        const std::string msb =
            std::string(c.atqa_on_air).substr(2, 2) + " " + std::string(c.atqa_on_air).substr(0, 2);
        EXPECT_NE(again.find("\nATQA: " + msb + "\n"), std::string::npos) << again.substr(0, 300);
    }
}

TEST(ImageForms, FlipperKeepsATrailersFieldsWholeAndRefusesWhatItCannotHold) {
    CardImage image = sample_image(4);
    image.unknown.set(7 * 16 + 2);   // one byte of sector 1's key A
    image.unknown.set(11 * 16 + 9);  // the user byte of sector 2's access bytes
    image.unknown.set(5 * 16 + 3);   // one data byte
    std::string text, error;
    ASSERT_TRUE(encode_image(ImageFormat::nfc, image, EncodeOptions{}, &text, &error)) << error;
    EXPECT_NE(text.find("\nBlock 7: ?? ?? ?? ?? ?? ?? 7F 07 88 01 "), std::string::npos);
    EXPECT_NE(text.find("\nBlock 11: " + to_hex(&image.blocks[11][0], 1) + " "), std::string::npos);
    EXPECT_NE(text.find(" ?? ?? ?? ?? " + to_hex(&image.blocks[11][10], 1)), std::string::npos);
    EXPECT_NE(text.find("\nBlock 5: " + to_hex(&image.blocks[5][0], 1) + " " +
                        to_hex(&image.blocks[5][1], 1) + " " + to_hex(&image.blocks[5][2], 1) +
                        " ?? " + to_hex(&image.blocks[5][4], 1)),
              std::string::npos);

    CardImage two_k{layout_of(CardSize::k2)};
    EXPECT_FALSE(encode_image(ImageFormat::nfc, two_k, EncodeOptions{}, &text, &error));
    EXPECT_NE(error.find("MINI, 1K and 4K"), std::string::npos) << error;
    CardImage no_block0 = sample_image(4);
    for (int i = 0; i < 16; ++i) {
        no_block0.unknown.set(i);
    }
    EXPECT_FALSE(encode_image(ImageFormat::nfc, no_block0, EncodeOptions{}, &text, &error));
    EXPECT_NE(error.find("UID is unknown"), std::string::npos) << error;
    no_block0.answer = standard_answer(kLayout1K, bytes("DEADBEEF"));
    ASSERT_TRUE(encode_image(ImageFormat::nfc, no_block0, EncodeOptions{}, &text, &error));
    EXPECT_NE(text.find("\nUID: DE AD BE EF\nATQA: 00 04\nSAK: 08\n"), std::string::npos);
    EXPECT_NE(text.find("\nBlock 0: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n"),
              std::string::npos);
}

TEST(ImageForms, BrokenFlipperFilesAreRefusedWithTheLine) {
    const std::string good = encode_image(ImageFormat::nfc, sample_image(4));
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string content;
        const char* message;
    };
    const Case kCases[] = {
        {"other file", edited("Flipper NFC device", "Flipper RFID key"), "line 1: not a"},
        {"version 1", edited("Version: 4", "Version: 1"), "versions 2 to 4"},
        {"version 5", edited("Version: 4", "Version: 5"), "versions 2 to 4"},
        {"other device", edited("Device type: Mifare Classic", "Device type: NTAG/Ultralight"),
         "\"NTAG/Ultralight\" device"},
        {"2K type", edited("Mifare Classic type: 1K", "Mifare Classic type: 2K"),
         "type \"2K\" (MINI, 1K or 4K)"},
        {"no UID", edited("UID: DE AD BE EF\n", ""), "no \"UID:\" line"},
        {"UID of 5", edited("UID: DE AD BE EF", "UID: DE AD BE EF 01"), "4 or 7 bytes"},
        {"UID unspaced", edited("UID: DE AD BE EF", "UID: DEADBEEF"), "4 or 7 bytes"},
        {"UID not block 0", edited("UID: DE AD BE EF", "UID: DE AD BE EE"),
         "disagrees with block 0"},
        {"block 64", good + "Block 64: " + std::string(47, '0') + "\n", "blocks 0 to 63"},
        {"block twice", good + "Block 3: " + std::string(47, '0') + "\n", "block 3 appears twice"},
        {"short block", edited("Block 9: ", "Block 9: 00 "), "(block 9 (sector 2)) is not 16"},
        {"half unknown", edited("Block 9: ", "Block 9: ?0 "), "(block 9 (sector 2))"},
        {"no colon", edited("SAK: 08", "SAK 08"), "is not a \"Key: value\" line"},
        {"data format 3", edited("Data format version: 2", "Data format version: 3"),
         "data format 3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CardImage image;
        std::string error;
        EXPECT_FALSE(parse_image(ImageFormat::nfc, c.content, &image, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// MifareClassicTool's export: blocks left out or written as dashes are unknown, "--" bytes too.
TEST(ImageForms, MctJsonExportMarksWhatWasNotRead) {
    CardImage image;
    std::string error;
    ImageFormat found = ImageFormat::mfd;
    ASSERT_TRUE(read_image(fixture("mct_export.json"), &image, &found, &error)) << error;
    EXPECT_EQ(found, ImageFormat::json);
    EXPECT_EQ(partial_sectors(image), (std::vector<int>{1, 2}));
    for (int i = 0; i < byte_count(image.layout); ++i) {
        const int b = i / 16, at = i % 16;
        const bool unknown = (b >= 4 && b < 8) || b == 8 || (b == 11 && at < 6);
        ASSERT_EQ(image.unknown[static_cast<std::size_t>(i)], unknown) << b << " " << at;
    }
    EXPECT_EQ(to_hex(image.blocks[11]).substr(12), "7F078842B0B1B2B3B402");
    EXPECT_FALSE(image.answer.has_value());
}

// The Proxmark3 client's three file types, a 7-byte UID in "Card", its ATQA in the order on the
// air, and "SectorKeys" agreeing with the trailers.
TEST(ImageForms, ProxmarkDumpsOfEachFileType) {
    for (const char* file : {"pm3_mfcard.json", "pm3_mfc_v2.json", "pm3_mfc_v3.json"}) {
        SCOPED_TRACE(file);
        const std::string text = fixture(file);
        CardImage image;
        std::string error;
        ImageFormat found = ImageFormat::mfd;
        ASSERT_TRUE(read_image(text, &image, &found, &error)) << error;
        EXPECT_TRUE(image.unknown.none());
        ASSERT_TRUE(image.answer.has_value());
        EXPECT_EQ(to_hex(image.answer->uid.data(), 7), "045B6C7D8E9FA0");
        EXPECT_EQ(to_hex(image.answer->atqa.data(), 2), "4400");
        EXPECT_EQ(image.answer->sak, 0x08);
        EXPECT_EQ(to_hex(image.blocks[0]), "045B6C7D8E9FA0084400112233445566");

        auto doc = nlohmann::ordered_json::parse(text);
        doc["SectorKeys"]["4"]["KeyB"] = "000000000000";
        EXPECT_FALSE(parse_image(ImageFormat::json, doc.dump(), &image, &error));
        EXPECT_NE(error.find("\"SectorKeys\" entry \"4\": \"KeyB\" disagrees with block 19"),
                  std::string::npos)
            << error;
        doc = nlohmann::ordered_json::parse(text);
        doc["Card"]["UID"] = "045B6C7D8E9FA1";
        EXPECT_FALSE(parse_image(ImageFormat::json, doc.dump(), &image, &error));
        EXPECT_NE(error.find("disagrees with block 0"), std::string::npos) << error;
    }
}

// Written, the Proxmark3 form has the fields and names of the client's own "mfc v2" file.
TEST(ImageForms, ProxmarkFormIsWrittenWithTheClientsFieldNames) {
    const auto client = nlohmann::ordered_json::parse(fixture("pm3_mfc_v2.json"));
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::json, client.dump(), &image, &error)) << error;
    const auto ours = nlohmann::ordered_json::parse(encode_image(ImageFormat::proxmark, image));
    auto names = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) {
            out.push_back(it.key());
        }
        return out;
    };
    EXPECT_EQ(names(ours), names(client));
    EXPECT_EQ(ours["FileType"], "mfc v2");
    EXPECT_EQ(ours["Card"], client["Card"]);
    EXPECT_EQ(ours["blocks"], client["blocks"]);
    ASSERT_EQ(ours["SectorKeys"].size(), client["SectorKeys"].size());
    for (const char* field : {"KeyA", "KeyB", "AccessConditions"}) {
        EXPECT_EQ(ours["SectorKeys"]["9"][field], client["SectorKeys"]["9"][field]) << field;
    }
    EXPECT_EQ(names(ours["SectorKeys"]["9"]), names(client["SectorKeys"]["9"]));
    // What an older client reads: every block from "0" on, in order, as 32 hex digits.
    int expected = 0;
    for (auto it = ours["blocks"].begin(); it != ours["blocks"].end(); ++it, ++expected) {
        EXPECT_EQ(it.key(), std::to_string(expected));
        EXPECT_EQ(it->get<std::string>().size(), 32u);
    }
    EXPECT_EQ(expected, 64);
}

// Reading takes the form from the content, whatever the name; a file of no form is refused with
// the list of forms.
TEST(ImageForms, ReadingChoosesTheFormByContent) {
    const CardImage image = sample_image(4);
    std::string mct_txt = encode_image(ImageFormat::mct, image);
    std::string eml_commented = "# dumped by hand\n" + encode_image(ImageFormat::eml, image);
    eml_commented.insert(eml_commented.find('\n', 200) + 1, "# sector 1\n");
    struct Case {
        const char* what;
        std::string content;
        ImageFormat format;
    };
    // A raw dump whose first bytes read as text is still a raw dump: its other bytes are not.
    CardImage texty = image;
    const std::string header = "+Sector: 0\n{\n";
    std::copy(header.begin(), header.end(), texty.blocks[0].begin());
    const Case kCases[] = {
        {"raw dump", encode_image(ImageFormat::mfd, image), ImageFormat::mfd},
        {"raw dump starting as text", encode_image(ImageFormat::mfd, texty), ImageFormat::mfd},
        {"eml with comments", eml_commented, ImageFormat::eml},
        {"mct plain text", mct_txt, ImageFormat::mct},
        {"own json", encode_image(ImageFormat::json, image), ImageFormat::json},
        {"pm3 json", encode_image(ImageFormat::proxmark, image), ImageFormat::json},
        {"flipper", encode_image(ImageFormat::nfc, image), ImageFormat::nfc},
        {"flipper with comments first", "# saved\n" + encode_image(ImageFormat::nfc, image),
         ImageFormat::nfc},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CardImage back;
        std::string error;
        ImageFormat found = ImageFormat::proxmark;
        ASSERT_TRUE(read_image(c.content, &back, &found, &error)) << error;
        EXPECT_EQ(found, c.format);
        EXPECT_EQ(back.blocks[1], image.blocks[1]);
        EXPECT_EQ(back.blocks[63], image.blocks[63]);
    }
    for (const std::string& junk :
         {std::string("hello\n"), std::string(1000, '\0'), std::string()}) {
        CardImage back;
        std::string error;
        ImageFormat found;
        EXPECT_FALSE(read_image(junk, &back, &found, &error));
        EXPECT_NE(error.find(format_list()), std::string::npos) << error;
    }
}

// Writing takes the form from the extension or from its name; anything else names the forms.
TEST(ImageForms, WritingChoosesTheFormByExtensionOrName) {
    struct Case {
        const char* text;
        bool by_name;
        bool known;
        ImageFormat format;
    };
    const Case kCases[] = {
        {"card.nfc", false, true, ImageFormat::nfc},  {"CARD.NFC", false, true, ImageFormat::nfc},
        {"card.dump", false, true, ImageFormat::mfd}, {"card.raw", false, true, ImageFormat::mfd},
        {"card.txt", false, false, ImageFormat::mfd}, {"nfc", true, true, ImageFormat::nfc},
        {"PM3", true, true, ImageFormat::proxmark},   {"mfd", true, true, ImageFormat::mfd},
        {"json", true, true, ImageFormat::json},      {"txt", true, false, ImageFormat::mfd},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ImageFormat f = ImageFormat::eml;
        const bool known = c.by_name ? format_from_name(c.text, &f) : format_from_path(c.text, &f);
        ASSERT_EQ(known, c.known);
        if (known) {
            EXPECT_EQ(f, c.format);
        }
    }
    EXPECT_EQ(format_list(),
              "mfd (.mfd, .bin, .dump, .raw), eml (.eml), json (.json), mct (.mct), nfc (.nfc), "
              "pm3 (.pm3.json)");
}

// `#` lines in an .eml file are comments, as the Proxmark3 client's loader takes them; a message
// names the file's own line.
TEST(ImageForms, EmlCommentLinesAreSkipped) {
    const CardImage image = sample_image(4);
    std::string eml = "# a card\n" + encode_image(ImageFormat::eml, image);
    eml.insert(eml.find('\n', 9 + 33 * 4) + 1, "# sector 1\n");
    CardImage back;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::eml, eml, &back, &error)) << error;
    EXPECT_EQ(back.blocks, image.blocks);
    const std::string bad = eml.replace(eml.find(to_hex(image.blocks[9])), 1, "G");
    EXPECT_FALSE(parse_image(ImageFormat::eml, bad, &back, &error));
    EXPECT_NE(error.find("line 12 is not 32 hex digits"), std::string::npos) << error;
}

// A partial form of a card whose block 0 was not read takes the UID, check byte, SAK and ATQA
// from the card's answer, so that the Proxmark3 form's "Card" agrees with its block 0.
TEST(ImageForms, APartialFormTakesBlockZeroFromTheCardsAnswer) {
    CardImage image = sample_image(4);
    image.answer = standard_answer(kLayout1K, bytes("DEADBEEF"));
    for (int i = 0; i < kBlockSize; ++i) {
        image.unknown.set(static_cast<std::size_t>(i));
    }
    std::string text, error;
    ASSERT_TRUE(encode_image(ImageFormat::proxmark, image, EncodeOptions{true}, &text, &error));
    CardImage back;
    ASSERT_TRUE(parse_image(ImageFormat::proxmark, text, &back, &error)) << error;
    EXPECT_EQ(to_hex(back.blocks[0]), "DEADBEEF22080400" + std::string(16, '0'));
}

}  // namespace
}  // namespace skerrick_tool
