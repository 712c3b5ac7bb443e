#include "panelo/engine.h"

#include <QApplication>

QApplication* ensureApplication()
{
    static int argc = 0;
    if (!QCoreApplication::instance())
        new QApplication(argc, nullptr);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}
