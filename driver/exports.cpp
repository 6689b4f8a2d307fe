// The export table: each entry point runs its operation on the process-wide state record and
// turns any C++ exception into -1, so no exception reaches the host.
#include "skerrick.h"
#include "urfSimCom.h"

namespace {

template <typename Operation>
std::int32_t guarded(Operation operation) noexcept {
    try {
        return operation(skerrick::process_state());
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

SKERRICK_API int32_t SKERRICK_CALL link_begin(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::link_begin(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_link_com(int32_t port) {
    return guarded([port](skerrick::driver_state& s) { return skerrick::rf_link_com(s, port); });
}

SKERRICK_API void SKERRICK_CALL rf_unlink_com(void) {
    guarded([](skerrick::driver_state& s) {
        skerrick::rf_unlink_com(s);
        return 0;
    });
}

SKERRICK_API int32_t SKERRICK_CALL link_end(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::link_end(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_card(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::rf_card(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rfsim_card(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::rfsim_card(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_rd_cardnum(char* buffer) {
    return guarded(
        [buffer](skerrick::driver_state& s) { return skerrick::rf_rd_cardnum(s, buffer); });
}

SKERRICK_API int32_t SKERRICK_CALL rfsim_clse(int32_t p) {
    return guarded([p](skerrick::driver_state& s) { return skerrick::rfsim_clse(s, p); });
}

}  // extern "C"
