// The key calculator against the formula written out in key_cases.h, with the constants this tree
// is configured with, and against the literal keys of the default constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "key_cases.h"
#include "tumbrel.h"

namespace {

using keycases::kConfigured;
using keycases::Key;
using keycases::OpKey;
using keycases::Serial;

// Inputs in heap blocks of exactly their size, so that a read or write past them is caught by
// the address sanitizer.
Key KeyOf(const Serial& serial) {
    auto s = std::make_unique<unsigned char[]>(4);
    auto out = std::make_unique<unsigned char[]>(6);
    std::memcpy(s.get(), serial.data(), 4);
    Cala_Key(s.get(), out.get());
    Key k;
    std::memcpy(k.data(), out.get(), 6);
    return k;
}

Key KeyOpOf(const Serial& serial, const OpKey& opkey) {
    auto s = std::make_unique<unsigned char[]>(4);
    auto p = std::make_unique<unsigned char[]>(6);
    auto out = std::make_unique<unsigned char[]>(6);
    std::memcpy(s.get(), serial.data(), 4);
    std::memcpy(p.get(), opkey.data(), 6);
    Cala_KeyOP(s.get(), p.get(), out.get());
    Key k;
    std::memcpy(k.data(), out.get(), 6);
    return k;
}

// The operator key under which Cala_KeyOP gives Cala_Key's result.
OpKey BuiltInOpKey() {
    const auto& c = kConfigured;
    return {keycases::B(256 - c.t0), keycases::B(256 - c.t1), c.r2, c.x3, c.x4, c.m5};
}

// A small xorshift source of serial numbers and operator keys.
struct Bytes {
    std::uint32_t state = 0x9E3779B9u;
    std::uint8_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state >> 11);
    }
};

TEST(KeyCalc, TableOfCasesMatchesTheFormula) {
    for (const auto& c : keycases::kCases) {
        EXPECT_EQ(KeyOf(c.serial), keycases::ExpectedKey(kConfigured, c.serial));
        EXPECT_EQ(KeyOpOf(c.serial, c.opkey),
                  keycases::ExpectedKeyOp(kConfigured, c.serial, c.opkey));
    }
}

TEST(KeyCalc, DefaultConstantsGiveTheListedKeys) {
    if (!(kConfigured == keycases::kDefaults)) {
        GTEST_SKIP() << "this tree is configured with other key constants than the defaults";
    }
    for (const auto& c : keycases::kCases) {
        EXPECT_EQ(KeyOf(c.serial), c.key);
        EXPECT_EQ(KeyOpOf(c.serial, c.opkey), c.keyOp);
        // The listed keys also confirm the formula the other tests compare with.
        EXPECT_EQ(keycases::ExpectedKey(keycases::kDefaults, c.serial), c.key);
        EXPECT_EQ(keycases::ExpectedKeyOp(keycases::kDefaults, c.serial, c.opkey), c.keyOp);
    }
}

TEST(KeyCalc, BuiltInKeyEqualsTheOperatorVariantWithTheBuiltInOperatorKeyForManySerials) {
    const OpKey builtIn = BuiltInOpKey();
    Bytes rnd;
    for (int i = 0; i < 20000; ++i) {
        const Serial s{rnd.next(), rnd.next(), rnd.next(), rnd.next()};
        ASSERT_EQ(KeyOf(s), KeyOpOf(s, builtIn));
        ASSERT_EQ(KeyOf(s), keycases::ExpectedKey(kConfigured, s));
    }
}

TEST(KeyCalc, OperatorVariantMatchesTheFormulaForManyInputs) {
    Bytes rnd;
    for (int i = 0; i < 20000; ++i) {
        const Serial s{rnd.next(), rnd.next(), rnd.next(), rnd.next()};
        const OpKey p{rnd.next(), rnd.next(), rnd.next(), rnd.next(), rnd.next(), rnd.next()};
        ASSERT_EQ(KeyOpOf(s, p), keycases::ExpectedKeyOp(kConfigured, s, p));
    }
}

// Which output bytes each serial byte enters: S0 -> D3, D5; S1 -> D2; S2 -> D1; S3 -> D0, D4.
struct Reach {
    int serialByte;
    std::set<int> outputs;
};
const Reach kReach[] = {{0, {3, 5}}, {1, {2}}, {2, {1}}, {3, {0, 4}}};

// With an operator key that lets every bit through (P2 = 00, P5 = FF), each output a serial byte
// enters takes 256 values as that byte does; every other output stays as it was.
TEST(KeyCalc, EachSerialByteChangesExactlyTheOutputsItEnters) {
    const Serial base{0x11, 0x03, 0x13, 0x7F};
    const OpKey open{0x21, 0x42, 0x00, 0x84, 0x18, 0xFF};
    for (const auto& r : kReach) {
        SCOPED_TRACE("S" + std::to_string(r.serialByte));
        const Key k0 = KeyOpOf(base, open);
        const Key b0 = KeyOf(base);
        std::set<std::uint8_t> seen[6];
        for (int v = 0; v < 256; ++v) {
            Serial s = base;
            s[r.serialByte] = static_cast<std::uint8_t>(v);
            const Key k = KeyOpOf(s, open);
            const Key b = KeyOf(s);
            for (int d = 0; d < 6; ++d) {
                if (r.outputs.count(d)) {
                    seen[d].insert(k[d]);
                } else {
                    ASSERT_EQ(k[d], k0[d]) << "D" << d << " moved with the operator key";
                    ASSERT_EQ(b[d], b0[d]) << "D" << d << " moved with the built-in key";
                }
            }
        }
        for (int d : r.outputs) {
            EXPECT_EQ(seen[d].size(), 256u) << "D" << d;
        }
    }
}

