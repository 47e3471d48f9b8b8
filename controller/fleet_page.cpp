/*
 * Draws the fleet model into a tree. refresh clears the tree, adds one row per judged board in the
 * order judged returns, fills the cells through the fleet text helpers, tints rows by severity and
 * counts the summary, then selects the row with the remembered board key again. That key is kept
 * in each row's Board column under kKeyRole, so a double-click can find the board in the model and
 * show its whole state in a message box. The page only reads the model it holds by reference, so
 * the model must outlive it.
 */
#include "fleet_page.h"

#include "board_text.h"
#include "fleet_cells.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTreeWidgetItem>

namespace {

// The row's colour says the condition: red for what is critical (a missed
// wake-up, a board that did not power off), amber for a warning, grey for a
// board asleep as planned.
QColor rowColour(const fleet::Judgement &j)
{
    // Severity 2 and above is red, 1 is amber, and severity 0 while asleep is grey.
    if (j.severity >= 2)
        return QColor(0xf4, 0xc7, 0xc3);
    if (j.severity == 1)
        return QColor(0xfc, 0xe8, 0xb2);
    if (j.condition == fleet::Condition::Asleep)
        return QColor(0xe8, 0xea, 0xed);
    // An invalid QColor tells refresh to leave the row's background as it is.
    return QColor();
}

// A board's JSON, indented, each line made safe on its own (anyone may
// publish a state).
QString safeJson(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    // Text that is not JSON goes through safeBoardText with a limit of 400.
    if (doc.isNull())
        return fleet::safeBoardText(QString::fromUtf8(text), 400);
    QStringList lines;
    // Each indented line is passed on its own, so the indentation of the pretty-printed form
    // stays.
    for (const QByteArray &line : doc.toJson(QJsonDocument::Indented).split('\n'))
        lines << QString::fromUtf8(fleet::terminalSafeJson(line));
    return lines.join(QLatin1Char('\n'));
}

// The enumerators are used directly as the tree's column indices.
enum Column { Board, Condition, NextOn, Sync, Last, Slot1, Slot2, Topic };
const int kKeyRole = Qt::UserRole;

} // namespace

FleetPage::FleetPage(const fleet::FleetModel &model, QWidget *parent) : QWidget(parent), model_(model)
{
    ui.setupUi(this);
    connect(ui.treeBoards, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { showBoard(item); });
}

void FleetPage::refresh(qint64 now)
{
    const QDateTime nowTime = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
    // The selection is remembered by key rather than by item, because clear deletes every item.
    const QString selected = ui.treeBoards->currentItem() ? ui.treeBoards->currentItem()->data(Board, kKeyRole).toString()
                                                          : QString();
    ui.treeBoards->clear();
    int trouble = 0, asleep = 0, online = 0;
    for (const fleet::JudgedBoard &r : model_.judged(now)) {
        const fleet::FleetBoard *b = r.board;
        const fleet::Judgement &j = r.judgement;
        auto *item = new QTreeWidgetItem(ui.treeBoards);
        const QString key = fleet::FleetModel::boardKey(b->topic, b->state.board);
        item->setData(Board, kKeyRole, key);
        item->setText(Board, fleet::safeBoardText(b->state.board));
        item->setText(Topic, fleet::safeBoardText(b->topic));
        // An unreadable state gets only its name, topic and condition and counts as trouble.
        // continue also skips the colour, the online and asleep counts and reselecting the row.
        if (!b->readable) {
            item->setText(Condition, tr("unreadable state"));
            ++trouble;
            continue;
        }
        item->setText(Condition, fleet::safeBoardText(fleet::reasonText(j, b->state), 200));
        const fleet::BoardState *known = b->lastKnown();
        // Slot cells are marked when they come from the last known online state rather than the
        // current one.
        const QString mark = b->lastKnownOnly() ? tr(" (last known)") : QString();
        if (known) {
            item->setText(Slot1, fleet::slotText(known->slot1) + mark);
            item->setText(Slot2, fleet::slotText(known->slot2) + mark);
            item->setText(Last, fleet::safeBoardText(fleet::lastCommandText(*known, nowTime), 200));
        }
        // Filled even when no state is known; momentCell receives the null pointer.
        item->setText(NextOn, fleet::momentCell(known, model_.nextTimes(*b, now).on, now, false));
        const QString sync = model_.syncOf(*b);
        item->setText(Sync, sync.isEmpty() ? QStringLiteral("-") : fleet::safeBoardText(sync));
        const QColor colour = rowColour(j);
        if (colour.isValid())
            for (int c = 0; c < ui.treeBoards->columnCount(); ++c)
                item->setBackground(c, colour);
        // Severity and sleep are counted on their own, so a board asleep with a warning counts in
        // both.
        trouble += j.severity > 0 ? 1 : 0;
        asleep += j.condition == fleet::Condition::Asleep ? 1 : 0;
        online += b->state.online ? 1 : 0;
        if (key == selected)
            ui.treeBoards->setCurrentItem(item);
    }
    const int boards = int(model_.boards().size());
    // With no boards the summary label keeps its previous text. The time in it is shown in this
    // machine's local time, while nowTime is UTC.
    if (boards > 0)
        ui.labelSummary->setText(tr("%1 boards at %2: %3 online, %4 asleep, %5 in trouble")
                                     .arg(boards)
                                     .arg(QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("HH:mm:ss")))
                                     .arg(online)
                                     .arg(asleep)
                                     .arg(trouble));
    for (int c = 0; c < ui.treeBoards->columnCount(); ++c)
        ui.treeBoards->resizeColumnToContents(c);
}

void FleetPage::setReadingNote(const QString &note)
{
    ui.labelReading->setText(note);
    // An empty note hides the line.
    ui.labelReading->setVisible(!note.isEmpty());
}

QString FleetPage::boardText(const QString &key) const
{
    const fleet::FleetBoard *b = model_.board(key);
    // The board may have left the model since its row was drawn; the details are then empty.
    if (!b)
        return QString();
    QString text = safeJson(b->text);
    // history.lastOnline is dereferenced only when lastKnownOnly is true, which this relies on it
    // being set.
    if (b->lastKnownOnly())
        text += tr("\n\nLast known online state:\n") + safeJson(fleet::stateText(*b->history.lastOnline));
    if (!b->unverified.isEmpty())
        text = tr("Not verified (%1)\n\n").arg(fleet::safeBoardText(b->unverified)) + text;
    return text;
}

void FleetPage::showBoard(QTreeWidgetItem *item)
{
    const QString key = item->data(Board, kKeyRole).toString();
    // The title and the message come from the row as drawn, while the details come from the model
    // as it is now.
    QMessageBox box(QMessageBox::NoIcon, tr("Board %1").arg(item->text(Board)), item->text(Condition),
                    QMessageBox::Close, this);
    box.setDetailedText(boardText(key));
    box.exec();
}
