#pragma once

#include <QItemDelegate>

// The editors of the value cells of the register-parameter table, chosen by the parameter's type.
class KLV_KKMParamDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit KLV_KKMParamDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};
