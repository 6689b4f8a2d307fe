// purse read, purse write: the driver's purse record in blocks 12 and 13.
#include "session.h"
#include "status_text.h"
#include "step_kind.h"

namespace skerrick_tool {

namespace {

bool check_purse_write(Step* s, const Settings&, Failure* failure) {
    Block record{};
    std::string error;
    if (!data_bytes(s->data, false, 15, &record, &error)) {
        return refuse(failure, error);
    }
    s->data = to_hex(record.data(), 15);
    return true;
}

}  // namespace

const StepKind purse_read_step = {
    "purse",
    "read",
    Op::purse_read,
    "read the purse record",
    [](CLI::App*, Step*) {},
    nullptr,
    [](Session& session, const Step&, Failure* failure) { return session.purse_read(failure); },
};

const StepKind purse_write_step = {
    "purse",
    "write",
    Op::purse_write,
    "write the purse record to both blocks",
    [](CLI::App* sub, Step* s) {
        sub->add_option("RECORD", s->data, "up to 30 hex digits (15 bytes)")->required();
    },
    check_purse_write,
    [](Session& session, const Step& s, Failure* failure) {
        return session.purse_write(s, failure);
    },
};

bool Session::purse_read(Failure* failure) {
    std::string record;
    logged_sector_ = -1;
    const int r = timed(&last_call_ms_, [&] { return link_.read_purse(key_a_for(3), &record); });
    if (r != 0) {
        *failure = {kCardFailed,
                    "purse read: " + describe_result(r, CodeContext::purse_read, last_call_ms_), r};
        return false;
    }
    say("purse: " + record);
    add({{"command", "purse read"}, {"record", record}});
    return true;
}

bool Session::purse_write(const Step& s, Failure* failure) {
    logged_sector_ = -1;
    const int r = timed(&last_call_ms_, [&] { return link_.write_purse(key_a_for(3), s.data); });
    if (r != 0) {
        return fail_write(failure, "purse write", 12, r);
    }
    say("purse written: " + s.data);
    add({{"command", "purse write"}, {"record", s.data}});
    return true;
}

}  // namespace skerrick_tool
