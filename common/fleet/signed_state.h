#pragma once
// A board signs what it reports, under the key its commands are signed with:
// anyone who can publish on a state topic could otherwise steer the senders'
// counters, forge a confirmation or hide a board. The signature is the last
// member of the state object,
//   {...,"SIG":"<hex HMAC-SHA256>"}
// and covers a label, the state topic, a newline and the state text as it
// was before the member was added (the same bytes up to the closing brace),
// so readers that do not check it read the state as before.
#include <QByteArray>
#include <QString>

namespace fleet {

// The state text (a compact JSON object) with its signature.
QByteArray signState(const QString &stateTopic, const QByteArray &text, const QByteArray &key);

enum class StateCheck {
    Valid,
    NoKey,        // the reader has no password to check it with
    Unsigned,     // no signature at the end of the text
    BadSignature, // a signature, but not the key's for this topic and text
};

StateCheck checkState(const QString &stateTopic, const QByteArray &payload, const QByteArray &key);

// Why a state is not taken as the board's own word: "no password given",
// "not signed", "bad signature"; empty for a valid one.
QString stateCheckText(StateCheck check);

} // namespace fleet
