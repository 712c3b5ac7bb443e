#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/fake_panelo_api.h"

using namespace SornTest;

namespace {

// The window with its default device and the scripted settings dialog beside the program.
class WindowWithDialog : public WindowTest {
protected:
    WindowWithDialog() : panelo(QCoreApplication::applicationDirPath() + QStringLiteral("/libpanelo.so"))
    {
        if (panelo.load())
            api = reinterpret_cast<const FakePaneloApi* (*)()>(panelo.resolve("fake_panelo_api"))();
        open();
    }

    QLibrary panelo;
    const FakePaneloApi* api = nullptr;
};

TEST_F(WindowWithDialog, OnlyADeviceWhoseSettingsDialogWasAcceptedIsAdded)
{
    ASSERT_NE(api, nullptr) << qPrintable(panelo.errorString());
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);

    api->reset(0);
    const int calls = api->calls();
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(api->calls(), calls + 1);
    EXPECT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->currentIndex(), 0);

    api->reset(1);
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(api->calls(), calls + 2);
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->currentIndex(), 1);
    EXPECT_EQ(devices->itemData(1).toString(), QStringLiteral("2"));
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), devices->itemText(1));
}

TEST_F(WindowWithDialog, RemovingTheLastDeviceDisablesTheDeviceControls)
{
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);
    widget<QPushButton>("pbtnRemoveDevice")->click();
    EXPECT_EQ(devices->count(), 0);
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), QString());
    for (const char* name : {"pbtnRemoveDevice", "pbtnRenameDevice", "pbtnProperties", "cbEnable", "cbScannerEnabled"})
        EXPECT_FALSE(widget(name)->isEnabled()) << name;
    widget<QPushButton>("pbtnResetMode")->click();
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QStringLiteral("Несуществующее устройство"));
}

TEST_F(WindowWithDialog, RenamingTakesOnlyANonEmptyAnswer)
{
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    const QString before = devices->itemText(0);
    const auto answerWith = [this](const QString& text) {
        answers.modal([text](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Переименование"));
            EXPECT_EQ(input->labelText(), QStringLiteral("Новое имя устройства:"));
            input->setTextValue(text);
            input->accept();
        });
    };
    answerWith(QString());
    widget<QPushButton>("pbtnRenameDevice")->click();
    EXPECT_EQ(devices->itemText(0), before);

    answerWith(QStringLiteral("Касса 2"));
    widget<QPushButton>("pbtnRenameDevice")->click();
    EXPECT_EQ(devices->itemText(0), QStringLiteral("Касса 2"));
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), QStringLiteral("Касса 2"));
    EXPECT_EQ(answers.pending(), 0);
}

} // namespace
