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

ControlReply fault(Session& s, const std::vector<std::string>& w) {
    Faults& f = s.faults();
    const std::string kind = w.size() > 1 ? w[1] : "";
    int a = 0, b = 0;
    const auto arg = [&](std::size_t i, int low, int high, int& out) {
        return w.size() > i && number(w[i], low, high, out);
    };
    if (kind == "late" && arg(2, 1, 600000, a)) {
        f.late_ms = a;
    } else if (kind == "pieces" && arg(2, 2, 256, a) && arg(3, 0, 600000, b)) {
        f.pieces = a;
        f.piece_gap_ms = b;
    } else if (kind == "silent" && w.size() == 2) {
        f.silent = true;
    } else if (kind == "extra" && arg(2, 1, 4096, a)) {
        f.extra = a;
    } else if (kind == "oversize" && (w.size() == 2 || arg(2, 257, 4096, a))) {
        f.oversize = w.size() == 2 ? 300 : a;
    } else if (kind == "garbage" && arg(2, 1, 4096, a)) {
        f.garbage = a;
    } else if (kind == "remove" && (w.size() == 2 || arg(2, 0, INT_MAX, a))) {
        f.remove_after = w.size() == 2 ? 0 : a;
    } else if (kind == "power-cut" && arg(2, 0, INT_MAX, a)) {
        s.reader().arm_power_cut(a);
    } else if (kind == "clear" && w.size() == 2) {
        f = Faults{};
        s.reader().arm_power_cut(-1);
    } else {
        return error(
            "usage: fault late MS | pieces N GAP_MS | silent | extra N | oversize [N] | "
            "garbage N | remove [AFTER] | power-cut N | clear");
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
    int index = 0;
    if (c == "help") {
        return ok(kControlHelp);
    }
    if (c == "status" && w.size() == 1) {
        return ok(status_text(r));
    }
    if (c == "cards" && w.size() == 1) {
        return ok(std::to_string(r.card_count()));
    }
    if (c == "place" && w.size() == 2) {
        if (!card_arg(r, w, 1, index)) {
            return error("no card " + w[1] + "; there are " + std::to_string(r.card_count()));
        }
        r.place(index);
        s.note("control: card " + w[1] + " placed in the field");
        return ok();
    }
    if (c == "remove" && w.size() == 1) {
        r.remove();
        s.note("control: card removed from the field");
        return ok();
    }
    if (c == "next" && w.size() == 1) {
        const int placed = r.next();
        if (placed < 0) {
            return error("no cards");
        }
        s.note("control: card " + std::to_string(placed + 1) + " placed in the field");
        return ok(std::to_string(placed + 1));
    }
    if (c == "dump" && w.size() <= 2) {
        if (!card_arg(r, w, 1, index)) {
            return error("no such card (and none in the field)");
        }
        const Image& image = r.card(index).image;
        return ok(to_hex(image.data(), image.size()));
    }
    if (c == "save" && (w.size() == 2 || w.size() == 3)) {
        if (!card_arg(r, w, 2, index)) {
            return error("no such card (and none in the field)");
        }
        std::string why;
        if (!save_image(w[1], r.card(index).image, why)) {
            return error(why);
        }
        return ok();
    }
    if (c == "load" && w.size() == 2) {
        Image image{};
        std::string why;
        if (!load_image(w[1], image, why)) {
            return error(why);
        }
        return ok(std::to_string(r.add_card(card_from_image(image)) + 1));
    }
    if (c == "fault") {
        return fault(s, w);
    }
    if (c == "quit" && w.size() == 1) {
        ControlReply reply = ok();
        reply.quit = true;
        return reply;
    }
    return error("unknown command '" + command + "'; try help");
}

}  // namespace rfsim
