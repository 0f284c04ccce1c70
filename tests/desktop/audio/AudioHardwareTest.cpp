/*
 * Checks how the audio server's sinks and sources become a device list, and how a mix is placed on
 * a single output channel. The tests work on hand-written endpoint lists and maps, so no audio
 * server is needed. A map made by `mapOutput` must pass `verifyOutput`, and maps that differ from
 * it must be refused.
 */
#include "audio/AudioHardware.h"

#include <gtest/gtest.h>

#include "audio/AudioError.h"

namespace veltrano {
namespace {

// Returns an empty text when nothing was thrown, so a missing refusal shows up as a mismatch with
// the expected text.
std::string failure(const std::function<void()>& work) {
    try {
        work();
    } catch (const AudioError& error) {
        return error.what();
    }
    return {};
}

// Five endpoints become three devices: the monitor is dropped, and the card's output and input,
// whose names differ only in the `alsa_output` and `alsa_input` prefix, merge into one.
TEST(AudioHardware, PairsACardsSinkAndSourceAndLeavesMonitorsOut) {
    const std::vector<AudioEndpoint> sinks = {
        {3, "alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", 2, false},
        {7, "bridge16", "Pro Tools Audio Bridge 16", 16, false},
    };
    const std::vector<AudioEndpoint> sources = {
        {4, "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "Monitor of Built-in", 2, true},
        {5, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Mic", 2, false},
        {9, "usb_mic", "a USB mic", 1, false},
    };
    const auto devices = AudioHardware::combine(sinks, sources);
    ASSERT_EQ(devices.size(), 3u);
    // Byte order: capitals before lower case.
    EXPECT_EQ(devices[0].name, "Built-in Audio");
    // A paired device goes by its sink's name; one without a sink, like the USB mic below, goes by
    // its source's.
    EXPECT_EQ(devices[0].uid, "alsa_output.pci-0000_00_1f.3.analog-stereo");
    EXPECT_EQ(devices[0].inputs, 2);
    EXPECT_EQ(devices[0].outputs, 2);
    EXPECT_EQ(devices[0].source, "alsa_input.pci-0000_00_1f.3.analog-stereo");
    EXPECT_EQ(devices[1].name, "Pro Tools Audio Bridge 16");
    EXPECT_EQ(devices[1].inputs, 0);
    EXPECT_EQ(devices[1].outputs, 16);
    EXPECT_EQ(devices[2].name, "a USB mic");
    EXPECT_EQ(devices[2].uid, "usb_mic");
    EXPECT_EQ(devices[2].inputs, 1);
    EXPECT_EQ(devices[2].outputs, 0);
    EXPECT_TRUE(devices[2].sink.empty());
    EXPECT_NE(devices[2].id, devices[0].id);
}

// "b" is listed before "a", so sorting ties by uid would swap them.
TEST(AudioHardware, EqualNamesKeepTheServersOrder) {
    const auto devices = AudioHardware::combine({{1, "b", "Same", 2, false}, {2, "a", "Same", 2, false}}, {});
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid, "b");
    EXPECT_EQ(devices[1].uid, "a");
}

TEST(AudioHardware, MapsTheMixIntoOneChannel) {
    OutputMap map;
    AudioHardware::mapOutput(3, 4, map);
    // Channels count from 1 and entries from 0: channel 3 of 4 puts the mix, 0, at index 2, and -1
    // leaves the others silent.
    EXPECT_EQ(map.entries, (std::vector<int>{-1, -1, 0, -1}));
    EXPECT_NO_THROW(AudioHardware::verifyOutput(3, 4, map));

    // The values just outside the valid range of 1 to 4. The prefilled 7 shows that a refused call
    // leaves the map as it was.
    for (int channel : {0, 5}) {
        OutputMap untouched{{7}};
        EXPECT_EQ(failure([&] { AudioHardware::mapOutput(channel, 4, untouched); }), "Saída física inválida.");
        EXPECT_EQ(untouched.entries, std::vector<int>{7});
    }
}

TEST(AudioHardware, VerificationRefusesAnyOtherMap) {
    const std::string text = "O driver não manteve o mapa de canais solicitado.";
    // The only map accepted for channel 3 of 4 is {-1, -1, 0, -1}. A correct beginning is not
    // enough, as the length must match too.
    const std::vector<std::vector<int>> kept = {
        {-1, -1},               // only the first two entries kept
        {-1, -1, 0, -2},        // one left unread
        {0, -1, 0, -1},         // mix in two places
        {},                     // nothing kept (remapped stream)
    };
    for (const auto& entries : kept)
        EXPECT_EQ(failure([&] { AudioHardware::verifyOutput(3, 4, OutputMap{entries}); }), text);
}

}  // namespace
}  // namespace veltrano
