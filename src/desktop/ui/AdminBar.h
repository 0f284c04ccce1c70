#pragma once

#include <QWidget>

class QPushButton;

namespace veltrano {

class PressToTalkSurface;
class VeltranoModel;

// The administrator's row under the channel grid: holding the priority area talks over everyone on
// the channels marked in "Falar" for as long as it is held (a double click does not keep it open),
// and "Limpar canais" ends the others' transmissions there (or on the page shown when none is
// marked). The console shows it only to an administrator.
class AdminBar : public QWidget {
public:
    static constexpr const char* target = "priority";
    static constexpr const char* source = "mouse:priority";
    static constexpr const char* idleText = "Segure para chamada prioritária nos canais marcados em Falar";
    static constexpr const char* onAirText = "CHAMADA PRIORITÁRIA NO AR";
    static constexpr const char* priorityHelp =
        "Fala por cima de todos e pisca a tela de quem ouve. Selecione os canais em Falar.";
    static constexpr const char* clearHelp =
        "Encerra as transmissões dos outros nos canais marcados em Falar (ou do grupo visível).";

    explicit AdminBar(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // Whether holding the priority area may start a call; it stays so during its own call, so the
    // hold is never dropped under the hand.
    static bool priorityEnabled(bool connected, bool anyMarked, bool talkRequested, bool priorityTalking);

    PressToTalkSurface& surface() { return *surface_; }
    QWidget& priorityArea() { return *area_; }
    QString priorityText() const;
    QPushButton& clearButton() { return *clear_; }

private:
    VeltranoModel& model_;
    QWidget* area_;
    PressToTalkSurface* surface_;
    QPushButton* clear_;
};

}  // namespace veltrano
