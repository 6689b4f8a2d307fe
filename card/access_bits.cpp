#include "access_bits.h"

#include <algorithm>

namespace skerrick_tool {

namespace {

constexpr Who N = Who::never, A = Who::a, B = Who::b, AB = Who::both;

// Indexed by C1C2C3 as a number (C1 the high bit).
constexpr DataRights kData[8] = {
    /* 000 */ {AB, AB, AB, AB},
    /* 001 */ {AB, N, N, AB},
    /* 010 */ {AB, N, N, N},
    /* 011 */ {B, B, N, N},
    /* 100 */ {AB, B, N, N},
    /* 101 */ {B, N, N, N},
    /* 110 */ {AB, B, B, AB},
    /* 111 */ {N, N, N, N},
};
constexpr TrailerRights kTrailer[8] = {
    /* 000 */ {A, A, N, A, A},
    /* 001 */ {A, A, A, A, A},
    /* 010 */ {N, A, N, A, N},
    /* 011 */ {B, AB, B, N, B},
    /* 100 */ {B, AB, N, N, B},
    /* 101 */ {N, AB, B, N, N},
    /* 110 */ {N, AB, N, N, N},
    /* 111 */ {N, AB, N, N, N},
};

}  // namespace

std::array<int, 4> access_conditions(const Block& trailer) {
    const unsigned c1 = trailer[7] >> 4, c2 = trailer[8] & 0x0F, c3 = trailer[8] >> 4;
    std::array<int, 4> bits{};
    for (int block = 0; block < 4; ++block) {
        // Bit n of each nibble belongs to block n. Bytes 7 and 8 of 07 80 give c1 0, c2 0 and c3
        // 8, so blocks 0 to 2 get 0 and block 3 gets 1.
        bits[block] = static_cast<int>(((c1 >> block) & 1) << 2 | ((c2 >> block) & 1) << 1 |
                                       ((c3 >> block) & 1));
    }
    return bits;
}

std::array<std::uint8_t, 3> access_bytes(const std::array<int, 4>& conditions) {
    unsigned c1 = 0, c2 = 0, c3 = 0;
    for (int block = 0; block < 4; ++block) {
        c1 |= ((conditions[block] >> 2) & 1u) << block;
        c2 |= ((conditions[block] >> 1) & 1u) << block;
        c3 |= (conditions[block] & 1u) << block;
    }
    // Conditions {0, 0, 0, 1} make c3 8 and yield FF 07 80.
    return {static_cast<std::uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF)),
            static_cast<std::uint8_t>(c1 << 4 | (~c3 & 0xF)),
            static_cast<std::uint8_t>(c3 << 4 | c2)};
}

DataRights data_rights(int bits) {
    // The mask keeps the index inside the eight rows.
    return kData[bits & 7];
}
TrailerRights trailer_rights(int bits) {
    return kTrailer[bits & 7];
}

bool key_b_readable(int trailer_bits) {
    return trailer_rights(trailer_bits).key_b_read != Who::never;
}

bool allowed(Who who, KeyType key, int trailer_bits) {
    // Comes before the table entry, so even Who::both refuses a readable key B.
    if (key == KeyType::b && key_b_readable(trailer_bits)) {
        return false;
    }
    switch (who) {
        case Who::never:
            return false;
        case Who::a:
            return key == KeyType::a;
        case Who::b:
            return key == KeyType::b;
        case Who::both:
            return true;
    }
    return false;
}

bool may_write_blocks(const Block& trailer, KeyType key, const std::vector<int>& blocks) {
    if (!access_bytes_valid(trailer)) {
        return false;
    }
    const auto bits = access_conditions(trailer);
    const int t = bits[3];
    for (int i : blocks) {
        if (i == 3) {
            const TrailerRights rights = trailer_rights(t);
            if (!allowed(rights.key_a_write, key, t) || !allowed(rights.access_write, key, t) ||
                !allowed(rights.key_b_write, key, t)) {
                return false;
            }
        } else if (!allowed(data_rights(bits[i]).write, key, t)) {
            return false;
        }
    }
    return true;
}

bool trailer_write_applies(const Block& current, const Block& next, KeyType key) {
    if (!access_bytes_valid(current)) {
        return false;
    }
    const int t = access_conditions(current)[3];
    const TrailerRights rights = trailer_rights(t);
    const bool same_access =
        std::equal(current.begin() + 6, current.begin() + 10, next.begin() + 6);
    return allowed(rights.key_a_write, key, t) && allowed(rights.key_b_write, key, t) &&
           (same_access || allowed(rights.access_write, key, t));
}

bool access_bits_fixed(const Block& trailer) {
    const int t = access_conditions(trailer)[3];
    const Who who = trailer_rights(t).access_write;
    return !allowed(who, KeyType::a, t) && !allowed(who, KeyType::b, t);
}

std::string who_text(Who who) {
    switch (who) {
        case Who::never:
            return "never";
        case Who::a:
            return "A";
        case Who::b:
            return "B";
        case Who::both:
            return "A|B";
    }
    return "never";
}

}  // namespace skerrick_tool
