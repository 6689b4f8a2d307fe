// A one-line progress bar on stderr, drawn only when stderr is a terminal.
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

  private:
    bool enabled_;
    std::string label_;
    int total_;
};

// The bar's text for `done` of `total`, `width` cells wide.
std::string progress_line(const std::string& label, int done, int total, int width);

}  // namespace skerrick_tool
