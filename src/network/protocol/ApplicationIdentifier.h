#pragma once

#include <string_view>

namespace veltrano {

// The one reverse-DNS name of the application: keychain services and settings are filed under it.
inline constexpr std::string_view applicationIdentifier = "br.com.tolv.veltrano";

}  // namespace veltrano
