#pragma once
// The one text for a system error, as failures and the log give it.
#include <string>
#include <system_error>

namespace vorn {

// An error number's message and the number: "Permission denied (13)". Safe on any thread.
std::string error_number_text(int error_number);

// The same for an error code (as the standard library's file functions give it): a system error
// as above, any other its own message and number.
std::string error_code_text(const std::error_code& ec);

}  // namespace vorn
