#include "uMain.h"
#include "uUIStringRepository.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The texts are loaded already: the document picker made during static
    // start-up asked for them first, before the application object exists.
    int result = 0;
    {
        QApplication app(argc, argv);
        TfrmMain frmMain;
        frmMain.showMaximized();
        result = QApplication::exec();
    }
    TUIStringRepository::FreeInstance();
    return result;
}
