// info and view: a card or an image file in words.
#include "card_decode.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

const StepKind info_step = {
    "",
    "info",
    Op::info,
    "the card in words: serial number and its check, access bits per block, value blocks, purse",
    [](CLI::App*, Step*) {},
    nullptr,
    [](Session& session, const Step&, Failure* failure) { return session.info(failure); },
};

const StepKind view_step = {
    "",
    "view",
    Op::view,
    "an image file in words, as info shows a card (no reader needed)",
    [](CLI::App* sub, Step* s) {
        sub->add_option("FILE", s->file, kFormsHelp)->required()->check(image_file());
    },
    [](Step* s, const Settings&, Failure* failure) { return load_image(s, failure); },
    [](Session& session, const Step& s, Failure*) { return session.view(s); },
};

bool Session::info(Failure* failure) {
    CardImage image;
    ordered_json gaps = ordered_json::array();
    read_card(&image, &gaps, "");
    if (lost_ != 0) {
        return fail_lost(failure, "info");
    }
    CardAnswer told;
    if (link_.card_answer(&told)) {
        image.answer = told;
    }
    print_decoded(image, "card " + card_number_, settings_, &results_);
    return true;
}

bool Session::view(const Step& s) {
    print_decoded(s.image, s.file, settings_, &results_);
    return true;
}

}  // namespace skerrick_tool
