// The fleet layer's signing rules against references written here from Qt's
// own primitives (PBKDF2 from QPasswordDigestor, HMAC-SHA256 from
// QMessageAuthenticationCode), the counters' bounds, and board text made safe.
#include "board_text.h"
#include "command_message.h"
#include "sender_view.h"
#include "signed_envelope.h"
#include "signed_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <gtest/gtest.h>

namespace {

// kTopic is the token that salts the signing key, and kStateTopic is one board's state topic under
// it; the state signature covers the latter, so the two must stay distinct.
const QString kTopic = QStringLiteral("site/hall");
const QString kStateTopic = QStringLiteral("site/hall/state/b1");
// The text ends in a closing brace, which signing replaces with a SIG member plus the brace; the
// expected value below is built by dropping that last byte.
const QByteArray kState = "{\"BOARD\":\"b1\",\"ONLINE\":true,\"SIGNED_SEQ\":5}";

// PBKDF2-SHA256 with 20000 iterations and a 32-byte result, salted by a fixed label line followed
// by the token's UTF-8 bytes, so each token gets its own key from one password.
QByteArray referenceKey(const QString &password, const QString &token)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                              "halden signing key v2\n" + token.toUtf8(), 20000, 32);
}

// HMAC-SHA256 over a label line, the state topic, a newline and the unsigned text, hex-encoded;
// because the topic is inside the MAC, the same bytes on another board's topic fail the check.
QByteArray referenceStateSig(const QString &stateTopic, const QByteArray &text, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash("halden state\n" + stateTopic.toUtf8() + '\n' + text, key,
                                            QCryptographicHash::Sha256)
        .toHex();
}

TEST(FleetSigning, TheKeyIsPbkdf2OfThePasswordSaltedWithTheTopicToken)
{
    const QByteArray key = fleet::signingKey(QStringLiteral("pw"), kTopic);
    EXPECT_EQ(key, referenceKey(QStringLiteral("pw"), kTopic));
    // Changing only the token, or only the case of one password letter, must give a different key.
    EXPECT_NE(key, fleet::signingKey(QStringLiteral("pw"), QStringLiteral("site/other")));
    EXPECT_NE(key, fleet::signingKey(QStringLiteral("pW"), kTopic));
}

TEST(FleetSigning, AStateEndsWithItsSignatureAndReadsAsBefore)
{
    const QByteArray key = referenceKey(QStringLiteral("pw"), kTopic);
    const QByteArray signedText = fleet::signState(kStateTopic, kState, key);
    // The signature is computed over the unsigned text and appended as the last member, so
    // stripping SIG gives back kState exactly.
    EXPECT_EQ(signedText, kState.left(kState.size() - 1) + ",\"SIG\":\"" + referenceStateSig(kStateTopic, kState, key)
                              + "\"}");
    // The signed text is still ordinary JSON whose original members read unchanged.
    const QJsonObject o = QJsonDocument::fromJson(signedText).object();
    EXPECT_EQ(o.value("BOARD").toString(), "b1");
    EXPECT_EQ(o.value("SIGNED_SEQ").toInt(), 5);
}

TEST(FleetSigning, TableOfStatesAndWhatTheirCheckSays)
{
    const QByteArray key = referenceKey(QStringLiteral("pw"), kTopic);
    const QByteArray good = fleet::signState(kStateTopic, kState, key);
    // One counter is altered after signing while SIG is left as it was, so the MAC no longer
    // matches.
    QByteArray tampered = good;
    tampered.replace("\"SIGNED_SEQ\":5", "\"SIGNED_SEQ\":9");
    // Chopping the closing brace and appending another member leaves SIG no longer last; the check
    // reports such text as Unsigned rather than BadSignature.
    QByteArray sigNotLast = good;
    sigNotLast.chop(1);
    sigNotLast += ",\"X\":1}";
    struct Case {
        const char *name;
        QString topic;
        QByteArray payload;
        QByteArray key;
        fleet::StateCheck check;
    };
    // An empty key gives NoKey even for a correctly signed state, and an empty payload counts as
    // Unsigned, not as a bad signature.
    const Case cases[] = {
        {"valid", kStateTopic, good, key, fleet::StateCheck::Valid},
        {"moved to another board's topic", QStringLiteral("site/hall/state/b2"), good, key, fleet::StateCheck::BadSignature},
        {"another key", kStateTopic, good, referenceKey(QStringLiteral("other"), kTopic), fleet::StateCheck::BadSignature},
        {"a counter changed", kStateTopic, tampered, key, fleet::StateCheck::BadSignature},
        {"unsigned", kStateTopic, kState, key, fleet::StateCheck::Unsigned},
        {"a member after the signature", kStateTopic, sigNotLast, key, fleet::StateCheck::Unsigned},
        {"no key to check with", kStateTopic, good, QByteArray(), fleet::StateCheck::NoKey},
        {"empty", kStateTopic, QByteArray(), key, fleet::StateCheck::Unsigned},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fleet::checkState(c.topic, c.payload, c.key), c.check);
    }
}

