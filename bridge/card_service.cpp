#include "card_service.h"

#include "utf.h"

CardService::CardService(const std::optional<PathString>& driverFolder) {
    queue_.Run([this, &driverFolder] {
        card_ =
            driverFolder ? std::make_unique<CRfCard>(*driverFolder) : std::make_unique<CRfCard>();
    });
}

CardService::~CardService() {
    queue_.Run([this] {
        card_->FinalRelease();
        card_.reset();
    });
}

std::string CardService::Call(const BridgeMethod& method, CallArgs args) {
    std::string result;
    queue_.Run([&] {
        BSTR retstr = nullptr;
        method.invoke(*card_, args, &retstr);
        if (retstr != nullptr) {
            result = Utf16ToUtf8(retstr, SysStringLen(retstr));
            SysFreeString(retstr);
        }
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
