/*
 * Starts Qt, installs the translator before the window is built, and destroys the window while the
 * application object still exists.
 */
#include <QApplication>

#include "sorntest/common/install_translator.h"
#include "sorntest/sorn_main_window.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    installTranslator();
    {
        SornMainWindow window;
        window.show();
        application.exec();
    }
    return 0;
}
