#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QMenu;

namespace Ui {
class ExtendedLineEdit;
}

// A line edit with a "..." button that opens the text in a TextEditDialog; its context menu inserts the text
// markers chosen by the marker flags (1 double width, 2 picture from memory, 4 barcode from memory).
class ExtendedLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit ExtendedLineEdit(QWidget* parent = nullptr);
    ~ExtendedLineEdit() override;

    QString text() const;
    void setText(const QString& text);
    // Adds the marker actions of the flags that are not in the menu yet; actions are never removed.
    void setMenuFlags(int flags);
    void hideEditButton();

public slots:
    void on_toolButton_clicked();
    void showContextMenu(const QPoint& pos);

private:
    // Destroyed in reverse order: the actions, the menu, then the form.
    std::unique_ptr<Ui::ExtendedLineEdit> m_ui;
    int m_flags = 0;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QAction> m_doubleWidthAction;
    std::unique_ptr<QAction> m_pictureAction;
    std::unique_ptr<QAction> m_barcodeAction;
};
