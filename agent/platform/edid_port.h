#pragma once
// The EDID emulator's serial port, opened at 115200 baud, 8 data bits, no
// parity, one stop bit, no flow control. QSerialPort where the Qt build has
// its serial module; the Win32 serial calls where it has not.
#include <QObject>
#include <QString>

class EdidPort : public QObject {
    Q_OBJECT
public:
    explicit EdidPort(QObject *parent = nullptr) : QObject(parent) {}

    virtual bool open(const QString &name) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Writes and hands the bytes to the driver before returning, so that a
    // pause after it separates packets on the line; false when it failed.
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QString name() const = 0;
    virtual QString errorString() const = 0;

signals:
    // The device went away (adapter pulled, the other end closed) or stopped
    // taking data; the port stays open until closed.
    void failed();
};

// This platform's port, owned by `parent`. What the emulator sends back is
// read and thrown away.
EdidPort *createEdidPort(QObject *parent);
