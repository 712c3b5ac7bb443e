#pragma once

#include <QString>

#include <memory>

#include "sorntest/common/no_help_button_dialog.h"

namespace Ui {
class DialogAbout;
}

// The driver's and the engine's names and versions, and the libraries the suite uses with their licences.
class DialogAbout : public NoHelpButtonDialog {
    Q_OBJECT
public:
    DialogAbout(const QString& driverName, const QString& driverVersion, QWidget* parent = nullptr);
    ~DialogAbout() override;

    // "name" alone, "name\nversion", or nothing when the name is empty.
    static QString nameLine(const QString& name, const QString& version);

public slots:
    void on_bbox_accepted();

private:
    std::unique_ptr<Ui::DialogAbout> m_ui;
};
