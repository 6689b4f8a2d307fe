// A one-line progress bar on stderr, drawn only when stderr is a terminal, and the estimate of a
// key search's time on a reader whose logins take a known least time.
#pragma once

#include <string>

namespace skerrick_tool {

class Progress {
  public:
    Progress(bool enabled, std::string label, int total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(int done);
    // Takes the bar off its line, so that a line printed next starts clean; the next update
    // draws it again.
    void clear();

  private:
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    int total_;
    int done_ = 0;
};

// The bar's text for `done` of `total`, `width` cells wide.
std::string progress_line(const std::string& label, int done, int total, int width);

// A time in words, rounded half up: to tenths of a second below ten seconds, to seconds below
// an hour, to minutes beyond: "8.5 s", "11 min 25 s", "2 h 5 min".
std::string duration_text(long long ms);

// What keys says before a search of at most `logins` logins that take at least `least_ms` each:
// "up to 6848 logins of at least 0.1 s each: about 11 min 25 s if every key is tried".
std::string search_estimate(int logins, int least_ms);

}  // namespace skerrick_tool
