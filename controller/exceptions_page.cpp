/*
 * Runs the holiday form. It keeps the list last shown in shown_, builds an Exception from the form
 * on Add and emits either the entry or the reason it is refused, and on Remove emits the first day
 * of the selected row. updateEnabled runs again on every toggle, selection change and list
 * refresh, so the usable controls follow the radio buttons, checkboxes and selection. The list
 * widget's rows are in the order of shown_, which is how a row maps back to an entry.
 */
#include "exceptions_page.h"

#include "desired_exceptions.h"

#include <QDate>

namespace {

// Copies year, month and day as they are, with no check of its own.
halden::civil::Date civilDate(const QDate &d)
{
    return {d.year(), d.month(), d.day()};
}

} // namespace

ExceptionsPage::ExceptionsPage(QWidget *parent) : QWidget(parent)
{
    ui.setupUi(this);
    const QDate today = QDate::currentDate();
    ui.dateFrom->setDate(today);
    ui.dateTo->setDate(today);
    // The form's starting special hours are 8:00 to 14:00.
    ui.timeOn->setTime(QTime(8, 0));
    ui.timeOff->setTime(QTime(14, 0));
    // The last day follows the first until it is set on its own.
    connect(ui.dateFrom, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        // Only moves the last day forward. A first day set to the 10th when the last is the 5th
        // makes both the 10th; an earlier first day leaves the last alone.
        if (ui.dateTo->date() < d)
            ui.dateTo->setDate(d);
    });
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(ui.radioClosed), static_cast<QAbstractButton *>(ui.radioSpecial),
                               static_cast<QAbstractButton *>(ui.checkOn), static_cast<QAbstractButton *>(ui.checkOff)})
        connect(b, &QAbstractButton::toggled, this, &ExceptionsPage::updateEnabled);
    connect(ui.listExceptions, &QListWidget::currentRowChanged, this, &ExceptionsPage::updateEnabled);
    connect(ui.btnAdd, &QPushButton::clicked, this, [this] {
        QString why;
        if (const auto entry = entryFromForm(why))
            emit addRequested(*entry);
        else
            emit refused(why);
    });
    connect(ui.btnRemove, &QPushButton::clicked, this, [this] {
        if (const auto from = selectedStart())
            emit removeRequested(*from);
    });
    // Sets the initial enabled state before any signal has fired.
    updateEnabled();
}

void ExceptionsPage::updateEnabled()
{
    const bool special = ui.radioSpecial->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(ui.checkOn), static_cast<QWidget *>(ui.checkOff),
                       static_cast<QWidget *>(ui.comboSlot), static_cast<QWidget *>(ui.labelSlot)})
        w->setEnabled(special);
    ui.timeOn->setEnabled(special && ui.checkOn->isChecked());
    ui.timeOff->setEnabled(special && ui.checkOff->isChecked());
    // Remove is usable only while a row that maps to an entry of shown_ is selected.
    ui.btnRemove->setEnabled(selectedStart().has_value());
}

void ExceptionsPage::showExceptions(const halden::calendar::Exceptions &list, bool verified)
{
    // Kept so that selectedStart can map a row back to its entry after the list widget is
    // refilled.
    shown_ = list;
    ui.listExceptions->clear();
    for (const halden::calendar::Exception &e : list)
        ui.listExceptions->addItem(fleet::exceptionText(e));
    // %n picks the plural form from the entry count.
    ui.labelSource->setText(
        list.empty() ? tr("No holidays in the topic's desired state")
        : verified   ? tr("%n entries in the topic's desired state", nullptr, int(list.size()))
                     : tr("%n entries in the topic's desired state (its signature is checked when you change it)",
                          nullptr, int(list.size())));
    updateEnabled();
}

void ExceptionsPage::showNoDesiredState()
{
    shown_.clear();
    ui.listExceptions->clear();
    ui.labelSource->setText(tr("No desired state on the broker yet"));
    updateEnabled();
}

std::optional<halden::calendar::Exception> ExceptionsPage::entryFromForm(QString &why) const
{
    halden::calendar::Exception e;
    e.from = civilDate(ui.dateFrom->date());
    e.to = civilDate(ui.dateTo->date());
    e.closed = ui.radioClosed->isChecked();
    e.note = ui.editNote->text().trimmed().toStdString();
    // A closed entry carries no hours for either slot.
    if (!e.closed) {
        halden::calendar::Hours h;
        if (ui.checkOn->isChecked())
            h.on = ui.timeOn->time().hour() * 60 + ui.timeOn->time().minute();
        if (ui.checkOff->isChecked())
            h.off = ui.timeOff->time().hour() * 60 + ui.timeOff->time().minute();
        // Index 0 gives both slots the same hours, index 1 only slot1, and index 2 only slot2.
        const int slot = ui.comboSlot->currentIndex(); // 0 both, 1, 2
        if (slot != 2)
            e.slot1 = h;
        if (slot != 1)
            e.slot2 = h;
    }
    // Checked as a one-entry list, so only this entry's own problems are found, not overlaps with
    // the shown list.
    const std::string problem = halden::calendar::problemOf({e});
    if (!problem.empty()) {
        // Keeps only what follows the first ": " of the problem text, for the status bar.
        why = QString::fromStdString(problem.substr(problem.find(": ") + 2));
        return std::nullopt;
    }
    return e;
}

std::optional<halden::civil::Date> ExceptionsPage::selectedStart() const
{
    const int row = ui.listExceptions->currentRow();
    // Covers no selection (-1) and a row beyond the shown list.
    if (row < 0 || row >= int(shown_.size()))
        return std::nullopt;
    return shown_[size_t(row)].from;
}
