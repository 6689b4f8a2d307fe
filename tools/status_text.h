// Short messages for the driver's results: the card's status words and the negative codes of
// the serial link, with the number kept in front ("6982: security status not satisfied ...").
#pragma once

#include <string>

namespace skerrick_tool {

// Some operations give the small negative numbers meanings of their own.
enum class CodeContext { link, purse_read, key_change };

// The reader's silence time-out of the driver; a -4 well before it means the line itself failed.
constexpr long kSilenceTimeoutMs = 5000;

// "6982: ..." for a status word (four hex digits), "-4: ..." for a negative code. elapsed_ms is
// how long the call took, when known (-1 otherwise): a -4 that came early is a line that went
// away, not a reader that stayed silent.
std::string describe_result(int code, CodeContext context = CodeContext::link,
                            long elapsed_ms = -1);

// The number as shown in messages and JSON: four hex digits for a status word, decimal otherwise.
std::string code_text(int code);

}  // namespace skerrick_tool
