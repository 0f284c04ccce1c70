/*
 * Builds the page where a client picks its audio devices and channels, and keeps it in step with
 * the model. A user's pick goes straight into the model through its setters. The model's change
 * signals then put the channel back to its start when a device changed, and have the choices
 * saved. A ModelWatch runs refresh(), which redraws the controls from the model, so the widgets
 * are a view and not the place where a choice lives. Four members remember the values last seen,
 * which is how a repeated signal is told from a real change.
 */
#include "ui/ClientAudioSettings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

QLabel* note(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(style));
    label->setWordWrap(true);
    setTextColor(*label, colors::secondaryText());
    return label;
}

// The result points into the caller's list, so it holds as long as that list is neither changed
// nor destroyed. A uid that no device carries gives null, and both callers then fall back to a
// fixed answer.
const AudioHardwareDevice* deviceOf(const std::vector<AudioHardwareDevice>& devices, const std::string& uid) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) { return device.uid == uid; });
    return found == devices.end() ? nullptr : &*found;
}

}  // namespace

// The remembered values start from the model, so a later signal that brings no new value is
// recognised as such. The closing refresh() fills the empty controls, so the page is complete when
// the constructor returns.
ClientAudioSettings::ClientAudioSettings(VeltranoModel& model, QWidget* parent)
    : QWidget(parent), model_(model), inputDevice_(model.inputDeviceUID()), outputDevice_(model.outputDeviceUID()),
      inputChannel_(model.inputChannel()), outputChannelSeen_(model.outputChannel()) {
    setObjectName("clientAudio");
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    // The words stay readable while the controls under them are locked.
    auto* title = new QLabel(QStringLiteral("Áudio I/O deste Cliente"), this);
    title->setFont(textFont(TextStyle::title2, Weight::bold));
    page->addWidget(title);
    page->addWidget(note(QStringLiteral("Escolha onde captar sua voz e ouvir a equipe neste computador. Interfaces virtuais e "
                                        "dispositivos agregados aparecem nesta lista."),
                         TextStyle::body, this));
    // Whatever must lock during a session is created under this one widget, because disabling a Qt
    // parent disables its children with it. That includes the button that refreshes the device
    // list.
    content_ = new QWidget(this);
    page->addWidget(content_);
    page->addStretch();

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* inputBox = new QGroupBox(QStringLiteral("Entrada · microfone"), content_);
    auto* inputForm = new QFormLayout(inputBox);
    inputForm->setLabelAlignment(Qt::AlignLeft);
    inputForm->setContentsMargins(0, 0, 0, 0);
    input_ = new QComboBox(inputBox);
    input_->setObjectName("inputDevice");
    inputForm->addRow(QStringLiteral("Dispositivo"), input_);
    auto* stepper = new QHBoxLayout;
    channelText_ = new QLabel(inputBox);
    channelText_->setObjectName("inputChannel");
    stepper->addWidget(channelText_);
    down_ = new QPushButton(QStringLiteral("−"), inputBox);
    down_->setObjectName("inputChannelDown");
    up_ = new QPushButton(QStringLiteral("+"), inputBox);
    up_->setObjectName("inputChannelUp");
    stepper->addWidget(down_);
    stepper->addWidget(up_);
    stepper->addStretch();
    inputForm->addRow(stepper);
    column->addWidget(inputBox);

    auto* outputBox = new QGroupBox(QStringLiteral("Saída · escuta"), content_);
    auto* outputForm = new QFormLayout(outputBox);
    outputForm->setContentsMargins(0, 0, 0, 0);
    output_ = new QComboBox(outputBox);
    output_->setObjectName("outputDevice");
    outputForm->addRow(QStringLiteral("Dispositivo"), output_);
    outputChannel_ = new QComboBox(outputBox);
    outputChannel_->setObjectName("outputChannel");
    outputForm->addRow(QStringLiteral("Canal"), outputChannel_);
    column->addWidget(outputBox);

    auto* help = note(QStringLiteral("Desconecte para alterar os dispositivos. As pontes IN/OUT por grupo ou usuário ficam no "
                                     "Servidor, junto da interface que as executa."),
                      TextStyle::callout, content_);
    column->addWidget(help);
    refresh_ = new QPushButton(QStringLiteral("Atualizar dispositivos"), content_);
    refresh_->setObjectName("refreshDevices");
    column->addWidget(refresh_, 0, Qt::AlignLeft);

    // QComboBox emits activated for a user's pick and not for a selection made in code, so
    // refresh() can select entries without writing them back to the model. The model receives the
    // uid kept as the item's data, not the visible name.
    connect(input_, &QComboBox::activated, this,
            [this](int index) { model_.setInputDeviceUID(input_->itemData(index).toString().toStdString()); });
    connect(output_, &QComboBox::activated, this,
            [this](int index) { model_.setOutputDeviceUID(output_->itemData(index).toString().toStdString()); });
    connect(outputChannel_, &QComboBox::activated, this,
            [this](int index) { model_.setOutputChannel(outputChannel_->itemData(index).toInt()); });
    connect(down_, &QPushButton::clicked, this, [this] {
        if (model_.inputChannel() > 1) model_.setInputChannel(model_.inputChannel() - 1);
    });
    connect(up_, &QPushButton::clicked, this, [this] {
        // The limit is worked out at the click from the current device list. With a device of 2
        // inputs, a click at channel 1 gives 2 and a click at 2 does nothing.
        if (model_.inputChannel() < inputLimit(model_.devices(), model_.inputDeviceUID())) {
            model_.setInputChannel(model_.inputChannel() + 1);
        }
    });
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshDevices(); });

    // Changes of the four choices, as they happen, whoever makes them; a set to the same value is
    // no change.
    connect(&model_, &VeltranoModel::inputDeviceUIDChanged, this, [this] {
        if (model_.inputDeviceUID() == inputDevice_) return;
        // The new value is remembered before the reaction runs, so a further notification during
        // it finds nothing new.
        inputDevice_ = model_.inputDeviceUID();
        inputDeviceChanged();
    });
    connect(&model_, &VeltranoModel::outputDeviceUIDChanged, this, [this] {
        if (model_.outputDeviceUID() == outputDevice_) return;
        outputDevice_ = model_.outputDeviceUID();
        outputDeviceChanged();
    });
    connect(&model_, &VeltranoModel::inputChannelChanged, this, [this] {
        // Covers a step by the buttons and the reset in inputDeviceChanged() alike.
        if (model_.inputChannel() == inputChannel_) return;
        inputChannel_ = model_.inputChannel();
        model_.saveClientAudio();
    });
    connect(&model_, &VeltranoModel::outputChannelChanged, this, [this] {
        if (model_.outputChannel() == outputChannelSeen_) return;
        outputChannelSeen_ = model_.outputChannel();
        model_.saveClientAudio();
    });

    new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

