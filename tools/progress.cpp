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
    const int filled = done * width / total;
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

Progress::Progress(bool enabled, std::string label, int total)
    : enabled_(enabled), label_(std::move(label)), total_(total) {
    update(0);
}

Progress::~Progress() {
    if (enabled_) {
        // Clear the bar so the transcript that follows starts on a clean line.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kWidth + 12, "");
        std::fflush(stderr);
    }
}

void Progress::update(int done) {
    if (enabled_) {
        std::fprintf(stderr, "\r%s", progress_line(label_, done, total_, kWidth).c_str());
        std::fflush(stderr);
    }
}

}  // namespace skerrick_tool
