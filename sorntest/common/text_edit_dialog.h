#pragma once

#include <QPoint>
#include <QString>

#include <memory>

#include "sorntest/common/no_help_button_dialog.h"

class QAction;
class QMenu;

namespace Ui {
class TextEditDialog;
}

// A plain-text editor whose context menu inserts the text markers chosen by the marker flags (1 double width,
// 2 picture from memory, 4 barcode from memory).
class TextEditDialog : public NoHelpButtonDialog {
    Q_OBJECT
public:
    TextEditDialog(int flags, QWidget* parent = nullptr);
    ~TextEditDialog() override;

    // The edited text; cancelled: text unchanged.
    static QString getText(QWidget* parent, const QString& title, const QString& text, int flags);

public slots:
    void showContextMenu(const QPoint& pos);

private:
    // Destroyed in reverse order: the actions, the menu, then the form.
    std::unique_ptr<Ui::TextEditDialog> m_ui;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QAction> m_doubleWidthAction;
    std::unique_ptr<QAction> m_pictureAction;
    std::unique_ptr<QAction> m_barcodeAction;
};
