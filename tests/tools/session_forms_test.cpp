// Image files by content and by --format, and the key file a dump writes on request, in-process
// over the simulator's card model.
#include <gtest/gtest.h>

#include "session_test_support.h"

namespace skerrick_tool {
namespace session_test {
namespace {

// A card whose blocks tell one form's rows from another's.
rfsim::Card marked_card() {
    rfsim::Card card = default_card();
    set_block(&card, 5, "00112233445566778899AABBCCDDEEFF");
    set_block(&card, 62, "F0E1D2C3B4A5968778695A4B3C2D1E0F");
    return card;
}

TEST(SessionForms, AnImageIsReadByItsContentWhateverItsName) {
    struct Case {
        const char* written;  // the name the dump writes, whose extension picks the form
        ImageFormat format;
        const char* renamed;  // a name that says another form, or none
    };
    const Case cases[] = {
        {"card.mfd", ImageFormat::mfd, "card.eml"},
        {"card.eml", ImageFormat::eml, "card.mfd"},
        {"card.json", ImageFormat::json, "card.mct"},
        {"card.mct", ImageFormat::mct, "card.txt"},
        {"card.pm3.json", ImageFormat::proxmark, "card.bin"},
        {"card.nfc", ImageFormat::nfc, "card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        SimCardLink link(marked_card());
        const std::string path = temp_path(c.written);
        const Outcome o = run(link, {"dump", path});
        ASSERT_EQ(o.exit_code, kOk) << o.message;
        const std::string renamed = write_file(c.renamed, read_file(path));
        Step s;
        s.file = renamed;
        Failure failure;
        ASSERT_TRUE(load_image(&s, &failure)) << failure.message;
        // Any JSON is read as JSON: the form then tells itself apart by its fields.
        EXPECT_EQ(s.format, c.format == ImageFormat::proxmark ? ImageFormat::json : c.format);
        EXPECT_EQ(s.image.blocks, image_of(link.card()).blocks);
        // The command takes it under that name too.
        const Outcome restored = run(link, {"restore", renamed, "--dry-run"});
        EXPECT_EQ(restored.exit_code, kOk) << restored.message;
    }
}

TEST(SessionForms, ContentOfNoFormGetsItsNamedFormsOwnMessage) {
    const std::string path = write_file("short.mfd", std::string(1000, '\x01'));
    Step s;
    s.file = path;
    Failure failure;
    EXPECT_FALSE(load_image(&s, &failure));
    EXPECT_EQ(failure.exit_code, kBadInput);
    EXPECT_NE(failure.message.find("1000"), std::string::npos) << failure.message;

    s.file = write_file("notes", "nothing of a card here\n");
    EXPECT_FALSE(load_image(&s, &failure));
    EXPECT_NE(failure.message.find(format_list()), std::string::npos) << failure.message;
}

TEST(SessionForms, WritingTakesTheExtensionOrFormat) {
    struct Case {
        std::vector<std::string> args;  // after "dump FILE"
        const char* name;
        ImageFormat want;
    };
    const Case cases[] = {
        {{}, "out.eml", ImageFormat::eml},
        {{"--format", "eml"}, "out.txt", ImageFormat::eml},
        {{"--format", "JSON"}, "out.mfd", ImageFormat::json},
        {{"--format", "pm3"}, "out.json", ImageFormat::proxmark},
        {{"--format", "mct"}, "out", ImageFormat::mct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCardLink link(marked_card());
        const std::string path = temp_path(c.name);
        std::vector<std::string> args{"dump", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run(link, args);
        ASSERT_EQ(o.exit_code, kOk) << o.message;
        const std::string content = read_file(path);
        ImageFormat found{};
        ASSERT_TRUE(format_from_content(content, &found));
        EXPECT_EQ(found, c.want == ImageFormat::proxmark ? ImageFormat::json : c.want);
        // Only the Proxmark3 form names its file type; this tool's own JSON does not.
        EXPECT_EQ(content.find("\"FileType\"") != std::string::npos,
                  c.want == ImageFormat::proxmark);
        CardImage image;
        std::string error;
        ASSERT_TRUE(parse_image(c.want, content, &image, &error)) << error;
        EXPECT_EQ(image.blocks, image_of(link.card()).blocks);
    }
}

TEST(SessionForms, NoFormNamedIsRefusedWithTheListBeforeTheCard) {
    const std::vector<std::vector<std::string>> cases = {
        {"dump", temp_path("card.txt")},
        {"dump", temp_path("card")},
        {"dump", temp_path("card.mfd"), "--format", "flipper"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        SimCardLink link(marked_card());
        const Outcome o = run(link, args);
        EXPECT_EQ(o.exit_code, kBadInput);
        EXPECT_NE(o.message.find(format_list()), std::string::npos) << o.message;
        EXPECT_TRUE(link.calls().empty());
        EXPECT_TRUE(read_file(args[1]).empty());
    }
}

TEST(SessionForms, DumpWritesTheKeysFoundAsAProxmarkKeyFile) {
    rfsim::Card card = marked_card();
    // Sector 2: key A from the key file and key B the built-in initial key; sector 6: key B
    // in no list, so not found.
    set_block(&card, 11, std::string(kOtherKey) + "FF078069" + initial_key());
    set_block(&card, 27, initial_key() + "7F078869" + kKeyB5);
    SimCardLink link(card);
    const std::string keys = write_file("keys.dic", std::string(kOtherKey) + "\n");
    const std::string image = temp_path("card.json");
    const std::string key_bin = temp_path("hf-mf-5A3C9E17-key.bin");
    const Outcome o = run(link, {"--keys", keys, "dump", image, "--keys-out", key_bin});
    ASSERT_EQ(o.exit_code, kDumpIncomplete) << o.message;  // sector 6's key B is unknown
    EXPECT_EQ(o.results[0]["keys_out"], key_bin);
    const std::string content = read_file(key_bin);
    ASSERT_EQ(content.size(), 2u * 16 * 6);
    auto key_at = [&](int sector, int type) {
        return to_hex(
            reinterpret_cast<const std::uint8_t*>(content.data()) + (type * 16 + sector) * 6, 6);
    };
    EXPECT_EQ(key_at(2, 0), kOtherKey);
    EXPECT_EQ(key_at(2, 1), initial_key());
    EXPECT_EQ(key_at(6, 0), initial_key());
    EXPECT_EQ(key_at(6, 1), "FFFFFFFFFFFF");
    // The file is a key file the command takes back.
    std::vector<std::string> parsed;
    std::string error;
    KeyFileForm form{};
    ASSERT_TRUE(parse_key_list(content, &parsed, &error, &form)) << error;
    EXPECT_EQ(form, KeyFileForm::key_bin);
}

TEST(SessionForms, APartialDumpsMarksAreReadWhateverFormItsJsonIs) {
    // A Proxmark3 JSON under a plain .json name cannot mark unknown bytes; FILE.unknown does,
    // and a restore keeps off what it names.
    SimCardLink link(card_with_a_key_b_sector());
    const std::string path = temp_path("card.json");
    Outcome o = run(link, {"dump", path, "--format", "pm3", "--partial"});
    ASSERT_EQ(o.exit_code, kDumpIncomplete) << o.message;
    ASSERT_FALSE(read_file(unknown_bytes_path(path)).empty());
    Step s;
    s.file = path;
    Failure failure;
    ASSERT_TRUE(load_image(&s, &failure)) << failure.message;
    EXPECT_FALSE(block_known(s.image, 24));
    EXPECT_TRUE(block_known(s.image, 20));
    // Dumped again whole, in a form that marks unknown bytes, no stale marks stay beside it.
    SimCardLink whole(default_card());
    o = run(whole, {"dump", path});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_TRUE(read_file(unknown_bytes_path(path)).empty());
}

TEST(SessionForms, KeysOutIsNotTheImage) {
    SimCardLink link(marked_card());
    const std::string path = temp_path("card.mfd");
    const Outcome o = run(link, {"dump", path, "--keys-out", path});
    EXPECT_EQ(o.exit_code, kBadInput);
    EXPECT_TRUE(link.calls().empty());
}

}  // namespace
}  // namespace session_test
}  // namespace skerrick_tool
