#pragma once

#include <QLineEdit>

class QContextMenuEvent;

// A line edit whose context menu also inserts the register's text markers chosen by the mask (1 double width,
// 2 picture from memory, 4 barcode from memory).
class LUM_LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LUM_LineEdit(QWidget* parent = nullptr, int menuMask = 0);

    int menuMask() const { return m_menuMask; }
    void setMenuMask(int mask) { m_menuMask = mask; }

public slots:
    void addDoubleCharAtCursor();
    void setPictureInMem();
    void setBarcodeInMem();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int m_menuMask;
};
