#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class PictureInMemoryDialog;
}

// Asks for a picture kept in the register's memory: its number and its offset.
class PictureInMemoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit PictureInMemoryDialog(QWidget* parent = nullptr);
    ~PictureInMemoryDialog() override;

    // "number,offset" in decimal; cancelled: the empty text.
    static QString getPicture(QWidget* parent, const QString& title);

private:
    std::unique_ptr<Ui::PictureInMemoryDialog> m_ui;
};
