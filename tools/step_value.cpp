// value read, set, add, sub: value blocks (a signed 32-bit number kept three times, with its
// address byte). The reader has no increment: add and sub read, check, write and read back.
#include <cstdint>

#include "interrupt.h"
#include "session.h"
#include "step_kind.h"
#include "value_block.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

namespace {

bool check_value(Step* s, const Settings&, Failure* failure) {
    if (!select_blocks(s, failure)) {
        return false;
    }
    if (s->first != s->last) {
        return refuse(failure, "value blocks are given one at a time");
    }
    if (is_trailer(kLargestLayout, s->first) || s->first == 0) {
        return refuse(failure, "block " + std::to_string(s->first) +
                                   " cannot be a value block (block 0 and trailers are not)");
    }
    return true;
}

void change_options(CLI::App* sub, Step* s) {
    sub->add_option("BLOCK", s->block_text, "block number")
        ->required()
        ->check(block_argument(false));
    sub->add_option("N", s->amount, "amount, 0 to 2147483647")
        ->required()
        ->transform(decimal())
        ->check(number_from(0, INT32_MAX, "the amount takes 0 to 2147483647"));
}

bool run_value(Session& session, const Step& s, Failure* failure) {
    return session.value(s, failure);
}

}  // namespace

const StepKind value_read_step = {
    "value",
    "read",
    Op::value_read,
    "read a value block",
    [](CLI::App* sub, Step* s) { block_options(sub, s, "block number", false); },
    check_value,
    run_value,
};

const StepKind value_set_step = {
    "value",
    "set",
    Op::value_set,
    "write a value block (value, inverse, value, address)",
    [](CLI::App* sub, Step* s) {
        sub->add_option("BLOCK", s->block_text, "block number")
            ->required()
            ->check(block_argument(false));
        sub->add_option("N", s->amount, "the value, a signed 32-bit number")
            ->required()
            ->transform(decimal())
            ->check(number_from(INT32_MIN, INT32_MAX, "the value takes -2147483648 to 2147483647"));
        sub->add_option("--addr", s->address, "address byte (default: the block number)")
            ->transform(decimal())
            ->check(number_from(0, 255, "takes 0 to 255"));
    },
    check_value,
    run_value,
};

const StepKind value_add_step = {
    "value",
    "add",
    Op::value_add,
    "add to a value block: read, check, write, read back (the reader has no increment)",
    change_options,
    check_value,
    run_value,
};

const StepKind value_sub_step = {
    "value",
    "sub",
    Op::value_sub,
    "subtract from a value block: read, check, write, read back (the reader has no decrement)",
    change_options,
    check_value,
    run_value,
};

bool Session::value(const Step& s, Failure* failure) {
    const int b = s.first;
    const char* names[] = {"value read", "value set", "value add", "value sub"};
    const std::string name = names[static_cast<int>(s.op) - static_cast<int>(Op::value_read)];
    if (!block_on_card(b, name, failure)) {
        return false;
    }
    const int sector = sector_of(layout_, b);
    Block block{};
    ValueBlock v;
    int r = 0;
    InterruptGuard interrupt;
    if (s.op != Op::value_set) {
        r = with_sector(sector, list_for_access_,
                        [&](const Key&) { return link_.read(b, &block); });
        if (r != 0) {
            return fail(failure, name + ": read block " + std::to_string(b), r);
        }
        if (!decode_value_block(block, &v)) {
            *failure = {kRefused, name + ": block " + std::to_string(b) +
                                      " is not a value block (value, its inverse, value, address "
                                      "bytes)" +
                                      (s.op == Op::value_read ? "" : ": nothing written")};
            return false;
        }
    }
    if (s.op == Op::value_read) {
        say("block " + std::to_string(b) + ": value " + std::to_string(v.value) + " (address " +
            std::to_string(v.address) + ")");
        add({{"command", name}, {"block", b}, {"value", v.value}, {"address", v.address}});
        return true;
    }
    ValueBlock next = v;
    if (s.op == Op::value_set) {
        next.value = static_cast<std::int32_t>(s.amount);
        next.address = static_cast<std::uint8_t>(s.address < 0 ? b : s.address);
    } else if (!add_checked(v.value, s.op == Op::value_add ? s.amount : -s.amount, &next.value)) {
        *failure = {kRefused, name + ": the value " + std::to_string(v.value) +
                                  " would leave the 32-bit range: nothing written"};
        return false;
    }
    if (s.op == Op::value_set && s.address >= 0) {
        next.address = static_cast<std::uint8_t>(s.address);
    }
    const Block out = encode_value_block(next);
    if (interrupt.requested()) {
        *failure = {kInterrupted, name + " interrupted before block " + std::to_string(b) +
                                      " was written: nothing written"};
        return false;
    }
    r = with_sector(sector, list_for_access_, [&](const Key&) { return link_.write(b, out); });
    if (r != 0) {
        return fail_write(failure, name + ": write block " + std::to_string(b), b, r);
    }
    Block back{};
    r = with_sector(sector, list_for_access_, [&](const Key&) { return link_.read(b, &back); });
    if (r != 0) {
        // The write was answered: the new value is most likely on the card already.
        fail(failure,
             name + ": block " + std::to_string(b) + " was written (value " +
                 std::to_string(next.value) + ") but could not be read back",
             r);
        failure->message += "; the value may already be written: read it (skerrick value read " +
                            std::to_string(b) + ") before trying again";
        return false;
    }
    if (back != out) {
        *failure = {kCardFailed,
                    name + ": block " + std::to_string(b) + " did not read back as written"};
        return false;
    }
    say("block " + std::to_string(b) + ": value " + std::to_string(next.value) +
        (s.op == Op::value_set ? "" : " (was " + std::to_string(v.value) + ")"));
    add({{"command", name}, {"block", b}, {"value", next.value}, {"address", next.address}});
    if (interrupt.requested()) {
        *failure = {kInterrupted, name + " interrupted after block " + std::to_string(b) +
                                      " was written (value " + std::to_string(next.value) + ")"};
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
