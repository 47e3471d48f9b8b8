/*
 * Keeps every board's last state under one topic and, between commandSent and finish, a
 * Confirmation that follows the answers to the latest command. States come in through take, which
 * feeds both the model and the running Confirmation. commandSent seeds a new Confirmation with
 * each board's held state and starts a single-shot wait whose timeout ends it. finish emits the
 * final line and drops the Confirmation, so later states only update the model.
 */
#include "confirmation_watch.h"

#include "retained_marker.h"
#include "state_topic.h"

#include <QDateTime>

ConfirmationWatch::ConfirmationWatch(const QString &topicToken, QObject *parent)
    : QObject(parent), topicToken_(topicToken), states_(QStringList{topicToken})
{
    // Caps how many boards the model keeps.
    states_.setMaxBoards(fleet::kWindowMaxBoards);
    wait_.setSingleShot(true);
    wait_.setInterval(kAnswerWaitMs);
    connect(&wait_, &QTimer::timeout, this, &ConfirmationWatch::finish);
}

QString ConfirmationWatch::stateFilter() const
{
    return fleet::stateFilter(topicToken_);
}

bool ConfirmationWatch::take(const QString &topic, const QByteArray &payload)
{
    // Messages not on this topic's state topics are left to the caller's other readers.
    if (fleet::boardOfStateTopic(topicToken_, topic).isEmpty())
        return false;
    states_.take(topic, payload, QDateTime::currentSecsSinceEpoch());
    if (current_) {
        current_->take(topic, payload);
        if (current_->complete())
            finish();
        else
            report();
    }
    return true;
}

void ConfirmationWatch::commandSent(const QString &cmd, const QByteArray &payload, const QByteArray &key,
                                    bool catchUp)
{
    // What each board held just before is what its answer is told from.
    current_ = std::make_unique<fleet::Confirmation>(QStringList{topicToken_}, QStringList{}, payload);
    current_->setKey(topicToken_, key);
    current_->setCatchUp(catchUp);
    // The held states are replayed before commandSent marks the send, so they count as the
    // baseline rather than as answers.
    for (const fleet::FleetBoard &b : states_.boards())
        current_->take(fleet::stateTopic(topicToken_, b.state.board), b.text);
    current_->commandSent();
    // -1 means the retained states were all in; otherwise the number of boards known now goes into
    // the final line.
    shortBaseline_ = statesIn_ ? -1 : qint64(states_.boards().size());
    cmd_ = cmd;
    wait_.start();
    // When the seeded states already complete it, the final line comes at once and the timer is
    // stopped.
    if (current_->complete())
        finish();
    else
        report();
}

void ConfirmationWatch::report()
{
    int counted = 0, pending = 0;
    for (const fleet::Confirmation::Row &r : current_->rows()) {
        counted += r.counts ? 1 : 0;
        pending += r.pending ? 1 : 0;
    }
    // For example: "SLOT1 sent; waiting for 3 of 4 boards".
    emit textChanged(QStringLiteral("%1 sent; waiting for %2 of %3 %4")
                         .arg(cmd_)
                         .arg(pending)
                         .arg(counted)
                         .arg(counted == 1 ? QStringLiteral("board") : QStringLiteral("boards")),
                     false);
}

void ConfirmationWatch::finish()
{
    // Guards a timeout or completion with no command running.
    if (!current_)
        return;
    wait_.stop();
    QString text = current_->summary(cmd_);
    if (shortBaseline_ >= 0)
        text += QStringLiteral(" (sent when the window had ") + RetainedMarker::stillSendingText(shortBaseline_)
            + QLatin1Char(')');
    current_.reset();
    emit textChanged(text, true);
}
