#pragma once

#include <QDate>
#include <QWidget>

class QCheckBox;
class QDateEdit;

// A date that may be unset: the check box says whether the date edit beside it holds one.
class LUM_NullableDateWidget : public QWidget {
    Q_OBJECT
public:
    explicit LUM_NullableDateWidget(QWidget* parent = nullptr);

    // Checks the box exactly when the date is valid; an invalid date leaves the date edit as it was.
    void setDate(const QDate& date);
    void setMinimumDate(const QDate& date);
    void setMaximumDate(const QDate& date);
    // The date of the date edit when the box is checked, else a null date.
    QDate date() const;

    QDateEdit* dateEdit() const { return m_dateEdit; }
    QCheckBox* checkBox() const { return m_checkBox; }

private:
    QDateEdit* m_dateEdit;
    QCheckBox* m_checkBox;
};
