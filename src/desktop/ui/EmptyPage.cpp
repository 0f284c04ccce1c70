/*
 * Shows a bold title at the top of an otherwise blank page.
 */
#include "ui/EmptyPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "style/TextStyle.h"

namespace veltrano {

EmptyPage::EmptyPage(const std::string& title, QWidget* parent) : QWidget(parent) {
    setObjectName("emptyPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QString::fromStdString(title), this);
    heading->setObjectName("pageTitle");
    heading->setFont(textFont(TextStyle::title2, Weight::bold));
    column->addWidget(heading);
    // The stretch takes all remaining height, which keeps the heading at the top instead of
    // centred.
    column->addStretch();
}

}  // namespace veltrano
