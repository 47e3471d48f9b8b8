// Tamsel, the client agent: one per session, living in the system tray.
#include "mainform.h"
#include "platform/agent_platform.h"
#include "platform/diagnostics.h"
#include "platform/stop_signals.h"

#include <QApplication>
#include <QGuiApplication>
#include <memory>

namespace {
const char instanceName[] = "972AC980-E833-4012-81CC-DACA54759B37";
}

int main(int argc, char *argv[])
{
    const agent_platform::Table &os = agent_platform::table();
    if (os.otherInstanceRunning(instanceName))
        return -1;
    agent_platform::InstanceMarker *marker = os.createInstanceMarker(instanceName);

    routeDiagnostics();
    QApplication app(argc, argv);
    auto form = std::make_unique<MainForm>();
    // A service stop, a shutdown or a log-out ends the agent as "Quit" does:
    // its state says it quit (the will would say the connection was lost)
    // and the link says goodbye. A message box still open goes too.
    const auto quit = [&form] {
        if (form && !form->isQuitRequested())
            form->slot_actTrayQuit();
        QApplication::closeAllWindows();
        QApplication::quit();
    };
    StopSignals stopSignals(quit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, quit);
    const int result = app.exec();

    os.releaseInstanceMarker(marker);
    form.reset();
    return result;
}
