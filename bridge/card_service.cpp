/*
 * Each use of the driver is packed as a job that the caller waits for, so binding, calls, resets
 * and release never overlap. For a call, the session first decides whether it runs, runs after a
 * reset, or is turned away.
 */
#include "card_service.h"

#include "utf.h"

CardService::CardService(const std::optional<PathString>& driverFolder, Clock clock)
    : driverFolder_(driverFolder), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
    queue_.Run([this] { Bind(); });
}

CardService::~CardService() {
    queue_.Run([this] {
        card_->FinalRelease();
        card_.reset();
    });
}

void CardService::Bind() {
    card_ = driverFolder_ ? std::make_unique<CRfCard>(*driverFolder_) : std::make_unique<CRfCard>();
}

void CardService::Reset() {
    // The link is ended while the old object still exists; its result string is not looked at but
    // still has to be freed.
    BSTR r = nullptr;
    card_->rf_unlink_com(&r);
    SysFreeString(r);
    card_->FinalRelease();
    card_.reset();
    Bind();
}

std::optional<std::string> CardService::Call(const BridgeMethod& method, CallArgs args,
                                             const std::string& origin) {
    std::optional<std::string> result;
    queue_.Run([&] {
        const DriverSession::Verdict verdict = session_.Admit(origin, method, clock_());
        if (verdict != DriverSession::Verdict::busy) {
            if (verdict == DriverSession::Verdict::runAfterReset) {
                Reset();
            }
            BSTR retstr = nullptr;
            method.invoke(*card_, args, &retstr);
            // From here a null result string comes back as "", and only a busy verdict leaves
            // nullopt.
            result.emplace();
            if (retstr != nullptr) {
                *result = Utf16ToUtf8(retstr, SysStringLen(retstr));
                SysFreeString(retstr);
            }
        }
        // Drops the arguments on the queue's thread, after a busy verdict too.
        args.clear();
    });
    return result;
}

PathString PathFromUtf8(const std::string& utf8) {
#ifdef _WIN32
    const auto wide = Utf8ToUtf16(utf8);
    return PathString(wide.begin(), wide.end());
#else
    return utf8;
#endif
}