// A channel number belongs to one device: channel 4 of the old one may not exist on the new one.
// The save here is needed when the channel was already 1, since the channel handler then sees no
// change and stores nothing.
void ClientAudioSettings::inputDeviceChanged() {
    model_.setInputChannel(1);
    model_.saveClientAudio();
}

void ClientAudioSettings::outputDeviceChanged() {
    // 0 is the value of the stereo entry, which outputChannelOptions() offers for any device,
    // listed or not.
    model_.setOutputChannel(0);
    model_.saveClientAudio();
}

std::vector<PickerOption> ClientAudioSettings::inputOptions(const std::vector<AudioHardwareDevice>& devices) {
    std::vector<PickerOption> options{{QString::fromUtf8(systemDefault), QString()}};
    for (const auto& device : devices) {
        // A device with 2 inputs and no outputs appears here and not among the outputs; one with
        // both appears in both lists.
        if (device.inputs > 0) options.push_back({qt(device.name), qt(device.uid)});
    }
    return options;
}

std::vector<PickerOption> ClientAudioSettings::outputOptions(const std::vector<AudioHardwareDevice>& devices) {
    std::vector<PickerOption> options{{QString::fromUtf8(systemDefault), QString()}};
    for (const auto& device : devices) {
        if (device.outputs > 0) options.push_back({qt(device.name), qt(device.uid)});
    }
    return options;
}

std::vector<PickerOption> ClientAudioSettings::outputChannelOptions(const std::vector<AudioHardwareDevice>& devices,
                                                                    const std::string& outputDeviceUID) {
    std::vector<PickerOption> options{{QString::fromUtf8(stereoOutput), 0}};
    if (const auto* device = deviceOf(devices, outputDeviceUID)) {
        // The value is the output's number counted from 1, which leaves 0 free for stereo. A
        // device with 4 outputs gives five entries, 0 to 4; one that reports none still gets "Out
        // 1".
        for (int output = 1; output <= std::max(1, device->outputs); ++output) {
            options.push_back({QStringLiteral("Out %1").arg(output), output});
        }
    }
    return options;
}

int ClientAudioSettings::inputLimit(const std::vector<AudioHardwareDevice>& devices, const std::string& inputDeviceUID) {
    const auto* device = deviceOf(devices, inputDeviceUID);
    return device ? std::max(1, device->inputs) : 1;
}

void ClientAudioSettings::refresh() {
    const auto& devices = model_.devices();
    // Each list is filled before its selection is made, because the chosen value has to be found
    // among the entries.
    setOptions(*input_, inputOptions(devices));
    select(*input_, qt(model_.inputDeviceUID()));
    setOptions(*output_, outputOptions(devices));
    select(*output_, qt(model_.outputDeviceUID()));
    setOptions(*outputChannel_, outputChannelOptions(devices, model_.outputDeviceUID()));
    select(*outputChannel_, model_.outputChannel());

    const int channel = model_.inputChannel();
    const int limit = inputLimit(devices, model_.inputDeviceUID());
    setText(*channelText_, QStringLiteral("Canal de entrada: %1").arg(channel));
    // A channel above the limit, say 3 on a device that now lists 2 inputs, is shown as it is: "+"
    // is disabled and "−" stays enabled, so the user can step back into range.
    down_->setEnabled(channel > 1);
    up_->setEnabled(channel < limit);

    content_->setEnabled(!model_.connected() && !model_.joining());
}

}  // namespace veltrano