TEST(FleetSigning, ACommandIsTakenOnlyWithinTenMinutesOfItsTime)
{
    // Times are in milliseconds, so ten minutes is 600000; both window edges are inclusive and one
    // millisecond past either side is rejected, and a zero time is Stale.
    const qint64 now = 1800000000000, minute = 60000;
    EXPECT_EQ(fleet::checkSentTime(now - 10 * minute, now), fleet::SentTime::InWindow);
    EXPECT_EQ(fleet::checkSentTime(now - 10 * minute - 1, now), fleet::SentTime::Stale);
    EXPECT_EQ(fleet::checkSentTime(now + 10 * minute, now), fleet::SentTime::InWindow);
    EXPECT_EQ(fleet::checkSentTime(now + 10 * minute + 1, now), fleet::SentTime::Future);
    EXPECT_EQ(fleet::checkSentTime(0, now), fleet::SentTime::Stale);
}

// Counters: the clock in seconds above twenty bits of the sender's own, above
// the highest seen, never past 2^53 - 1.
TEST(FleetCounters, TableOfNextCounters)
{
    // The clock step is now in whole seconds, truncated: 1800000000123 ms gives 1800000000.
    const qint64 now = 1800000000123; // ms
    const qint64 step = 1800000000;   // s
    struct Case {
        const char *name;
        qint64 highest;
        quint32 bits;
        qint64 next;
    };
    // A counter is the step shifted up twenty bits with the sender's bits in the low twenty. If
    // the highest seen is already past this step, the next step above it is used: highest at
    // step+50 gives step+51. The bits are masked to 0xFFFFF, and 0 means no counter is left below
    // 2^53.
    const Case cases[] = {
        {"from the clock", 0, 7, (step << 20) | 7},
        {"a millisecond counter of before is below the clock's", 1800000000000, 7, (step << 20) | 7},
        {"one seen ahead of the clock", ((step + 50) << 20) | 99, 7, ((step + 51) << 20) | 7},
        {"only the low twenty bits are the sender's", 0, 0xFFFFFFFFu, (step << 20) | 0xFFFFF},
        {"the last step below 2^53", ((kMaxCounter >> 20) - 1) << 20, 1, ((kMaxCounter >> 20) << 20) | 1},
        {"nothing is left above 2^53 - 1", kMaxCounter, 1, 0},
        {"a forged 2^53 leaves nothing", qint64(1) << 53, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 next = fleet::nextCounter(now, c.highest, c.bits);
        EXPECT_EQ(next, c.next);
        EXPECT_LE(next, kMaxCounter);
        // Zero is the exhausted result, so only a nonzero counter has to beat the highest seen.
        if (next != 0) {
            EXPECT_GT(next, c.highest);
        }
    }
    // Two senders asking in the same second differ only in their low bits, which keeps their
    // counters apart.
    EXPECT_NE(fleet::nextCounter(now, 0, 1), fleet::nextCounter(now, 0, 2)) << "two senders in one second";
}

TEST(BoardText, TableOfTextMadeSafe)
{
    struct Case {
        const char *name;
        QString in;
        int max;
        QString out;
    };
    // A cut keeps max-1 characters and adds this ellipsis, so the result is exactly max long: 100
    // A's capped at 10 give nine A's and the ellipsis.
    const QString ellipsis(QChar(0x2026));
    // Each control, bidi, separator or lone surrogate code unit becomes one '?', while the
    // printable text after it, such as "[2J", stays; a valid surrogate pair is kept whole.
    const Case cases[] = {
        {"plain text stays", QStringLiteral("applied"), 80, QStringLiteral("applied")},
        {"escape and newline", QStringLiteral("a\x1b[2J\nb"), 80, QStringLiteral("a?[2J?b")},
        {"DEL and C1 (CSI clears an xterm)", QStringLiteral("a") + QChar(0x7f) + QChar(0x9b) + QStringLiteral("b"), 80,
         QStringLiteral("a??b")},
        {"bidirectional override and isolate", QChar(0x202e) + QStringLiteral("x") + QChar(0x2066), 80,
         QStringLiteral("?x?")},
        {"line separator", QStringLiteral("a") + QChar(0x2028), 80, QStringLiteral("a?")},
        {"a lone surrogate", QStringLiteral("a") + QChar(0xd800), 80, QStringLiteral("a?")},
        {"a whole pair stays", QStringLiteral("a") + QString::fromUtf8("\xf0\x9f\x98\x80"), 80,
         QStringLiteral("a") + QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"cut with an ellipsis", QString(100, QLatin1Char('A')), 10, QString(9, QLatin1Char('A')) + ellipsis},
        {"exactly the cap stays", QString(10, QLatin1Char('A')), 10, QString(10, QLatin1Char('A'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fleet::safeBoardText(c.in, c.max), c.out);
    }
}

TEST(BoardText, JsonKeepsTheTextAndEscapesWhatATerminalWouldAct)
{
    QJsonObject o;
    const QString evil = QStringLiteral("x") + QChar(0x7f) + QChar(0x9b) + QChar(0x202e) + QStringLiteral("\x1b");
    o.insert("RESULT", evil);
    // Every character of the output must be printable ASCII, yet parsing it returns the original
    // string, so the unsafe characters travel as JSON escapes rather than raw bytes.
    const QByteArray safe = fleet::terminalSafeJson(QJsonDocument(o).toJson(QJsonDocument::Compact));
    for (const QChar c : QString::fromUtf8(safe))
        EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7f) << "U+" << std::hex << c.unicode();
    EXPECT_EQ(QJsonDocument::fromJson(safe).object().value("RESULT").toString(), evil);
}

} // namespace
