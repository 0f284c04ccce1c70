#include "ui/TalkControls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/TextStyle.h"
#include "ui/TalkButton.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int targetHeight = 36;
constexpr int targetLines = 2;

}  // namespace

TalkControls::TalkControls(VeltranoModel& model, QWidget* parent)
    : QWidget(parent), model_(model), target_(new ElidedLabel(this, targetLines)), keepOpen_(new QPushButton(this)),
      endTalk_(new QPushButton(QStringLiteral("Encerrar fala"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    target_->setObjectName("targetSummary");
    target_->setFont(textFont(TextStyle::callout, Weight::medium));
    target_->setAlignment(Qt::AlignCenter);
    target_->setFixedHeight(targetHeight);
    // What a talk reaches changes as it starts ("Canal • Palco" for a tile): it wraps and ends in an
    // ellipsis within the width the talk button sets, and never widens the column beside the tiles.
    target_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(target_);

    // One above the other: beside the channel grid the talk area is as narrow as the talk button.
    keepOpen_->setObjectName("keepOpen");
    column->addWidget(keepOpen_, 0, Qt::AlignHCenter);
    endTalk_->setObjectName("endTalk");
    SoftButtonStyle::setKind(*endTalk_, "destructive");
    keepPlaceWhenHidden(*endTalk_);
    column->addWidget(endTalk_, 0, Qt::AlignHCenter);

    connect(keepOpen_, &QPushButton::clicked, this, [this] { keepOpenClicked(model_); });
    connect(endTalk_, &QPushButton::clicked, this, [this] { model_.stopTalk(); });
    refresh();
}

bool TalkControls::keepOpenEnabled(bool connected, bool hasSelection, bool latched, bool directTalk) {
    return connected && (hasSelection || latched) && !directTalk;
}

bool TalkControls::keepOpenEnabled(const VeltranoModel& model) {
    return keepOpenEnabled(model.connected(), model.hasSelection(), model.latched(), model.directTarget().has_value());
}

void TalkControls::keepOpenClicked(VeltranoModel& model) {
    if (model.latched()) {
        model.stopTalk();
        return;
    }
    model.activate(TalkButton::target, TalkButton::source, true);
}

void TalkControls::refresh() {
    setText(*target_, model_.targetSummary());
    setTextColor(*target_, model_.directTarget() ? colors::talkColor() : colors::primaryText());

    const bool latched = model_.latched();
    setText(*keepOpen_, latched ? "Fechar microfone" : "Manter aberto");
    SoftButtonStyle::setSymbol(*keepOpen_, latched ? Symbol::micFill : Symbol::lockOpen);
    keepOpen_->setEnabled(keepOpenEnabled(model_));
    endTalk_->setVisible(model_.talkRequested());
}

}  // namespace veltrano
