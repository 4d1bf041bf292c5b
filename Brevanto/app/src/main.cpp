// The Brevanto terminal.
#include "CBrevantoApp.h"
#include "CMainFrame.h"

#include <Platform/AppName.h>
#include <VantrelUi/CPortDialogs.h>

#include <QApplication>

#include <clocale>
#include <cstdio>

namespace
{

// Qt aborts with a long message when it finds no display; say it plainly instead.
bool HaveDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true; // the platform was chosen (offscreen, xcb, wayland ...)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    if (!HaveDisplay())
    {
        std::fprintf(stderr, "brevanto: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                             "Start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it "
                             "without a screen.\n");
        return 2;
    }
    QApplication application(argc, argv);
    // Numbers on wires and in files never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    Platform::SetAppName("Brevanto");
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setOrganizationName(QStringLiteral("Thalvex International Ltd"));
    // The port libraries' dialogs ("Select Port" for CPort::GetPort(true)), for the whole run.
    CPortDialogs portDialogs;

    int result = 1;
    {
        CBrevantoApp app;
        if (app.InitInstance(QApplication::arguments()))
        {
            // Documents opened from a file manager start this program with them.
            app.RegisterWithDesktop(QCoreApplication::applicationFilePath());
            // Closing the main window ends the program.
            QObject::connect(&application, &QApplication::lastWindowClosed, &application,
                             &QApplication::quit);
            result = QApplication::exec();
        }
    }
    return result;
}
