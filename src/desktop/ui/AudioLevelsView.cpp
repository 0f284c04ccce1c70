/*
 * Lays out the levels page and ties its sliders to the model's audio levels in both directions. A
 * slider's move goes through LevelRow::moved to write, which changes one field in a copy of the
 * settings and gives the copy to the model if it differs. The other way, refresh reads the model
 * and calls display on the rows with the slider's signals blocked, so showing a value is not
 * mistaken for the operator's move. Channel boxes are kept by name and are made, dropped or
 * reordered only when the list of channels changes.
 */
#include "ui/AudioLevelsView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr double muteDB = -60;
constexpr int decibelSteps = 10;  // slider positions per decibel: every stored level is rounded
constexpr double reserveGrain = 20;
constexpr int reserveHighest = 500;

QLabel* note(const QString& text, TextStyle style, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(style));
    label->setWordWrap(true);
    setTextColor(*label, color);
    return label;
}

// Callers add rows through layout(), which is the column made here.
QGroupBox* box(const QString& title, QWidget* parent) {
    auto* made = new QGroupBox(title, parent);
    auto* rows = new QVBoxLayout(made);
    // The box's own style pads its content.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    return made;
}

}  // namespace

LevelRow::LevelRow(const QString& title, int lowest, int highest, int steps, QWidget* parent)
    : QWidget(parent), steps_(steps), value_(new QLabel(this)), slider_(new QSlider(Qt::Horizontal, this)) {
    setObjectName("levelRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    auto* name = new QLabel(title, this);
    name->setObjectName("levelTitle");
    line->addWidget(name);
    line->addStretch();
    value_->setObjectName("levelValue");
    value_->setFont(monospacedFont(TextStyle::body));
    line->addWidget(value_);
    column->addLayout(line);
    slider_->setAccessibleName(title);
    // The slider holds whole positions, so the limits are scaled: -20 to 12 dB at ten steps
    // becomes -200 to 120.
    slider_->setRange(lowest * steps, highest * steps);
    slider_->setSingleStep(steps);
    // An arrow key moves one unit and a page key six, which at ten steps per decibel is 10 and 60
    // positions.
    slider_->setPageStep(6 * steps);
    column->addWidget(slider_);
    // This fires for every change of value, by hand or by code, unless signals are blocked.
    // Position -125 at ten steps is reported as -12.5; rounding is left to whoever set moved.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (moved) moved(static_cast<double>(position) / steps_);
    });
    // While dragged the slider follows the hand; let go, it shows the value stored.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        const QSignalBlocker quiet(slider_);
        // A drag to -12.4 dB that was stored as -12 stands at -124 and snaps to -120 here, without
        // being reported as another move.
        slider_->setValue(shown_);
    });
}

void LevelRow::display(double value, const QString& text) {
    setText(*value_, text);
    const int position = static_cast<int>(std::lround(value * steps_));
    // Kept even when the slider is left alone below, because the release handler needs the latest
    // stored value.
    shown_ = position;
    // A refresh during a drag would otherwise pull the handle from under the pointer.
    if (slider_->value() == position || slider_->isSliderDown()) return;
    // Without the block, a stored level beyond the range, say 20 dB on a slider ending at 12,
    // would be clamped and written back as the operator's choice.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(position);
}

// Signals stay on here, so moved is called, but only if the position really changes.
void LevelRow::moveTo(double value) { slider_->setValue(static_cast<int>(std::lround(value * steps_))); }

