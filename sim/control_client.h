// The client side of rfsim's control socket, for the programs and tests that drive a running
// simulator, and the line helpers the socket's server shares with it.
#pragma once

#include <sys/un.h>

#include <string>
#include <vector>

namespace rfsim {

// "what: " and the text of errno.
std::string errno_text(const std::string& what);
// The address of a Unix socket at path; false with a message when the path does not fit.
bool unix_address(const std::string& path, sockaddr_un& addr, std::string& error);
// Complete lines split off `buffer` (a trailing CR dropped).
std::vector<std::string> take_lines(std::string& buffer);
bool send_all(int fd, const std::string& text);
// Sends one control command to a running simulator and waits for its reply line.
bool send_control(const std::string& path, const std::string& command, std::string& reply,
                  std::string& error);

}  // namespace rfsim
