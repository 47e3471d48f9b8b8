// halden-fleet-emulator: N boards' agents in one process, for measuring the
// operator's side at fleet scale on one machine.
//
//   halden-fleet-emulator --port P --topic T --boards N --password-file F [--unsigned]
//
// Publishes every board's state, retained at QoS 1 as agents do, and prints
// "ready N" once the broker acknowledged them all; then answers every
// command on T with a new state from each board, printing "answered N" once
// those are acknowledged. Ends on SIGTERM or SIGINT.
#include "emulated_fleet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <mosquitto.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Run {
    halden::bench::EmulatedFleet *fleet = nullptr;
    QString topic;
    long long waiting = 0;  // publishes not yet acknowledged
    bool ready = false;     // the first states are all in
};

void publishAll(mosquitto *m, Run &run)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < run.fleet->size(); ++i) {
        const QByteArray topic = run.fleet->stateTopic(i).toUtf8();
        const QByteArray payload = run.fleet->statePayload(i, now);
        if (mosquitto_publish(m, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, true)
            == MOSQ_ERR_SUCCESS)
            ++run.waiting;
    }
}

void onConnect(mosquitto *m, void *user, int rc)
{
    Run &run = *static_cast<Run *>(user);
    if (rc != 0) {
        std::fprintf(stderr, "halden-fleet-emulator: the broker refused the connection (%d)\n", rc);
        std::exit(2);
    }
    mosquitto_subscribe(m, nullptr, run.topic.toUtf8().constData(), 0);
    if (!run.ready)
        publishAll(m, run);
}

void onPublish(mosquitto *, void *user, int)
{
    Run &run = *static_cast<Run *>(user);
    if (--run.waiting != 0)
        return;
    std::printf("%s %d\n", run.ready ? "answered" : "ready", run.fleet->size());
    std::fflush(stdout);
    run.ready = true;
}

void onMessage(mosquitto *m, void *user, const mosquitto_message *message)
{
    Run &run = *static_cast<Run *>(user);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    if (run.ready && run.fleet->take(payload, message->retain, QDateTime::currentSecsSinceEpoch()))
        publishAll(m, run);
}

int usage()
{
    std::fprintf(stderr, "usage: halden-fleet-emulator --port P --topic T --boards N --password-file F "
                         "[--prefix NAME] [--unsigned]\n");
    return 64;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The agent's handler says a line per command received: not per board here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    halden::bench::EmulatedFleet::Options options;
    int port = 0;
    QString passwordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (a == "--topic" && hasValue)
            options.topic = QString::fromUtf8(argv[++i]);
        else if (a == "--boards" && hasValue)
            options.boards = std::atoi(argv[++i]);
        else if (a == "--prefix" && hasValue)
            options.prefix = QString::fromUtf8(argv[++i]);
        else if (a == "--password-file" && hasValue)
            passwordFile = QString::fromUtf8(argv[++i]);
        else if (a == "--unsigned")
            options.sign = false;
        else
            return usage();
    }
    QFile file(passwordFile);
    if (port <= 0 || options.boards <= 0 || !file.open(QIODevice::ReadOnly))
        return usage();
    options.password = QString::fromUtf8(file.readLine()).trimmed();

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    halden::bench::EmulatedFleet fleet(options);
    Run run;
    run.fleet = &fleet;
    run.topic = options.topic;
    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, &run);
    // libmosquitto's own window of 20 unacknowledged states: with none, each
    // acknowledgement searches every state still queued (a 10,000-board
    // answer took 3 s of CPU instead of 0.4).
    mosquitto_connect_callback_set(m, onConnect);
    mosquitto_publish_callback_set(m, onPublish);
    mosquitto_message_callback_set(m, onMessage);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "halden-fleet-emulator: no broker on 127.0.0.1:%d\n", port);
        return 2;
    }
    mosquitto_loop_start(m);
    int signal = 0;
    sigwait(&stop, &signal);
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return 0;
}