AudioLevelsView::AudioLevelsView(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("audioLevels");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* title = new QLabel(QStringLiteral("Níveis de áudio"), this);
    title->setFont(textFont(TextStyle::title2, Weight::bold));
    column->addWidget(title);
    column->addWidget(note(QStringLiteral("0 dB mantém o nível original. Os ajustes são salvos neste dispositivo para seu usuário e central."),
                           TextStyle::caption, colors::secondaryText(), this));
    // Under the title, in sight of the sliders: a change that did not reach the disk.
    status_ = note(QString(), TextStyle::callout, colors::orange(), this);
    status_->setObjectName("levelsStatus");
    column->addWidget(status_);

    auto* general = box(QStringLiteral("Geral"), this);
    microphone_ = new LevelRow(QStringLiteral("Ganho do microfone"), -20, 12, decibelSteps, general);
    microphone_->setObjectName("microphoneLevel");
    output_ = new LevelRow(QStringLiteral("Volume de escuta"), -60, 12, decibelSteps, general);
    output_->setObjectName("outputLevel");
    general->layout()->addWidget(microphone_);
    general->layout()->addWidget(output_);
    column->addWidget(general);
    microphone_->moved = [this](double value) {
        // Ten positions per decibel make the drag smooth, yet whole decibels are stored: -12.4
        // becomes -12 and 2.5 becomes 3.
        write([value](AudioLevelSettings& levels) { levels.microphoneDB = std::round(value); });
    };
    output_->moved = [this](double value) {
        write([value](AudioLevelSettings& levels) { levels.outputDB = std::round(value); });
    };

    auto* protection = box(QStringLiteral("Proteção contra cortes (4G)"), this);
    reserve_ = new LevelRow(QStringLiteral("Reserva mínima de áudio"), 0, reserveHighest, 1, protection);
    reserve_->setObjectName("reserveLevel");
    protection->layout()->addWidget(reserve_);
    protection->layout()->addWidget(
        note(QStringLiteral("Automática já se ajusta à rede (40 a 500 ms). Na rua ou no 4G, se a voz picotar, aumente para "
                            "200–300 ms: os cortes diminuem e a voz chega com esse atraso. No Wi-Fi bom, deixe em Automática."),
             TextStyle::caption, colors::secondaryText(), protection));
    column->addWidget(protection);
    reserve_->moved = [this](double value) {
        // At the left end this stores a reserve of 0 rather than none; reserveText shows both as
        // "Automática".
        write([value](AudioLevelSettings& levels) { levels.bufferMs = reserveStep(value); });
    };

    unsupported_ = note(QString::fromUtf8(unsupportedText), TextStyle::callout, colors::orange(), this);
    unsupported_->setObjectName("channelLevelsUnsupported");
    column->addWidget(unsupported_);

    // The channel boxes have a container of their own, so an index in its layout equals the
    // channel's place in the list.
    auto* channels = new QWidget(this);
    channels_ = new QVBoxLayout(channels);
    channels_->setContentsMargins(0, 0, 0, 0);
    channels_->setSpacing(18);
    column->addWidget(channels);

    column->addWidget(note(QStringLiteral("No mínimo da escuta, o canal fica mudo. Se a mesma voz chegar por vários canais, vale "
                                          "o maior nível combinado; ela não é duplicada. Ganho alto pode causar distorção."),
                           TextStyle::caption, colors::secondaryText(), this));
    reset_ = new QPushButton(QStringLiteral("Restaurar níveis para 0 dB"), this);
    reset_->setObjectName("resetLevels");
    column->addWidget(reset_, 0, Qt::AlignLeft);
    column->addStretch();
    // Replaces the settings as a whole, the reserve and the channel entries included, and skips
    // the comparison in write.
    connect(reset_, &QPushButton::clicked, this, [this] { model_.setAudioLevels(AudioLevelSettings{}); });

    new ModelWatch(model_, [this] { refresh(); }, this);
    // Fills the page for the first time; it touches every row and note, so it must come after they
    // are all made.
    refresh();
}

QString AudioLevelsView::levelText(double decibels) {
    // Done before the mute test, so minus infinity reads as "+0 dB" and not as "Mudo".
    if (!std::isfinite(decibels)) decibels = 0;
    // The test is on the unrounded value: -60 reads "Mudo", while -59.6 is formatted as "-60 dB".
    if (decibels <= muteDB) return QStringLiteral("Mudo");
    QString text = QString::asprintf("%+.0f dB", decibels);
    // A value just under zero rounds to a signed zero; the page shows the level it means.
    if (text == QLatin1String("-0 dB")) text = QStringLiteral("+0 dB");
    return text;
}

QString AudioLevelsView::reserveText(std::optional<double> milliseconds) {
    // Written as a negated comparison so that not a number, for which every comparison is false,
    // also counts as automatic.
    if (!milliseconds || !(*milliseconds >= 1)) return QStringLiteral("Automática");
    return QString::asprintf("%.0f ms", *milliseconds);
}

// 249 gives 12.45 grains, rounds to 12 and stores 240; 250 gives 12.5, rounds to 13 and stores
// 260.
double AudioLevelsView::reserveStep(double milliseconds) { return std::round(milliseconds / reserveGrain) * reserveGrain; }

double AudioLevelsView::receiveOf(const AudioLevelSettings& settings, const std::string& channel) {
    // Looked up with find, since reading a level must not add an entry to the settings.
    const auto found = settings.channels.find(channel);
    return found == settings.channels.end() ? 0 : found->second.receiveDB;
}

double AudioLevelsView::sendOf(const AudioLevelSettings& settings, const std::string& channel) {
    const auto found = settings.channels.find(channel);
    return found == settings.channels.end() ? 0 : found->second.sendDB;
}

AudioLevelsView::Inputs AudioLevelsView::inputsOf(const VeltranoModel& model) {
    Inputs inputs;
    for (const auto& [channel, rights] : model.permissions()) {
        // A channel with neither right is still listed: it gets a box with both sliders disabled.
        inputs.groups.push_back(channel);
        if (rights.talk) inputs.canTalk.insert(channel);
        if (rights.listen) inputs.canListen.insert(channel);
    }
    inputs.supported = model.supportsChannelLevels();
    return inputs;
}

