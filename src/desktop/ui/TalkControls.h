#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace veltrano {

class VeltranoModel;

// Under the talk button: what a press reaches (the model's target summary), then the keep-open
// button and, under it while a talk request stands, "Encerrar fala", whose place is kept while
// hidden: a talk that starts or ends moves nothing.
class TalkControls : public QWidget {
public:
    explicit TalkControls(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // Whether the keep-open button may be clicked: connected, and something selected or a latched
    // talk to close, and no direct talk to a user going on.
    static bool keepOpenEnabled(bool connected, bool hasSelection, bool latched, bool directTalk);
    static bool keepOpenEnabled(const VeltranoModel& model);
    // The keep-open button's click: closes the microphone while a talk is latched, whatever latched
    // it (this button, a tile, a key, the HTTP control); otherwise opens it to the selection and
    // keeps it open.
    static void keepOpenClicked(VeltranoModel& model);

    QLabel& targetText() { return *target_; }
    QPushButton& keepOpenButton() { return *keepOpen_; }
    QPushButton& endTalkButton() { return *endTalk_; }

private:
    VeltranoModel& model_;
    QLabel* target_;
    QPushButton* keepOpen_;
    QPushButton* endTalk_;
};

}  // namespace veltrano
