#include "platform/diagnostics.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <windows.h>

namespace {

void toDebugger(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message) + QLatin1Char('\n');
    // A plain ASCII line goes through the narrow call, which every listener
    // reads (wine's debug channel too, which shows no wide one); any other
    // through the wide call, so that no character is lost to a code page.
    bool ascii = true;
    for (const QChar c : line)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        OutputDebugStringA(line.toLatin1().constData());
    else
        OutputDebugStringW(reinterpret_cast<const wchar_t *>(line.utf16()));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void routeDiagnostics()
{
    qInstallMessageHandler(toDebugger);
}
