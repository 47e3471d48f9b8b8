/*
 * Implements the emulator port on a QSerialPort member, which is parented to the wrapper and lives
 * as long as it does. Bytes from the emulator are read and dropped as soon as they arrive. Any
 * port error other than a timeout that occurs while the port is open is passed on through
 * failed().
 */
#include "edid_port.h"

#include <QSerialPort>

namespace {

class SerialEdidPort : public EdidPort {
public:
    explicit SerialEdidPort(QObject *parent) : EdidPort(parent), port_(this)
    {
        // Reading everything on each readyRead keeps the input buffer from growing; the bytes are
        // discarded.
        connect(&port_, &QSerialPort::readyRead, this, [this] { port_.readAll(); });
        connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
            // An error raised while the port is not open, such as a failed open(), does not emit
            // failed(); open() reports it through its return value instead.
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError && port_.isOpen())
                emit failed();
        });
    }

    bool open(const QString &name) override
    {
        port_.setPortName(name);
        port_.setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        return port_.open(QIODevice::ReadWrite);
    }
    void close() override { port_.close(); }
    bool isOpen() const override { return port_.isOpen(); }
    bool write(const QByteArray &bytes) override
    {
        // A short write counts as a failure, and the flush is then skipped.
        if (port_.write(bytes) != bytes.size())
            return false;
        port_.flush();
        return true;
    }
    QString name() const override { return port_.portName(); }
    QString errorString() const override { return port_.errorString(); }

private:
    QSerialPort port_;
};

} // namespace

EdidPort *createEdidPort(QObject *parent)
{
    return new SerialEdidPort(parent);
}
