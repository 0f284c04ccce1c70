/*
 * Tests ClientAudioSettings, the page where a client chooses audio devices and channels. The
 * option lists and the channel limit are static functions of a device list and are checked without
 * touching the page. The other tests choose in the pickers, then compare the model with the stored
 * settings, since a choice has to reach both. They also check that a session locks the page and
 * that a new device list leaves the chosen device alone.
 */
#include "WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ui/ClientAudioSettings.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

AudioHardwareDevice device(std::uint32_t id, const char* uid, const char* name, int inputs, int outputs) {
    AudioHardwareDevice made;
    made.id = id;
    made.uid = uid;
    made.name = name;
    made.inputs = inputs;
    made.outputs = outputs;
    return made;
}

// One device with inputs only, one with outputs only and one with both, so each picker has
// something to leave out. The tests choose by index and rely on this order: after the system
// default at 0, the interface is at 2 in both pickers.
const std::vector<AudioHardwareDevice> devices = {
    device(1, "mic", "Microfone USB", 1, 0),
    device(2, "speaker", "Alto-falantes", 0, 2),
    device(3, "interface", "Interface 8x16", 8, 16),
};

std::vector<std::string> labels(const std::vector<PickerOption>& options) {
    std::vector<std::string> shown;
    for (const auto& option : options) shown.push_back(option.label.toStdString());
    return shown;
}

class ClientAudioSettingsTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);
    std::unique_ptr<ClientAudioSettings> page;

    void SetUp() override {
        // The devices are set before the page is built, so its pickers have them from the start.
        shared->setDevices(devices);
        page = std::make_unique<ClientAudioSettings>(*shared);
        page->resize(900, 700);
        page->show();
        settle();
    }
};

TEST_F(ClientAudioSettingsTest, DeviceListsBecomePickerOptions) {
    EXPECT_EQ(labels(ClientAudioSettings::inputOptions(devices)),
              (std::vector<std::string>{"Padrão do sistema", "Microfone USB", "Interface 8x16"}));
    EXPECT_EQ(labels(ClientAudioSettings::outputOptions(devices)),
              (std::vector<std::string>{"Padrão do sistema", "Alto-falantes", "Interface 8x16"}));
    // An option carries the device's uid, which is what gets stored, and not its numeric id.
    EXPECT_EQ(ClientAudioSettings::inputOptions(devices)[2].value.toString().toStdString(), "interface");

    struct Channels {
        const char* uid;
        std::size_t options;  // stereo, then Out 1 ... Out n
    };
    // One stereo option plus one per output: the interface has 1 + 16 = 17. An unknown or unnamed
    // device has stereo alone, while "mic", a known device with no outputs, still gets one
    // numbered output.
    const Channels outputs[] = {{"", 1}, {"gone", 1}, {"speaker", 3}, {"interface", 17}, {"mic", 2}};
    for (const auto& c : outputs) {
        const auto options = ClientAudioSettings::outputChannelOptions(devices, c.uid);
        ASSERT_EQ(options.size(), c.options) << c.uid;
        EXPECT_EQ(options[0].label.toStdString(), "Saída padrão / estéreo");
        // An option's value equals its position: 0 is stereo and n is "Out n".
        EXPECT_EQ(options.back().value.toInt(), int(c.options) - 1) << c.uid;
    }
    EXPECT_EQ(ClientAudioSettings::outputChannelOptions(devices, "interface")[16].label.toStdString(), "Out 16");

    // The limit is never below 1 here, even for a device that is gone or has no inputs.
    const std::pair<const char*, int> limits[] = {{"", 1}, {"gone", 1}, {"mic", 1}, {"speaker", 1}, {"interface", 8}};
    for (const auto& [uid, limit] : limits) EXPECT_EQ(ClientAudioSettings::inputLimit(devices, uid), limit) << uid;
}

TEST_F(ClientAudioSettingsTest, ANewDeviceStartsOverAndEveryChangeIsStored) {
    EXPECT_FALSE(page->channelUp().isEnabled()) << "the system default has one channel";
    QComboBox& input = page->inputPicker();
    input.setCurrentIndex(2);
    // Qt emits activated() for a user's choice but not for setCurrentIndex(), so it is emitted by
    // hand here and below.
    Q_EMIT input.activated(2);
    settle();
    EXPECT_EQ(shared->inputDeviceUID(), "interface");
    EXPECT_EQ(shared->settings().text(Settings::inputDevice), "interface");
    // From channel 1, seven clicks reach 8, the interface's limit, and the last three find the
    // button disabled. settle() after each click lets the button catch up with the model.
    for (int click = 0; click < 10; ++click) QTest::mouseClick(&page->channelUp(), Qt::LeftButton), settle();
    EXPECT_EQ(shared->inputChannel(), 8);
    EXPECT_FALSE(page->channelUp().isEnabled());
    EXPECT_EQ(page->inputChannelText().text().toStdString(), "Canal de entrada: 8");
    EXPECT_EQ(shared->settings().integer(Settings::inputChannel, 0), 8);

    // Another device: back to its first channel, stored.
    input.setCurrentIndex(1);
    Q_EMIT input.activated(1);
    settle();
    EXPECT_EQ(shared->inputChannel(), 1);
    EXPECT_EQ(shared->settings().integer(Settings::inputChannel, 0), 1);
    EXPECT_EQ(shared->settings().text(Settings::inputDevice), "mic");

    QComboBox& output = page->outputPicker();
    output.setCurrentIndex(2);
    Q_EMIT output.activated(2);
    settle();
    QComboBox& channel = page->outputChannelPicker();
    ASSERT_EQ(channel.count(), 17);
    channel.setCurrentIndex(5);
    Q_EMIT channel.activated(5);
    EXPECT_EQ(shared->settings().integer(Settings::outputChannel, -1), 5);
    // The speakers offer just three options, so channel 5 of the interface can't be carried over;
    // the choice returns to 0, stereo, in the model, the picker and the settings.
    output.setCurrentIndex(1);
    Q_EMIT output.activated(1);
    settle();
    EXPECT_EQ(shared->outputChannel(), 0);
    EXPECT_EQ(channel.currentIndex(), 0);
    EXPECT_EQ(shared->settings().text(Settings::outputDevice), "speaker");
    EXPECT_EQ(shared->settings().integer(Settings::outputChannel, -1), 0);
}

TEST_F(ClientAudioSettingsTest, LockedWhileASessionStandsAndRefreshKeepsTheChoice) {
    // Each state is set without the other, to show that either one is enough to lock the page.
    for (const auto& [connected, joining] : {std::pair{true, false}, std::pair{false, true}}) {
        shared->setConnected(connected);
        shared->setJoining(joining);
        settle();
        EXPECT_FALSE(page->inputPicker().isEnabled());
        EXPECT_FALSE(page->refreshButton().isEnabled());
    }
    shared->setConnected(false);
    shared->setJoining(false);
    settle();
    EXPECT_TRUE(page->refreshButton().isEnabled());

    // A stored device that is gone stays chosen; the picker shows no option for it.
    shared->setInputDeviceUID("gone");
    shared->setInputChannel(3);
    settle();
    // -1 is Qt's index for no selection.
    EXPECT_EQ(page->inputPicker().currentIndex(), -1);
    auto more = devices;
    more.push_back(device(4, "usb2", "Outro USB", 2, 2));
    shared->setDevices(more);
    settle();
    // The new device has inputs, so it joins the default, the microphone and the interface.
    EXPECT_EQ(page->inputPicker().count(), 4);
    EXPECT_EQ(shared->inputDeviceUID(), "gone");
}

}  // namespace
