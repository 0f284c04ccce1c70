#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "audio/AudioHardware.h"
#include "ui/PickerOptions.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace veltrano {

class VeltranoModel;

// The client's "Áudio I/O" tab: the input device and its one channel, the output device and either
// its default stereo output or one single output. The choices are the model's, stored on every
// change and used at the next join; the page is locked while a session is connected or joining.
class ClientAudioSettings : public QWidget {
public:
    static constexpr const char* systemDefault = "Padrão do sistema";
    static constexpr const char* stereoOutput = "Saída padrão / estéreo";

    explicit ClientAudioSettings(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // The pickers' options for a device list: the system default (""), then the devices that have
    // inputs (or outputs), in list order.
    static std::vector<PickerOption> inputOptions(const std::vector<AudioHardwareDevice>& devices);
    static std::vector<PickerOption> outputOptions(const std::vector<AudioHardwareDevice>& devices);
    // "Saída padrão / estéreo" (0), then "Out 1" ... of the chosen output device when it is listed.
    static std::vector<PickerOption> outputChannelOptions(const std::vector<AudioHardwareDevice>& devices,
                                                          const std::string& outputDeviceUID);
    // The highest input channel of the chosen device, at least 1; 1 when the device is not listed.
    static int inputLimit(const std::vector<AudioHardwareDevice>& devices, const std::string& inputDeviceUID);

    QWidget& content() { return *content_; }
    QComboBox& inputPicker() { return *input_; }
    QLabel& inputChannelText() { return *channelText_; }
    QPushButton& channelDown() { return *down_; }
    QPushButton& channelUp() { return *up_; }
    QComboBox& outputPicker() { return *output_; }
    QComboBox& outputChannelPicker() { return *outputChannel_; }
    QPushButton& refreshButton() { return *refresh_; }

private:
    // What happens after a choice is in the model, as it happens: a new device starts on its first
    // channel (input) or the stereo output, and every change is stored.
    void inputDeviceChanged();
    void outputDeviceChanged();

    VeltranoModel& model_;
    QWidget* content_ = nullptr;
    QComboBox* input_ = nullptr;
    QLabel* channelText_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* up_ = nullptr;
    QComboBox* output_ = nullptr;
    QComboBox* outputChannel_ = nullptr;
    QPushButton* refresh_ = nullptr;
    std::string inputDevice_;
    std::string outputDevice_;
    int inputChannel_;
    int outputChannelSeen_;
};

}  // namespace veltrano
