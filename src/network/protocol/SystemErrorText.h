#pragma once

#include <string>
#include <system_error>

namespace veltrano {

// What an operating-system error means, in the operator's words. The system's own texts are English
// ("No such file or directory"); a status line says what happened in Portuguese, and an error this
// table does not know is named by its number, so it can still be looked up.
std::string systemErrorText(const std::error_code& error);
// The same for an errno value.
std::string systemErrorText(int errnoValue);

}  // namespace veltrano
