/*
 * Checks the EDID re-enumeration path: the CRC-16/KERMIT used in its packets, the four fixed
 * 9-byte packets, and that EdidLink writes all of them in order on each call through an open port
 * and nothing through a closed or null one. The last test opens the agent's platform serial port
 * on a pseudo-terminal and reads back the exact bytes sent.
 */
#include "edid_link.h"

#include "platform/edid_port.h"
#include "pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Keeps what is written while open.
class RecordingPort : public EdidPort {
public:
    // open() always succeeds; write() refuses while closed, so a closed port leaves data empty.
    explicit RecordingPort(bool open) : open_(open) {}
    bool open(const QString &) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray &bytes) override
    {
        if (!open_)
            return false;
        data += bytes;
        return true;
    }
    QString name() const override { return QStringLiteral("recording"); }
    QString errorString() const override { return QString(); }
    QByteArray data;

private:
    bool open_;
};

TEST(TamselCrc16Kermit, CheckValue)
{
    // The standard CRC-16/KERMIT check value for "123456789"; no input gives 0.
    EXPECT_EQ(crc16Kermit("123456789"), 0x2189);
    EXPECT_EQ(crc16Kermit(QByteArray()), 0x0000);
}

TEST(TamselEdidPackets, ByteForByte)
{
    const QList<QByteArray> expected = {hex("FFEE00000002669400"), hex("FFEE00001002F70100"),
                                        hex("FFEE0000200255B700"), hex("FFEE00003002C42200")};
    const QList<QByteArray> packets = edidReenumerationPackets();
    ASSERT_EQ(packets.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(packets[i].size(), 9);
        // Compared as hex strings so a mismatch prints readable bytes.
        EXPECT_EQ(packets[i].toHex().toStdString(), expected[i].toHex().toStdString()) << "packet " << i;
    }
}

TEST(TamselEdidLink, WritesTheFourPacketsInOrderEachTime)
{
    RecordingPort sink(true);
    EdidLink link(&sink, true);
    QElapsedTimer clock;
    clock.start();
    link.sendEdidReenumeration();
    // Timing is only printed for the log, never asserted.
    std::printf("one re-enumeration sequence took %lld ms\n", static_cast<long long>(clock.elapsed()));
    link.sendEdidReenumeration();

    QByteArray once;
    for (const QByteArray &packet : edidReenumerationPackets())
        once += packet;
    ASSERT_EQ(once.size(), 36);
    // Two calls give two identical copies, 72 bytes, so nothing carries over between sequences.
    EXPECT_EQ(sink.data, once + once);
}

TEST(TamselEdidLink, WithoutPortWritesNothing)
{
    EdidLink none(nullptr, false);
    EXPECT_FALSE(none.edidPortOpen());
    // A null port with no open flag must be skipped, not dereferenced.
    none.sendEdidReenumeration(); // must not touch a missing port

    RecordingPort closed(false);
    EdidLink link(&closed, false);
    link.sendEdidReenumeration();
    EXPECT_TRUE(closed.data.isEmpty());
}

// The agent's serial port on a pseudo-terminal.
TEST(TamselEdidLink, SerialPortOnPseudoTerminal)
{
    int argc = 1;
    char name[] = "edid_link_test";
    char *argv[] = {name, nullptr};
    // Gives createEdidPort a parent and processEvents an event loop; argc must outlive it.
    QCoreApplication app(argc, argv);

    halden::test::Pty pty;
    ASSERT_TRUE(pty.ok());
    EdidPort *port = createEdidPort(&app);
    ASSERT_TRUE(port->open(QString::fromStdString(pty.slavePath()))) << port->errorString().toStdString();

    EdidLink link(port, true);
    link.sendEdidReenumeration();
    QCoreApplication::processEvents();

    QByteArray once;
    for (const QByteArray &packet : edidReenumerationPackets())
        once += packet;
    const std::string got = pty.read(36, 3000);
    EXPECT_EQ(QByteArray::fromStdString(got).toHex().toStdString(), once.toHex().toStdString());
    // Nothing may follow the 36 bytes, so exactly one sequence was sent.
    EXPECT_EQ(pty.drain(200), "");
}

} // namespace
