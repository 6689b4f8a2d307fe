// Keys the key calculator must give, shared by the native and the Windows tests, and the key
// formula written out on its own so that the library is checked against something it does not
// share code with.
#ifndef RF_TESTS_KEY_CASES_H
#define RF_TESTS_KEY_CASES_H

#include <array>
#include <cstdint>

namespace keycases {

using Serial = std::array<std::uint8_t, 4>;
using OpKey = std::array<std::uint8_t, 6>;
using Key = std::array<std::uint8_t, 6>;

// The nine constants, in the order T0 T1 R2 A3 A4 A5 X3 X4 M5.
struct Constants {
    std::uint8_t t0, t1, r2, a3, a4, a5, x3, x4, m5;
    bool operator==(const Constants& o) const {
        return t0 == o.t0 && t1 == o.t1 && r2 == o.r2 && a3 == o.a3 && a4 == o.a4 && a5 == o.a5 &&
               x3 == o.x3 && x4 == o.x4 && m5 == o.m5;
    }
};

// The build's documented defaults; the literal keys below hold for these.
constexpr Constants kDefaults{0x3C, 0x81, 0x24, 0x5B, 0x17, 0xC9, 0xA6, 0x6E, 0xF3};

#ifdef TUMBREL_T0
// The constants this tree was configured with (the same settings the library is built with).
constexpr Constants kConfigured{TUMBREL_T0, TUMBREL_T1, TUMBREL_R2, TUMBREL_A3, TUMBREL_A4,
                                TUMBREL_A5, TUMBREL_X3, TUMBREL_X4, TUMBREL_M5};
#endif

struct Case {
    Serial serial;
    OpKey opkey;
    Key key;    // Cala_Key under kDefaults
    Key keyOp;  // Cala_KeyOP with opkey under kDefaults
};

// Worked out by hand from the formula: all-zero and all-one inputs, sums that wrap, an operator
// key of zeros and of ones, a serial whose bytes are control characters.
constexpr Case kCases[] = {
    {{0x00, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0xC4, 0x7F, 0x24, 0xFD, 0x79, 0xC1},
     {0x00, 0x00, 0x00, 0x5B, 0x17, 0x00}},
    {{0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xC3, 0x7E, 0xFF, 0xFC, 0x78, 0xC0},
     {0xFE, 0xFE, 0xFF, 0xA5, 0xE9, 0xC8}},
    {{0x11, 0x03, 0x13, 0x7F},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     {0x43, 0x92, 0x27, 0xCA, 0xF8, 0xD2},
     {0x80, 0x15, 0x03, 0x68, 0x93, 0x02}},
    {{0xDE, 0xAD, 0xBE, 0xEF},
     {0x80, 0x90, 0x0F, 0xF0, 0x55, 0xAA},
     {0xB3, 0x3D, 0xAD, 0x9F, 0x68, 0xA3},
     {0x6F, 0x4E, 0xAF, 0xC9, 0x53, 0xA2}},
    {{0x12, 0x34, 0x56, 0x78},
     {0x88, 0xAA, 0x00, 0x00, 0xFF, 0x0F},
     {0x3C, 0xD5, 0x34, 0xCB, 0xE1, 0xD3},
     {0x00, 0x00, 0x34, 0x6D, 0x70, 0x0B}},
    {{0xA5, 0x5A, 0xC3, 0x3C},
     {0xC4, 0x7F, 0x81, 0x3E, 0x10, 0xFF},
     {0x00, 0x42, 0x7E, 0xA6, 0x3D, 0x62},
     {0x00, 0x42, 0xDB, 0x3E, 0x43, 0x6E}},
};

inline std::uint8_t B(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// The operator-key variant, one output byte per line.
inline Key ExpectedKeyOp(const Constants& c, const Serial& s, const OpKey& p) {
    return {B(s[3] + p[0]),           B(s[2] + p[1]),           B(s[1] | p[2]),
            B(B(s[0] + c.a3) ^ p[3]), B(B(s[3] + c.a4) ^ p[4]), B(B(s[0] + c.a5) & p[5])};
}

// The built-in variant, written out on its own rather than through the operator key.
inline Key ExpectedKey(const Constants& c, const Serial& s) {
    return {B(s[3] - c.t0),           B(s[2] - c.t1),           B(s[1] | c.r2),
            B(B(s[0] + c.a3) ^ c.x3), B(B(s[3] + c.a4) ^ c.x4), B(B(s[0] + c.a5) & c.m5)};
}

}  // namespace keycases

#endif