// With the built-in key, flipping one bit of a serial byte changes each output it enters through
// a one-to-one step (D0, D1, D3, D4); D2 changes exactly when R2 leaves that bit clear. D5 goes
// through the mask M5 after a sum, so only its value is checked.
TEST(KeyCalc, EachSerialByteChangesTheBuiltInKeyWhereItsMaskLetsItThrough) {
    const Serial base{0x11, 0x03, 0x13, 0x7F};
    const Key b0 = KeyOf(base);
    for (const auto& r : kReach) {
        for (int bit = 0; bit < 8; ++bit) {
            Serial s = base;
            s[r.serialByte] = static_cast<std::uint8_t>(s[r.serialByte] ^ (1u << bit));
            const Key b = KeyOf(s);
            const Key want = keycases::ExpectedKey(kConfigured, s);
            for (int d : r.outputs) {
                SCOPED_TRACE("S" + std::to_string(r.serialByte) + " bit " + std::to_string(bit) +
                             ", D" + std::to_string(d));
                EXPECT_EQ(b[d], want[d]);
                if (d == 2) {
                    EXPECT_EQ(b[d] != b0[d], !(kConfigured.r2 >> bit & 1));
                } else if (d != 5) {
                    EXPECT_NE(b[d], b0[d]);
                }
            }
        }
    }
}

TEST(KeyCalc, EachOperatorKeyByteEntersOnlyItsOwnOutput) {
    const Serial s{0x5A, 0x00, 0xA5, 0x3C};
    const OpKey base{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    const Key k0 = KeyOpOf(s, base);
    for (int i = 0; i < 6; ++i) {
        OpKey p = base;
        p[i] = static_cast<std::uint8_t>(p[i] ^ 0x5A);
        const Key k = KeyOpOf(s, p);
        for (int d = 0; d < 6; ++d) {
            if (d == i) {
                EXPECT_NE(k[d], k0[d]) << "P" << i;
            } else {
                EXPECT_EQ(k[d], k0[d]) << "P" << i << " moved D" << d;
            }
        }
    }
}

TEST(KeyCalc, OperatorSumsWrapModulo256) {
    const Key k = KeyOpOf({0x00, 0x00, 0x90, 0xF0}, {0x20, 0x70, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(k[0], 0x10);  // F0 + 20 = 110
    EXPECT_EQ(k[1], 0x00);  // 90 + 70 = 100
    const Key e = KeyOpOf({0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(e[0], 0xFE);
    EXPECT_EQ(e[1], 0x00);
}

TEST(KeyCalc, AnAllZeroOperatorKeyZeroesD5AndPassesS3S2S1) {
    Bytes rnd;
    for (int i = 0; i < 256; ++i) {
        const Serial s{rnd.next(), rnd.next(), rnd.next(), rnd.next()};
        const Key k = KeyOpOf(s, {0, 0, 0, 0, 0, 0});
        EXPECT_EQ(k[0], s[3]);
        EXPECT_EQ(k[1], s[2]);
        EXPECT_EQ(k[2], s[1]);
        EXPECT_EQ(k[5], 0);
    }
}

// A null array makes the call do nothing rather than crash the host.
TEST(KeyCalc, ANullArrayWritesNothing) {
    const unsigned char serial[4] = {0x11, 0x03, 0x13, 0x7F};
    const unsigned char opkey[6] = {1, 2, 3, 4, 5, 6};
    struct Row {
        bool serial, opkey;
    };
    const Row rows[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& r : rows) {
        unsigned char out[6];
        std::memset(out, 0xEE, sizeof out);
        Cala_KeyOP(r.serial ? serial : nullptr, r.opkey ? opkey : nullptr, out);
        for (unsigned char b : out) {
            EXPECT_EQ(b, 0xEE);
        }
    }
    unsigned char out[6];
    std::memset(out, 0xEE, sizeof out);
    Cala_Key(nullptr, out);
    for (unsigned char b : out) {
        EXPECT_EQ(b, 0xEE);
    }
    Cala_Key(serial, nullptr);
    Cala_KeyOP(serial, opkey, nullptr);
}

// The output may be the serial's or the operator key's own array.
TEST(KeyCalc, TheOutputMayOverlapTheInputs) {
    for (const auto& c : keycases::kCases) {
        unsigned char buf[6] = {c.serial[0], c.serial[1], c.serial[2], c.serial[3], 0xEE, 0xEE};
        Cala_Key(buf, buf);
        EXPECT_EQ(0, std::memcmp(buf, keycases::ExpectedKey(kConfigured, c.serial).data(), 6));

        unsigned char s[6] = {c.serial[0], c.serial[1], c.serial[2], c.serial[3], 0xEE, 0xEE};
        Cala_KeyOP(s, c.opkey.data(), s);
        const Key want = keycases::ExpectedKeyOp(kConfigured, c.serial, c.opkey);
        EXPECT_EQ(0, std::memcmp(s, want.data(), 6));

        unsigned char p[6];
        std::memcpy(p, c.opkey.data(), 6);
        Cala_KeyOP(c.serial.data(), p, p);
        EXPECT_EQ(0, std::memcmp(p, want.data(), 6));
    }
}

TEST(KeyCalc, SampleExports) {
    EXPECT_EQ(fnTumbrel(), 42);
    EXPECT_EQ(nTumbrel, 0);
    CTumbrel a;
    CTumbrel b;
    EXPECT_EQ(&(b = a), &b);
}

}  // namespace
