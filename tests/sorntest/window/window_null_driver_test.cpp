// The window beside a driver library whose CreateSornInterface gives null when the test says so: such a device is
// reported with the exception's own text and let go, and the program goes on.
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/recording_sorn/recording_sorn_library.h"

using namespace SornTest;

namespace {

const QString noDevice = QStringLiteral("Несуществующее устройство");

class NullDriverTest : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.isLoaded()) << "the recording library is not beside the program";
        refuse = reinterpret_cast<RecordingSornRefuseFunction>(library.resolve(recordingSornRefuseName()));
        latest = reinterpret_cast<RecordingSornLatestFunction>(library.resolve(recordingSornLatestName()));
        ASSERT_NE(refuse, nullptr);
        ASSERT_NE(latest, nullptr);
        writeConfig(deviceFile({{QStringLiteral("Касса"), QStringLiteral("<settings version=\"5\"/>")}}));
    }
    void TearDown() override
    {
        if (refuse)
            refuse(0);
    }

    void expectBox(const QString& text)
    {
        answers.modal([text](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->windowTitle(), QStringLiteral("Ошибка"));
            EXPECT_EQ(message->text(), text);
            clickButton(message, QMessageBox::Ok);
        });
    }

    RecordingSornRefuseFunction refuse = nullptr;
    RecordingSornLatestFunction latest = nullptr;
};

TEST_F(NullDriverTest, ASavedDeviceWithoutObjectIsReportedAndTheDefaultDeviceIsMade)
{
    refuse(1);
    expectBox(QStringLiteral("Ошибка загрузки настроек:\n%1\n\nЗагружены настройки по умолчанию").arg(noDevice));
    open();
    EXPECT_EQ(answers.pending(), 0);
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);
    EXPECT_NE(devices->itemText(0), QStringLiteral("Касса"));
    EXPECT_NE(latest(), nullptr);
}

// Every wrapper made around a missing object is freed as well (the leak checker watches this process).
TEST_F(NullDriverTest, WithoutAnyObjectTheStartAndTheAddButtonReportItAndGoOn)
{
    refuse(-1);
    expectBox(QStringLiteral("Ошибка загрузки настроек:\n%1\n\nЗагружены настройки по умолчанию").arg(noDevice));
    expectBox(noDevice);
    open();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);

    expectBox(noDevice);
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);
    EXPECT_EQ(latest(), nullptr);
}

} // namespace
