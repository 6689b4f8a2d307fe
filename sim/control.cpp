#include "control.h"

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "image.h"

namespace rfsim {

const char* const kControlHelp =
    "status | cards | place N | remove | next | dump [N] | save FILE [N] | load FILE | "
    "fault late MS | fault pieces N GAP_MS | fault silent | fault extra N | fault oversize [N] | "
    "fault garbage N | fault remove [AFTER] | fault power-cut N | fault clear | quit";

namespace {

bool number(const std::string& s, int low, int high, int& out) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

ControlReply ok(const std::string& text = "") {
    return {text.empty() ? "ok" : "ok " + text};
}
ControlReply error(const std::string& text) {
    return {"error " + text};
}

// Card number argument `i` (1-based), defaulting to the card in the field.
bool card_arg(const Reader& reader, const std::vector<std::string>& w, std::size_t i, int& index) {
    if (w.size() <= i) {
        index = reader.in_field();
        return index >= 0;
    }
    int n = 0;
    if (!number(w[i], 1, reader.card_count(), n)) {
        return false;
    }
    index = n - 1;
    return true;
}

// Words after the command (or the fault kind) that each one takes.
struct Arity {
    const char* name;
    std::size_t min_args;
    std::size_t max_args;
};

// The arity of `name` in the table, or nullptr for a name it does not hold.
template <std::size_t N>
const Arity* find_arity(const Arity (&table)[N], const std::string& name) {
    for (const Arity& a : table) {
        if (name == a.name) {
            return &a;
        }
    }
    return nullptr;
}

bool arity_fits(const Arity& a, std::size_t args) {
    return args >= a.min_args && args <= a.max_args;
}

constexpr Arity kFaultArity[] = {
    {"late", 1, 1},    {"pieces", 2, 2}, {"silent", 0, 0},    {"extra", 1, 1}, {"oversize", 0, 1},
    {"garbage", 1, 1}, {"remove", 0, 1}, {"power-cut", 1, 1}, {"clear", 0, 0},
};

ControlReply fault(Session& s, const std::vector<std::string>& w) {
    Faults& f = s.faults();
    const std::string kind = w.size() > 1 ? w[1] : "";
    const Arity* arity = find_arity(kFaultArity, kind);
    int a = 0, b = 0;
    const auto arg = [&](std::size_t i, int low, int high, int& out) {
        return w.size() > i && number(w[i], low, high, out);
    };
    // Every argument is checked before anything is armed.
    bool fits = arity != nullptr && arity_fits(*arity, w.size() - 2);
    if (fits && kind == "late") {
        fits = arg(2, 1, 600000, a);
    } else if (fits && kind == "pieces") {
        fits = arg(2, 2, 256, a) && arg(3, 0, 600000, b);
    } else if (fits && (kind == "extra" || kind == "garbage")) {
        fits = arg(2, 1, 4096, a);
    } else if (fits && kind == "oversize") {
        a = 300;
        fits = w.size() == 2 || arg(2, 257, 4096, a);
    } else if (fits && kind == "remove") {
        fits = w.size() == 2 || arg(2, 0, INT_MAX, a);
    } else if (fits && kind == "power-cut") {
        fits = arg(2, 0, INT_MAX, a);
    }
    if (!fits) {
        return error(
            "usage: fault late MS | pieces N GAP_MS | silent | extra N | oversize [N] | "
            "garbage N | remove [AFTER] | power-cut N | clear");
    }
    if (!s.fault_applies(kind)) {
        return error("fault " + kind + " does not act on this line's protocol");
    }
    if (kind == "late") {
        f.late_ms = a;
    } else if (kind == "pieces") {
        f.pieces = a;
        f.piece_gap_ms = b;
    } else if (kind == "silent") {
        f.silent = true;
    } else if (kind == "extra") {
        f.extra = a;
    } else if (kind == "oversize") {
        f.oversize = a;
    } else if (kind == "garbage") {
        f.garbage = a;
    } else if (kind == "remove") {
        f.remove_after = a;
    } else if (kind == "power-cut") {
        s.reader().arm_power_cut(a);
    } else {
        f = Faults{};
        s.reader().arm_power_cut(-1);
    }
    s.note("control: " + w[0] + " " + kind + " armed");
    return ok();
}

std::string status_text(const Reader& r) {
    std::ostringstream out;
    out << "selected=" << (r.selected() ? 1 : 0) << " cards=" << r.card_count()
        << " field=" << (r.in_field() + 1);
    if (r.in_field() >= 0) {
        const Card& c = r.card(r.in_field());
        const Uid uid = card_uid(c);
        out << " uid=" << to_hex(uid.data(), uid.size()) << " halted=" << (c.halted ? 1 : 0)
            << " login=";
        if (c.login_sector < 0) {
            out << "none";
        } else {
            out << c.login_sector << (c.login_key == KeyType::A ? "A" : "B");
        }
    }
    return out.str();
}

}  // namespace

namespace {

// Every command, with the words it takes after its name.
constexpr Arity kCommandArity[] = {
    {"help", 0, 0},   {"status", 0, 0}, {"cards", 0, 0}, {"place", 1, 1},
    {"remove", 0, 0}, {"next", 0, 0},   {"dump", 0, 1},  {"save", 1, 2},
    {"load", 1, 1},   {"fault", 1, 3},  {"quit", 0, 0},
};

}  // namespace

ControlReply run_control(Session& s, const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    if (w.empty()) {
        return error("empty command; try help");
    }
    Reader& r = s.reader();
    const std::string& c = w[0];
    const Arity* arity = find_arity(kCommandArity, c);
    if (arity == nullptr) {
        return error("unknown command '" + command + "'; try help");
    }
    if (c == "fault") {
        return fault(s, w);
    }
    if (!arity_fits(*arity, w.size() - 1)) {
        return error("wrong number of arguments for '" + c + "'; try help");
    }
    int index = 0;
    if (c == "help") {
        return ok(kControlHelp);
    }
    if (c == "status") {
        return ok(status_text(r));
    }
    if (c == "cards") {
        return ok(std::to_string(r.card_count()));
    }
    if (c == "place") {
        if (!card_arg(r, w, 1, index)) {
            return error("no card " + w[1] + "; there are " + std::to_string(r.card_count()));
        }
        r.place(index);
        s.note("control: card " + w[1] + " placed in the field");
        return ok();
    }
    if (c == "remove") {
        r.remove();
        s.note("control: card removed from the field");
        return ok();
    }
    if (c == "next") {
        const int placed = r.next();
        if (placed < 0) {
            return error("no cards");
        }
        s.note("control: card " + std::to_string(placed + 1) + " placed in the field");
        return ok(std::to_string(placed + 1));
    }
    if (c == "dump") {
        if (!card_arg(r, w, 1, index)) {
            return error("no such card (and none in the field)");
        }
        const Image& image = r.card(index).image;
        return ok(to_hex(image.data(), image.size()));
    }
    if (c == "save") {
        if (!card_arg(r, w, 2, index)) {
            return error("no such card (and none in the field)");
        }
        std::string why;
        if (!save_image(w[1], r.card(index).image, why)) {
            return error(why);
        }
        return ok();
    }
    if (c == "load") {
        Image image{};
        std::string why;
        if (!load_image(w[1], image, why)) {
            return error(why);
        }
        return ok(std::to_string(r.add_card(card_from_image(image)) + 1));
    }
    // What is left in the table is "quit".
    ControlReply reply = ok();
    reply.quit = true;
    return reply;
}

}  // namespace rfsim
