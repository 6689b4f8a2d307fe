// A driver library loaded by name: only its exports are called, as any host does.
#include <vector>

#include "card_link.h"
#include "driver_api.h"

namespace skerrick_tool {

namespace {

class LibraryLink final : public CardLink {
  public:
    bool load(const std::string& path, std::string* error, int* exit_code) {
        if (!library_.open(path, error)) {
            *error = "cannot load the driver library " + path + ": " + *error;
            *exit_code = 3;
            return false;
        }
        bind(library_, &api_);
        // The entry points this link calls, in the order a missing one is reported.
#define SKERRICK_TOOL_CALLED(name) \
    { #name, api_.name != nullptr }
        const std::pair<const char*, bool> names[] = {
            SKERRICK_TOOL_CALLED(link_begin),       SKERRICK_TOOL_CALLED(rf_link_com),
            SKERRICK_TOOL_CALLED(rf_card),          SKERRICK_TOOL_CALLED(rf_rd_cardnum),
            SKERRICK_TOOL_CALLED(link_end),         SKERRICK_TOOL_CALLED(rf_rd_card),
            SKERRICK_TOOL_CALLED(rf_wr_card),       SKERRICK_TOOL_CALLED(rf_rd_bala_mf1),
            SKERRICK_TOOL_CALLED(rf_wr_bala_mf1),   SKERRICK_TOOL_CALLED(rf_load_key),
            SKERRICK_TOOL_CALLED(rf_modi_key_look), SKERRICK_TOOL_CALLED(rf_modi_key_look_other),
        };
#undef SKERRICK_TOOL_CALLED
        for (const auto& [name, found] : names) {
            if (!found) {
                *error = "the driver library " + path + " has no entry point " + name;
                *exit_code = 4;
                return false;
            }
        }
        return true;
    }

    int open(int port) override {
        api_.link_begin();
        return api_.rf_link_com(port);
    }
    int find_card(std::string* number) override {
        if (api_.rf_card() != 0) {
            return -1;
        }
        char text[64] = {};
        api_.rf_rd_cardnum(text);
        *number = text;
        return 0;
    }
    void close() override {
        api_.link_end();
    }
    bool key_b_supported() const override {
        return false;
    }
    std::string reader_name() const override {
        return "a driver library's exports";
    }

    // The exports log in on the next access to another sector, with the loaded key; their
    // sector is block / 4 whatever the card, so each four blocks of a 16-block sector log in
    // again on their own.
    int login(int, int first_block, const Key& key) override {
        if (key.type != KeyType::a) {
            return kNotThroughLibrary;
        }
        use_key_a(key.hex);
        // A read logs in; its data is read again by the caller's read (one exchange more).
        Block ignored{};
        const int r = read(first_block, &ignored);
        return r;
    }
    int read(int block, Block* out) override {
        char buffer[80] = {};
        const int r = api_.rf_rd_card(0, 0, block, kBlockSize, buffer);
        std::vector<std::uint8_t> bytes;
        if (r != 0) {
            return r;
        }
        if (!parse_hex(std::string(buffer, 32), &bytes) || bytes.size() != kBlockSize) {
            return -3;
        }
        std::copy(bytes.begin(), bytes.end(), out->begin());
        return 0;
    }
    int write(int block, const Block& data) override {
        return api_.rf_wr_card(0, 0, block, kBlockSize, to_hex(data).c_str());
    }
    int read_purse(const std::string& key_a, std::string* record) override {
        use_key_a(key_a);
        char buffer[64] = {};
        const int r = api_.rf_rd_bala_mf1(buffer);
        if (r == 0) {
            *record = buffer;
        }
        return r;
    }
    int write_purse(const std::string& key_a, const std::string& record) override {
        use_key_a(key_a);
        return api_.rf_wr_bala_mf1(record.c_str());
    }
    int change_keys(const std::string& key_a, const std::string& cardno, const std::string& basekey,
                    int sector) override {
        use_key_a(key_a);
        return sector == SKERRICK_SECTORS_TWO_AND_THREE
                   ? api_.rf_modi_key_look(cardno.c_str(), basekey.c_str())
                   : api_.rf_modi_key_look_other(cardno.c_str(), basekey.c_str(), sector);
    }

  private:
    void use_key_a(const std::string& key) {
        if (key != loaded_) {
            api_.rf_load_key(0, key.c_str());
            loaded_ = key;
        }
    }

    DriverLibrary library_;
    DriverApi api_;
    std::string loaded_;
};

}  // namespace

std::unique_ptr<CardLink> make_library_link(const std::string& path, std::string* error,
                                            int* exit_code) {
    auto link = std::make_unique<LibraryLink>();
    if (!link->load(path, error, exit_code)) {
        return nullptr;
    }
    return link;
}

}  // namespace skerrick_tool
