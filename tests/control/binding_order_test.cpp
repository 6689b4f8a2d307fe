// Binding without a library: the names are looked up in the contract's order, once each, and
// each result lands in the slot of its own name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_points.h"

namespace {

// The binding order of the driver contract, written out independently of the code.
constexpr const char* kContractOrder[] = {
    "rf_link_com1",
    "Clear_CpuCardId",
    "rf_link_com",
    "rf_unlink_com",
    "rf_rd_cardnum",
    "rf_rd_serial",
    "rf_modi_key_look",
    "rf_restore_key",
    "rf_load_key_look",
    "rf_modi_key_look_other",
    "rf_modi_keya_look_other",
    "rf_rd_card",
    "rf_wr_card",
    "rf_load_key",
    "rf_rd_bala_mf1",
    "rf_rd_bala_mf2",
    "rf_wr_bala_mf1_look",
    "rf_wr_bala_mf1",
    "rf_rd_bala_mf1_look",
    "rf_rd_bala_mf2_look",
    "rf_wr_card_mac",
    "rf_rd_cardc",
    "rf_wr_cardc",
    "rd_card",
    "wr_card",
    "rf_beep",
    "read_card",
    "write_card",
    "Rf_Card_Back",
    "rf_card",
    "rf_version",
    "rd_money",
    "Un_LockCpuCard",
    "Anly_CpuCard",
    "Encry_Id",
};

// Hands out the address of one byte per known name, null for the names in `missing`.
struct FakeLibrary {
    // Every lookup is recorded, including those answered with null, so this shows both the order
    // and any repeated request.
    std::vector<std::string> asked;
    std::vector<std::string> missing;
    // Only the addresses matter and nothing is called through them. The position in kContractOrder
    // picks the byte, so the array must stay at least as long as that list, now 35 names.
    char cells[64] = {};

    // Ignores `missing` and records nothing, so a test can ask for an expected address after
    // binding without disturbing `asked`.
    void* Address(const std::string& name) {
        for (std::size_t i = 0; i < std::size(kContractOrder); ++i) {
            if (name == kContractOrder[i]) {
                return &cells[i];
            }
        }
        return nullptr;
    }
    // Static because the binder takes a plain function pointer; `self` is the second argument
    // given to BindEntryPoints.
    static void* Resolve(void* self, const char* name) {
        auto* lib = static_cast<FakeLibrary*>(self);
        lib->asked.push_back(name);
        for (const std::string& m : lib->missing) {
            if (m == name) {
                return nullptr;
            }
        }
        return lib->Address(name);
    }
};

TEST(BindEntryPoints, AsksForEachNameOnceInContractOrder) {
    FakeLibrary lib;
    rfdriver::BindEntryPoints(&FakeLibrary::Resolve, &lib);
    // Comparing whole vectors catches a wrong order, a skipped name and a duplicate in one check.
    EXPECT_EQ(lib.asked,
              std::vector<std::string>(std::begin(kContractOrder), std::end(kContractOrder)));
}

TEST(BindEntryPoints, EachSlotHoldsTheEntryPointOfItsOwnName) {
    FakeLibrary lib;
    const rfdriver::DriverSlots slots = rfdriver::BindEntryPoints(&FakeLibrary::Resolve, &lib);
// The name serves as slot member and as lookup text. The null check is needed because Address
// returns null for a name outside kContractOrder, which an empty slot would match.
#define RF_CHECK_SLOT(name, params)                                              \
    EXPECT_EQ(reinterpret_cast<void*>(slots.name), lib.Address(#name)) << #name; \
    EXPECT_NE(reinterpret_cast<void*>(slots.name), nullptr) << #name;
    RF_ENTRY_POINTS(RF_CHECK_SLOT)
#undef RF_CHECK_SLOT
}

TEST(BindEntryPoints, MissingNamesLeaveTheirSlotsEmptyAndTheRestAreStillBound) {
    FakeLibrary lib;
    // The first and last names of the order, plus two neighbours, so a lookup that stops or shifts
    // at a gap is noticed.
    lib.missing = {"rf_link_com1", "rf_version", "rd_money", "Encry_Id"};
    const rfdriver::DriverSlots slots = rfdriver::BindEntryPoints(&FakeLibrary::Resolve, &lib);
    EXPECT_EQ(lib.asked.size(), 35u);
    EXPECT_EQ(slots.rf_link_com1, nullptr);
    EXPECT_EQ(slots.rf_version, nullptr);
    EXPECT_EQ(slots.rd_money, nullptr);
    EXPECT_EQ(slots.Encry_Id, nullptr);
    // These sit right beside missing names: second in the order, and second to last.
    EXPECT_EQ(reinterpret_cast<void*>(slots.Clear_CpuCardId), lib.Address("Clear_CpuCardId"));
    EXPECT_EQ(reinterpret_cast<void*>(slots.Anly_CpuCard), lib.Address("Anly_CpuCard"));
}

}  // namespace
