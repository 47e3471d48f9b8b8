// The fair peer for draining a flood of commands: what any agent must do per
// message and nothing more, written the plain way. libmosquitto's own loop on
// the main thread; per message the two diagnostic lines the agent writes for
// every command it receives, a JSON parse, the digest compared in constant
// time against the expected one, the journal's line with the message's ID
// (a SHA-256 of it) and what became of it, then the message is dropped.
// mosquitto_sub (the other peer) does none of that, so the gap to it is not
// all overhead.
//
//   bench-reference-drain PORT TOPIC COUNT   exits 0 after COUNT messages
#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <mosquitto.h>

namespace {

struct Drain {
    const char *topic = nullptr;
    long left = 0;
    QByteArray expected;
};

bool sameDigest(const QByteArray &a, const QByteArray &b)
{
    unsigned diff = unsigned(a.size() ^ b.size());
    for (int i = 0; i < a.size() && i < b.size(); ++i)
        diff |= unsigned(uchar(a[i]) ^ uchar(b[i]));
    return diff == 0;
}

void onMessage(mosquitto *link, void *self, const mosquitto_message *m)
{
    auto &drain = *static_cast<Drain *>(self);
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    std::fprintf(stderr, "slot_mtsBranchReceived::payload.size = %d\nslot_mtsBranchReceived::topic = %s\n",
                 m->payloadlen, m->topic);
    const QJsonObject command = QJsonDocument::fromJson(payload).object();
    const QString cmd = command.value(QStringLiteral("CMD")).toString();
    const bool right = cmd == QLatin1String("SLOT1")
        && sameDigest(command.value(QStringLiteral("PWD")).toString().toUtf8(), drain.expected);
    const QByteArray id = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex().left(12);
    std::fprintf(stderr, "Command %s (slot 1) ID %s: %s\n", cmd.toUtf8().constData(), id.constData(),
                 right ? "applied" : "refused: wrong password");
    if (--drain.left <= 0)
        mosquitto_disconnect(link);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    Drain drain;
    drain.topic = argv[2];
    drain.left = std::atol(argv[3]);
    drain.expected = QCryptographicHash::hash("bench-reference", QCryptographicHash::Md5).toHex();
    mosquitto_lib_init();
    mosquitto *link = mosquitto_new(nullptr, true, &drain);
    if (!link)
        return 1;
    mosquitto_connect_callback_set(link, [](mosquitto *m, void *self, int) {
        mosquitto_subscribe(m, nullptr, static_cast<Drain *>(self)->topic, 1);
    });
    mosquitto_message_callback_set(link, &onMessage);
    if (mosquitto_connect(link, "127.0.0.1", std::atoi(argv[1]), 10) != MOSQ_ERR_SUCCESS)
        return 1;
    mosquitto_loop_forever(link, -1, 1);
    mosquitto_destroy(link);
    mosquitto_lib_cleanup();
    return drain.left <= 0 ? 0 : 1;
}
