#include "desktop/ui/WidgetTesting.h"

#include <QLineEdit>
#include <QPushButton>

#include "admin/PasswordSheet.h"

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

class PasswordSheetTest : public ViewTest {};

// Return in the password sheet saves nothing and closes nothing, wherever the focus is: its secure
// fields do not submit, and neither button is a default that Return would press.
TEST_F(PasswordSheetTest, ReturnNeitherSavesNorClosesTheSheet) {
    auto central = model(AppRole::server);
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.accounts = {Account::named("ana")};
    central->setConfiguration(configuration);
    const char* const places[] = {"newPassword", "confirmPassword", "cancelPassword", "savePassword"};
    for (const char* place : places) {
        SCOPED_TRACE(place);
        PasswordSheet sheet(*central, "ana", nullptr);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        sheet.secretField().setText("senha-longa-1");
        sheet.confirmationField().setText("senha-longa-1");
        auto* focused = sheet.findChild<QWidget*>(place);
        ASSERT_NE(focused, nullptr);
        focused->setFocus(Qt::TabFocusReason);
        veltrano::testing::settle();
        QTest::keyClick(focused, Qt::Key_Return);
        veltrano::testing::settle();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_FALSE(sheet.saving());
        EXPECT_EQ(sheet.secretField().text(), "senha-longa-1");
        EXPECT_FALSE(central->configuration()->accounts[0].passwordKey);
    }
}

}  // namespace
}  // namespace veltrano
