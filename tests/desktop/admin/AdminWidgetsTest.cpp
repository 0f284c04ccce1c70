#include "desktop/ui/WidgetTesting.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>

#include "admin/AdminWidgets.h"

namespace veltrano {
namespace {

// Mid grey shows both a tint and a fill in the window's colour; the panel is black at 12 %.
const QColor ground(120, 120, 120);
const int tinted = qRound(120 * 0.88);

struct PanelCase {
    const char* name;
    bool wide;
};

class ListPanelTest : public ::testing::TestWithParam<PanelCase> {};

TEST_P(ListPanelTest, IsATintOverWhatLiesBehindWithRoundedCorners) {
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, ground);
    backdrop.setPalette(palette);
    QBoxLayout* rows = nullptr;
    QWidget* panel = listPanel(GetParam().wide, rows, &backdrop);
    rows->addWidget(new QLabel(QStringLiteral("Direção")));
    panel->setGeometry(0, 0, 240, 160);
    backdrop.resize(240, 160);
    backdrop.show();
    testing::settle();

    QImage image(backdrop.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    backdrop.render(&image);
    // Below the one row, the list is empty: only the tint shows there.
    const QColor inside = image.pixelColor(120, 130);
    EXPECT_NEAR(inside.red(), tinted, 2) << inside.name().toStdString();
    EXPECT_NEAR(inside.blue(), tinted, 2) << inside.name().toStdString();
    // The corner radius leaves the very corner to the backdrop.
    EXPECT_EQ(image.pixelColor(0, 0), ground);
    EXPECT_EQ(image.pixelColor(239, 159), ground);
}

INSTANTIATE_TEST_SUITE_P(Panels, ListPanelTest,
                         ::testing::Values(PanelCase{"narrow", false}, PanelCase{"wide", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrano
