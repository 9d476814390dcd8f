#include "uMain.h"
#include "uUIStringRepository.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The texts are loaded before the application object and any window.
    TUIStringRepository::Instance();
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
