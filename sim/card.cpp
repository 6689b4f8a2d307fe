#include "card.h"

#include <algorithm>

#include "access_bits.h"

namespace rfsim {
namespace {

namespace lib = skerrick_tool;

std::uint8_t* block_ptr(Card& card, int block) {
    return card.image.data() + block * kBlockSize;
}
const std::uint8_t* block_ptr(const Card& card, int block) {
    return card.image.data() + block * kBlockSize;
}

std::uint8_t mask(lib::Who who) {
    switch (who) {
        case lib::Who::never:
            return kNever;
        case lib::Who::a:
            return kKeyA;
        case lib::Who::b:
            return kKeyB;
        case lib::Who::both:
            break;
    }
    return kKeyAB;
}

lib::Who who_of(std::uint8_t mask) {
    const bool a = (mask & kKeyA) != 0, b = (mask & kKeyB) != 0;
    return a && b ? lib::Who::both : a ? lib::Who::a : b ? lib::Who::b : lib::Who::never;
}

std::array<DataAccess, 8> data_table() {
    std::array<DataAccess, 8> table{};
    for (int bits = 0; bits < 8; ++bits) {
        const lib::DataRights r = lib::data_rights(bits);
        table[bits] = {mask(r.read), mask(r.write), mask(r.increment), mask(r.decrement)};
    }
    return table;
}

std::array<TrailerAccess, 8> trailer_table() {
    std::array<TrailerAccess, 8> table{};
    for (int bits = 0; bits < 8; ++bits) {
        const lib::TrailerRights r = lib::trailer_rights(bits);
        // Key A never reads back.
        table[bits] = {kNever,
                       mask(r.key_a_write),
                       mask(r.access_read),
                       mask(r.access_write),
                       mask(r.key_b_read),
                       mask(r.key_b_write)};
    }
    return table;
}

// Common gate of every block access: a login to this block's sector that still holds.
AccessResult check_login(const Card& card, int block, AccessBits& bits) {
    if (card.login_sector < 0 || card.login_sector != sector_of(card.layout, block)) {
        return AccessResult::no_login;
    }
    auto decoded = sector_access(card, card.login_sector);
    if (!decoded) {
        return AccessResult::blocked;
    }
    bits = *decoded;
    return AccessResult::ok;
}

void copy_field(std::uint8_t* to, const std::uint8_t* from, int offset, int length) {
    std::copy(from + offset, from + offset + length, to + offset);
}

}  // namespace

const std::array<DataAccess, 8> kDataAccess = data_table();
const std::array<TrailerAccess, 8> kTrailerAccess = trailer_table();

bool allowed(std::uint8_t who, const Card& card, const AccessBits& bits) {
    return lib::allowed(who_of(who),
                        card.login_key == KeyType::A ? lib::KeyType::a : lib::KeyType::b,
                        bits[kTrailerGroup]);
}

std::array<std::uint8_t, 3> encode_access(const AccessBits& bits) {
    return lib::access_bytes({bits[0], bits[1], bits[2], bits[3]});
}

std::optional<AccessBits> decode_access(const std::uint8_t* access_bytes) {
    Block trailer{};
    std::copy(access_bytes, access_bytes + 3, trailer.begin() + kAccessOffset);
    if (!lib::access_bytes_valid(trailer)) {
        return std::nullopt;
    }
    const std::array<int, 4> conditions = lib::access_conditions(trailer);
    AccessBits bits{};
    for (int g = 0; g <= kTrailerGroup; ++g) {
        bits[g] = static_cast<std::uint8_t>(conditions[g]);
    }
    return bits;
}

Card make_default_card(const Uid& uid, const Key& key, const CardLayout& layout) {
    Card card;
    card.layout = layout;
    card.image.assign(static_cast<std::size_t>(byte_count(layout)), 0);
    card.uid_length = uid.size() == 7 ? 7 : 4;
    std::uint8_t* b0 = card.image.data();
    std::copy_n(uid.begin(), std::min<std::size_t>(uid.size(), card.uid_length), b0);
    int at = card.uid_length;
    if (card.uid_length == 4) {
        b0[at++] = b0[0] ^ b0[1] ^ b0[2] ^ b0[3];
    }
    // SAK and ATQA (lower byte first, as on the air), then fixed manufacturer bytes.
    const std::uint16_t atqa = card_atqa(card);
    at = skerrick_tool::sak_offset(card.uid_length);
    b0[at++] = layout.sak;
    b0[at++] = static_cast<std::uint8_t>(atqa & 0xFF);
    b0[at++] = static_cast<std::uint8_t>(atqa >> 8);
    for (std::uint8_t fill = 0x62; at < kBlockSize; ++at, ++fill) {
        b0[at] = fill;
    }
    const auto access = encode_access(kDefaultAccess);
    for (int s = 0; s < sector_count(layout); ++s) {
        std::uint8_t* t = block_ptr(card, trailer_block(layout, s));
        std::copy(key.begin(), key.end(), t + kKeyAOffset);
        std::copy(access.begin(), access.end(), t + kAccessOffset);
        t[kAccessOffset + 3] = kDefaultGeneralPurposeByte;
        std::copy(key.begin(), key.end(), t + kKeyBOffset);
    }
    return card;
}

Card card_from_image(const Image& image) {
    Card card;
    skerrick_tool::layout_for_bytes(image.size(), &card.layout);
    card.image = image;
    card.image.resize(static_cast<std::size_t>(byte_count(card.layout)), 0);
    Block b0{};
    std::copy_n(card.image.begin(), kBlockSize, b0.begin());
    card.uid_length = skerrick_tool::uid_length(b0, card.layout);
    return card;
}

Uid card_uid(const Card& card) {
    return Uid(card.image.begin(), card.image.begin() + card.uid_length);
}

Uid auth_uid(const Card& card) {
    return Uid(card.image.begin() + card.uid_length - 4, card.image.begin() + card.uid_length);
}

std::uint16_t card_atqa(const Card& card) {
    return atqa_of(card.layout, card.uid_length);
}

std::uint8_t card_sak(const Card& card) {
    return card.layout.sak;
}

std::optional<AccessBits> sector_access(const Card& card, int sector) {
    return decode_access(block_ptr(card, trailer_block(card.layout, sector)) + kAccessOffset);
}

bool key_b_readable(const AccessBits& bits) {
    return lib::key_b_readable(bits[kTrailerGroup]);
}

LoginResult login(Card& card, int sector, KeyType type, const Key& key) {
    drop_login(card);
    if (!sector_access(card, sector)) {
        return LoginResult::blocked;
    }
    const std::uint8_t* t = block_ptr(card, trailer_block(card.layout, sector));
    const std::uint8_t* stored = t + (type == KeyType::A ? kKeyAOffset : kKeyBOffset);
    if (!std::equal(key.begin(), key.end(), stored)) {
        return LoginResult::wrong_key;
    }
    card.login_sector = sector;
    card.login_key = type;
    return LoginResult::ok;
}

void drop_login(Card& card) {
    card.login_sector = -1;
}

void power_down(Card& card) {
    drop_login(card);
    card.halted = false;
    card.air = AirState::idle;
    card.unlock_step = 0;
    card.backdoor_write_block = -1;
}

AccessResult read_block(const Card& card, int block, Block& out) {
    AccessBits bits{};
    const AccessResult gate = check_login(card, block, bits);
    if (gate != AccessResult::ok) {
        return gate;
    }
    const std::uint8_t* src = block_ptr(card, block);
    if (!is_trailer(card.layout, block)) {
        if (!allowed(kDataAccess[bits[access_group(card.layout, block)]].read, card, bits)) {
            return AccessResult::denied;
        }
        std::copy(src, src + kBlockSize, out.begin());
        return AccessResult::ok;
    }
    const TrailerAccess& t = kTrailerAccess[bits[kTrailerGroup]];
    const bool access = allowed(t.access_read, card, bits);
    const bool key_b = allowed(t.key_b_read, card, bits);
    if (!access && !key_b) {
        return AccessResult::denied;
    }
    Block result{};  // key A never reads back
    if (access) {
        copy_field(result.data(), src, kAccessOffset, kAccessLength);
    }
    if (key_b) {
        copy_field(result.data(), src, kKeyBOffset, static_cast<int>(Key().size()));
    }
    out = result;
    return AccessResult::ok;
}

WriteResult write_block(Card& card, int block, const Block& data) {
    AccessBits bits{};
    const AccessResult gate = check_login(card, block, bits);
    if (gate != AccessResult::ok) {
        return {gate, false};
    }
    std::uint8_t* dst = block_ptr(card, block);
    if (!is_trailer(card.layout, block)) {
        // Block 0 holds the manufacturer data and is read-only whatever its access bits say, but
        // on a gen2 card.
        if ((block == 0 && card.magic != Magic::gen2) ||
            !allowed(kDataAccess[bits[access_group(card.layout, block)]].write, card, bits)) {
            return {AccessResult::denied, false};
        }
        std::copy(data.begin(), data.end(), dst);
        return {AccessResult::ok, false};
    }
    const TrailerAccess& t = kTrailerAccess[bits[kTrailerGroup]];
    const bool key_a = allowed(t.key_a_write, card, bits);
    const bool access = allowed(t.access_write, card, bits);
    const bool key_b = allowed(t.key_b_write, card, bits);
    if (!key_a && !access && !key_b) {
        return {AccessResult::denied, false};
    }
    const int key_length = static_cast<int>(Key().size());
    if (key_a) {
        copy_field(dst, data.data(), kKeyAOffset, key_length);
    }
    if (access) {
        copy_field(dst, data.data(), kAccessOffset, kAccessLength);
    }
    if (key_b) {
        copy_field(dst, data.data(), kKeyBOffset, key_length);
    }
    WriteResult result;
    if (!sector_access(card, sector_of(card.layout, block))) {
        // A real card takes such bytes and never opens the sector again.
        result.sector_blocked_now = true;
        drop_login(card);
    }
    return result;
}

}  // namespace rfsim
