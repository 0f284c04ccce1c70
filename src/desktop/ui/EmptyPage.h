#pragma once

#include <QWidget>

#include <string>

namespace veltrano {

// The page of a tab whose view has not been built into the window: its title, nothing else.
class EmptyPage : public QWidget {
public:
    explicit EmptyPage(const std::string& title, QWidget* parent = nullptr);
};

}  // namespace veltrano
