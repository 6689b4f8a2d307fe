// card: the card's serial number, which the session found when it opened.
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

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
    ordered_json result{{"command", "card"}, {"card", card_number_}};
    // The size where the reader tells it: learning it otherwise would log in to the card.
    CardAnswer told;
    if (!settings_.card_size.empty() || link_.card_answer(&told)) {
        say(std::string("card size: ") + layout().name + " (" + layout_source_ + ")");
        result["size"] = layout_.name;
    }
    add(result);
    return true;
}

}  // namespace skerrick_tool
