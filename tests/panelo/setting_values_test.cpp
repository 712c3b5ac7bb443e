// The value of a driver setting: read once until refreshed, equal values told apart from changes, written back
// with the setting's kind.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>

#include <functional>
#include <memory>

#include "panelo/klv_controls.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

class SettingValues : public EngineTest {
protected:
    // The control gets bare pointers to the widget and label, which the fixture owns. A second
    // call deletes the earlier pair, so the control made before must already be gone; the loops
    // below ensure this by keeping each control local to its pass.
    std::unique_ptr<KLV_Control_UDrvSetting> setting(const QString& name, const QString& type)
    {
        m_widget.reset(createParameterWidget(name, type, QString(), QString(), QString()));
        m_label = std::make_unique<QLabel>();
        auto control = std::make_unique<KLV_Control_UDrvSetting>(name, valueTypeCode(type), QString(), m_widget.get(),
                                                                 m_label.get());
        control->setDriver(&driver);
        return control;
    }

    // Null unless the kind's widget really is a T, so T must match the type given to setting(),
    // such as QSpinBox for Number.
    template <typename T> T* widget() const { return qobject_cast<T*>(m_widget.get()); }

private:
    std::unique_ptr<QWidget> m_widget;
    std::unique_ptr<QLabel> m_label;
};

TEST_F(SettingValues, EveryReadSignalsAChangeEvenOfAnEqualValue)
{
    sorn.put_DeviceSingleSetting(L"N", 7);
    auto control = setting(QStringLiteral("N"), QStringLiteral("Number"));
    QSignalSpy changes(control.get(), &KLV_Control_WithValue::valueChangedSignal);

    // Unlike an edit, a read signals without comparing: 7 read twice gives two signals, each
    // carrying the setting's name.
    EXPECT_TRUE(control->refresh());
    EXPECT_TRUE(control->refresh());
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("N"));
    EXPECT_EQ(widget<QSpinBox>()->value(), 7);
    // Known now: asking again reads nothing.
    sorn.clearCalls();
    EXPECT_EQ(control->editedValue().toInt(), 7);
    EXPECT_TRUE(sorn.callsOf("get_DeviceSingleSetting").empty());
}

TEST_F(SettingValues, AnEditEqualByValueSignalsNothingADifferentOneSignalsOnce)
{
    struct Case {
        const char* type;
        QVariant read;
        QVariant edit;
        bool changes;
    };
    // Values are compared as the setting's kind, not as the variant's type: 1.0 equals 1 for a
    // Number and "1.50" equals 1.5 for a Double, while text stays case-sensitive.
    const Case cases[] = {
        {"Number", 1, 1.0, false},
        {"Number", 5, QStringLiteral("5"), false},
        {"Bool", 1, true, false},
        {"String", QStringLiteral("5"), 5, false},
        {"Number", 1, 2, true},
        {"String", QStringLiteral("TCPIP"), QStringLiteral("tcpip"), true},
        {"Double", 1.5, QStringLiteral("1.50"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.read.toString().toStdString() << " / "
                                        << c.edit.toString().toStdString());
        // The overload follows the type of the stored value, not the setting's kind, so the Bool
        // row puts the integer 1.
        if (c.read.type() == QVariant::String)
            sorn.put_DeviceSingleSetting(L"V", c.read.toString().toStdWString().c_str());
        else if (c.read.type() == QVariant::Double)
            sorn.put_DeviceSingleSetting(L"V", c.read.toDouble());
        else
            sorn.put_DeviceSingleSetting(L"V", c.read.toInt());
        auto control = setting(QStringLiteral("V"), QString::fromLatin1(c.type));
        // Forces the first read before the spy exists. A read signals too, and would otherwise be
        // counted as a change in the rows that expect none.
        control->editedValue();
        QSignalSpy changes(control.get(), &KLV_Control_WithValue::valueChangedSignal);

        EXPECT_TRUE(control->setEditedValue(c.edit));
        EXPECT_EQ(changes.count(), c.changes ? 1 : 0);
        // An equal edit leaves the read value in place, not merely an equivalent one: after "1.50"
        // the text is still "1.5", and the Bool row gives "1" rather than "true".
        EXPECT_EQ(control->editedValue().toString(), (c.changes ? c.edit : c.read).toString());
    }
}

TEST_F(SettingValues, ApplyWritesTheEditedValueWithTheSettingsKind)
{
    // Each pair is the stored code, a colon and the shown text. Index 1 in the List row therefore
    // has to write UDPIP, not UDP/IP.
    sorn.answer("get_DeviceSingleSettingMapping", SornAnswer::ofText(L"TCPIP:TCP/IP;UDPIP:UDP/IP;"));
    struct Case {
        const char* type;
        std::function<void(QWidget*)> edit;
        // The arguments of the expected call as text, name first, so a checked box is compared as
        // "1".
        std::vector<std::wstring> written;
    };
    const Case cases[] = {
        {"String",
         [](QWidget* w) {
             auto* edit = qobject_cast<QLineEdit*>(w);
             edit->setText(QStringLiteral("10.0.0.2"));
             // QLineEdit sends this on Enter or loss of focus but not from setText(), so the test
             // has to send it itself.
             emit edit->editingFinished();
         },
         {L"S", L"10.0.0.2"}},
        {"Number", [](QWidget* w) { qobject_cast<QSpinBox*>(w)->setValue(4242); }, {L"S", L"4242"}},
        {"Double", [](QWidget* w) { qobject_cast<QDoubleSpinBox*>(w)->setValue(2.5); }, {L"S", L"2.5"}},
        {"Bool", [](QWidget* w) { qobject_cast<QCheckBox*>(w)->setChecked(true); }, {L"S", L"1"}},
        {"List", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentIndex(1); }, {L"S", L"UDPIP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto control = setting(QStringLiteral("S"), QString::fromLatin1(c.type));
        c.edit(control->widget());
        // Emptied after the edit, so that the single write counted below can only come from
        // apply().
        sorn.clearCalls();
        EXPECT_TRUE(control->apply());
        const auto writes = sorn.callsOf("put_DeviceSingleSetting");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].args, c.written);
    }
}

TEST_F(SettingValues, ASettingThatCannotBeReadIsNotWritten)
{
    // Makes the read fail with a negative result, so the control never learns a value that apply()
    // could write back.
    sorn.answer("get_DeviceSingleSetting", SornAnswer::returning(-1));
    for (const char* type : {"String", "Number", "Double"}) {
        SCOPED_TRACE(type);
        auto control = setting(QStringLiteral("S"), QString::fromLatin1(type));
        EXPECT_FALSE(control->refresh());
        EXPECT_FALSE(control->apply());
        EXPECT_TRUE(sorn.callsOf("put_DeviceSingleSetting").empty());
    }
}

} // namespace
