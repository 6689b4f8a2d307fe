// Short messages for the driver's results: the card's status words and the negative codes of
// the serial link, with the number kept in front ("6982: security status not satisfied ...").
#pragma once

#include <string>

namespace skerrick_tool {

// Some operations give the small negative numbers meanings of their own.
enum class CodeContext { link, purse_read, key_change };

// "6982: ..." for a status word (four hex digits), "-4: ..." for a negative code.
std::string describe_result(int code, CodeContext context = CodeContext::link);

// The number as shown in messages and JSON: four hex digits for a status word, decimal otherwise.
std::string code_text(int code);

}  // namespace skerrick_tool
