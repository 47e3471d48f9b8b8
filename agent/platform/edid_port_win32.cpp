/*
 * Implements the emulator port directly on a Win32 comm handle. open() sets the line and the
 * timeouts, then starts a 200 ms timer that drains incoming bytes. write() blocks until the device
 * takes the bytes or the one-second write timeout ends. Every system failure goes through fail(),
 * which records the system's message. During open() it also closes the handle; once the port is
 * open it emits failed() and keeps the handle until close(). handle_ equal to INVALID_HANDLE_VALUE
 * is the only closed state.
 */
#include "edid_port.h"

#include <QTimer>

#include <windows.h>

namespace {

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // n is the message length in characters; a code with no system text reads as, for example,
    // "error 5".
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

class Win32EdidPort : public EdidPort {
public:
    explicit Win32EdidPort(QObject *parent) : EdidPort(parent)
    {
        // The emulator's answers are read off the line so that its buffer
        // never fills; nothing is done with them.
        drain_.setInterval(200);
        connect(&drain_, &QTimer::timeout, this, [this] { drain(); });
    }
    // Closing here stops the timer and releases the handle when the parent deletes the port.
    ~Win32EdidPort() override { close(); }

    bool open(const QString &name) override
    {
        // Opening again first closes the old handle, so a port reopened under a new name does not
        // keep the previous one.
        close();
        name_ = name;
        // COM10 and above are only reachable through the device namespace;
        // the short names work through it too.
        const QString path = name.startsWith(QLatin1String("\\\\.\\")) ? name : QLatin1String("\\\\.\\") + name;
        // Share mode 0 asks for exclusive access, so this fails while another program holds the
        // port.
        handle_ = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return fail(false);
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        // The current settings are read first, so every field not set below keeps the driver's
        // value.
        if (!GetCommState(handle_, &dcb))
            return fail(false);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        // DTR and RTS are held asserted; with CTS and DSR flow control off, they play no part in
        // handshaking.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(handle_, &dcb))
            return fail(false);
        // Reads return at once with what is there; a write that the device
        // does not take within a second has failed.
        COMMTIMEOUTS timeouts {};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        // With the multiplier left at zero, the one-second limit holds for any write length.
        timeouts.WriteTotalTimeoutConstant = 1000;
        if (!SetCommTimeouts(handle_, &timeouts))
            return fail(false);
        // The error text is cleared only on success, so errorString() after a failed open still
        // says why.
        error_.clear();
        drain_.start();
        return true;
    }

    void close() override
    {
        drain_.stop();
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    bool write(const QByteArray &bytes) override
    {
        if (!isOpen())
            return false;
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.constData(), DWORD(bytes.size()), &written, nullptr))
            return fail(true);
        // A partial write has no system error code to describe it, so it gets its own message, for
        // example "the device took 12 of 40 bytes".
        if (written != DWORD(bytes.size())) {
            error_ = QStringLiteral("the device took %1 of %2 bytes").arg(written).arg(bytes.size());
            emit failed();
            return false;
        }
        FlushFileBuffers(handle_);
        return true;
    }

    QString name() const override { return name_; }
    QString errorString() const override { return error_; }

private:
    // opened is false only from open(): the half-opened handle is closed and no signal is sent.
    // Once the port is open, the handle stays, and failed() tells the owner to close it.
    bool fail(bool opened)
    {
        error_ = systemMessage(GetLastError());
        if (opened)
            emit failed();
        else
            close();
        return false;
    }

    void drain()
    {
        char buffer[256];
        DWORD got = 0;
        // Bounded: a device that never stops talking cannot hold the thread.
        for (int i = 0; i < 16 && isOpen(); ++i) {
            if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
                fail(true);
                return;
            }
            // A read shorter than the buffer means the input is empty; a full read may leave more
            // waiting, so the loop goes on.
            if (got < sizeof buffer)
                return;
        }
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    QString name_;
    QString error_;
    QTimer drain_;
};

} // namespace

EdidPort *createEdidPort(QObject *parent)
{
    return new Win32EdidPort(parent);
}
