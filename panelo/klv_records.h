#pragma once

#include <QString>
#include <QStringList>

// The behaviour of a form, as read from its "Actions" element; registries key them by name.
struct KLV_Action {
    QString name;
    QString type;
    QString condition;
    QString value;
};

struct KLV_Condition {
    QString name;
    QString type;
    QString operand;
    QString value;
    QString text;
};

struct KLV_List {
    KLV_List() = default;
    // The name texts are split at blanks; empty parts are dropped.
    KLV_List(const QString& name, const QString& actions, const QString& condition, const QString& onComplete,
             const QString& onFail);

    QString name;
    QStringList actions;
    QString condition;
    QStringList onComplete;
    QStringList onFail;
};
