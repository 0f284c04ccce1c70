#pragma once

#include "app/CommandLineModes.h"

namespace veltrano {

// The command-line modes' view of the machine's real audio devices and output engines.
CommandLineAudio serverCommandLineAudio();

}  // namespace veltrano
