// card: the card's serial number, which the session found when it opened.
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

const StepKind card_step = {
    "",
    "card",
    Op::card,
    "print the card's serial number",
    [](CLI::App*, Step*) {},
    nullptr,
    [](Session& session, const Step&, Failure*) { return session.card(); },
};

bool Session::card() {
    say("card number: " + card_number_);
    add({{"command", "card"}, {"card", card_number_}});
    return true;
}

}  // namespace skerrick_tool