// Null for a channel without a box. The row lives only as long as its channel stays listed, so the
// pointer is not one to keep.
LevelRow* AudioLevelsView::receive(const std::string& channel) const {
    const auto found = boxes_.find(channel);
    return found == boxes_.end() ? nullptr : found->second.receive;
}

LevelRow* AudioLevelsView::send(const std::string& channel) const {
    const auto found = boxes_.find(channel);
    return found == boxes_.end() ? nullptr : found->second.send;
}

void AudioLevelsView::write(const std::function<void(AudioLevelSettings&)>& change) {
    // Starts from a copy of the model's present settings, so the other levels are carried over
    // unchanged.
    auto levels = model_.audioLevels();
    change(levels);
    // A slider step that rounds to the stored value changes nothing: nothing is stored or sent.
    if (levels == model_.audioLevels()) return;
    model_.setAudioLevels(std::move(levels));
}

void AudioLevelsView::refresh() {
    const auto& levels = model_.audioLevels();
    microphone_->display(levels.microphoneDB, levelText(levels.microphoneDB));
    output_->display(levels.outputDB, levelText(levels.outputDB));
    // Without a reserve the slider rests at 0, while the text is still made from the optional
    // itself.
    reserve_->display(levels.bufferMs.value_or(0), reserveText(levels.bufferMs));
    const Inputs inputs = inputsOf(model_);
    setShown(*unsupported_, !inputs.supported);
    setText(*status_, model_.levelsStatus());
    setShown(*status_, !model_.levelsStatus().empty());
    refreshChannels(inputs);
}

void AudioLevelsView::refreshChannels(const Inputs& inputs) {
    // Compares names and order. While they stay the same no widget is touched here, so a slider
    // being dragged survives ordinary refreshes.
    if (inputs.groups != order_) {
        // The boxes are kept per channel: a box goes only with its channel.
        for (auto it = boxes_.begin(); it != boxes_.end();) {
            if (std::find(inputs.groups.begin(), inputs.groups.end(), it->first) == inputs.groups.end()) {
                channels_->removeWidget(it->second.box);
                // deleteLater keeps the widget until control is back in the event loop, so it is
                // taken out of the layout and hidden at once.
                it->second.box->hide();
                it->second.box->deleteLater();
                it = boxes_.erase(it);
            } else {
                ++it;
            }
        }
        QWidget* content = channels_->parentWidget();
        // After each turn the boxes up to this position are in their final places. Going from A, C
        // to A, B, C, B is made and inserted at 1, which pushes C to 2, where its own turn finds
        // it already right.
        for (std::size_t position = 0; position < inputs.groups.size(); ++position) {
            const std::string& channel = inputs.groups[position];
            auto found = boxes_.find(channel);
            if (found == boxes_.end()) {
                auto* made = box(showable(channel), content);
                made->setObjectName("channelLevels");
                auto* receive = new LevelRow(QStringLiteral("Escuta"), -60, 12, decibelSteps, made);
                auto* send = new LevelRow(QStringLiteral("Ganho de envio"), -20, 12, decibelSteps, made);
                made->layout()->addWidget(receive);
                made->layout()->addWidget(send);
                // The name is captured by value because the list it comes from is gone once
                // refresh returns; the inner lambda may refer to that copy, since write calls it
                // before returning.
                receive->moved = [this, channel](double value) {
                    write([&channel, value](AudioLevelSettings& levels) { levels.channels[channel].receiveDB = std::round(value); });
                };
                send->moved = [this, channel](double value) {
                    write([&channel, value](AudioLevelSettings& levels) { levels.channels[channel].sendDB = std::round(value); });
                };
                found = boxes_.emplace(channel, ChannelBox{made, receive, send}).first;
            }
            // A new box is not in the layout yet and gives -1, so it takes this same path to its
            // place.
            if (channels_->indexOf(found->second.box) != static_cast<int>(position)) {
                channels_->removeWidget(found->second.box);
                channels_->insertWidget(static_cast<int>(position), found->second.box);
            }
        }
        order_ = inputs.groups;
    }
    const auto& levels = model_.audioLevels();
    // Runs at every refresh, not just when the list changes: levels, rights and the central's
    // support can change under the same channel names.
    for (auto& [channel, shown] : boxes_) {
        const double receive = receiveOf(levels, channel);
        const double send = sendOf(levels, channel);
        shown.receive->display(receive, levelText(receive));
        shown.send->display(send, levelText(send));
        // Each slider needs the central's support and its own right: on a channel with listening
        // only, "Escuta" can be moved and "Ganho de envio" is disabled.
        shown.receive->setEnabled(inputs.supported && inputs.canListen.count(channel));
        shown.send->setEnabled(inputs.supported && inputs.canTalk.count(channel));
    }
}

}  // namespace veltrano
