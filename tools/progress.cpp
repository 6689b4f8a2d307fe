#include "progress.h"

#include <cstdio>

namespace skerrick_tool {

namespace {
constexpr int kWidth = 32;
}

std::string progress_line(const std::string& label, int done, int total, int width) {
    if (total <= 0) {
        total = 1;
    }
    if (done < 0) {
        done = 0;
    }
    if (done > total) {
        done = total;
    }
    const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

std::string duration_text(long long ms) {
    if (ms < 0) {
        ms = 0;
    }
    char text[48];
    if (ms < 9950) {
        // Tenths of a second, rounded half up.
        const long long tenths = (ms + 50) / 100;
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
        return text;
    }
    const long long seconds = (ms + 500) / 1000;
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %lld s", seconds / 60, seconds % 60);
    } else {
        const long long minutes = (seconds + 30) / 60;
        std::snprintf(text, sizeof text, "%lld h %lld min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string search_estimate(int logins, int least_ms) {
    const long long total_ms = static_cast<long long>(logins) * least_ms;
    return "up to " + std::to_string(logins) + (logins == 1 ? " login" : " logins") +
           " of at least " + duration_text(least_ms) + " each: about " + duration_text(total_ms) +
           " if every key is tried";
}

Progress::Progress(bool enabled, std::string label, int total)
    : enabled_(enabled), label_(std::move(label)), total_(total) {
    update(0);
}

Progress::~Progress() {
    clear();
}

void Progress::clear() {
    if (enabled_ && drawn_) {
        std::fprintf(stderr, "\r%*s\r",
                     static_cast<int>(progress_line(label_, done_, total_, kWidth).size()), "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

void Progress::update(int done) {
    if (enabled_ && (!drawn_ || done != done_)) {
        done_ = done;
        std::fprintf(stderr, "\r%s", progress_line(label_, done, total_, kWidth).c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
}

}  // namespace skerrick_tool
