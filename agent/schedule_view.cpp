/*
 * Fills the main form's two schedule panels from controller records. Slot 1 and slot 2 each have
 * seven day boxes, a power-on and a power-off group box, and two time edits; any other slot number
 * is ignored. showSchedule() makes a slot's panel visible and sets its values, showUnknown() hides
 * that panel's value widgets, and hideSchedules() hides both panels together with their labels and
 * spacer.
 */
#include "schedule_view.h"
#include "slot_fields.h"

#include "ui_mainform.h"

#include <QTime>

#include <algorithm>

namespace {

void showTime(QTimeEdit *edit, int hour, int minute)
{
    // An impossible hour or minute, such as 25:00, leaves the edit showing whatever it showed
    // before.
    if (QTime::isValid(hour, minute, 0))
        edit->setTime(QTime(hour, minute, 0));
}

} // namespace

ScheduleView::ScheduleView(Ui::MainFormClass &ui) : ui_(ui) {}

void ScheduleView::showSchedule(int slot, ScheduleRecord record)
{
    QCheckBox *days[7];
    QGroupBox *pwrOn;
    QTimeEdit *pwrOnTime;
    QGroupBox *pwrOff;
    QTimeEdit *pwrOffTime;
    if (slot == 1) {
        // The boxes are listed Sunday first, so bit 0 of activeDays is Sunday.
        QCheckBox *slotDays[7] = {ui_.cbRTS1_Sun, ui_.cbRTS1_Mon, ui_.cbRTS1_Tue, ui_.cbRTS1_Wed,
                                  ui_.cbRTS1_Thu, ui_.cbRTS1_Fri, ui_.cbRTS1_Sat};
        std::copy(slotDays, slotDays + 7, days);
        pwrOn = ui_.gbRTS1_PwrOn;
        pwrOnTime = ui_.tebRTS1_PwrOn;
        pwrOff = ui_.gbRTS1_PwrOff;
        pwrOffTime = ui_.tebRTS1_PwrOff;
    } else if (slot == 2) {
        QCheckBox *slotDays[7] = {ui_.cbRTS2_Sun, ui_.cbRTS2_Mon, ui_.cbRTS2_Tue, ui_.cbRTS2_Wed,
                                  ui_.cbRTS2_Thu, ui_.cbRTS2_Fri, ui_.cbRTS2_Sat};
        std::copy(slotDays, slotDays + 7, days);
        pwrOn = ui_.gbRTS2_PwrOn;
        pwrOnTime = ui_.tebRTS2_PwrOn;
        pwrOff = ui_.gbRTS2_PwrOff;
        pwrOffTime = ui_.tebRTS2_PwrOff;
    } else {
        return;
    }

    // The panel is made visible first, so a slot hidden by showUnknown() appears again with its
    // new values.
    setKnown(slot, true);
    // Bit i sets box i; for example, activeDays 62 (binary 0111110) checks Monday to Friday and
    // clears Sunday and Saturday.
    for (int bit = 0; bit < 7; ++bit)
        days[bit]->setChecked((record.activeDays >> bit) & 1);
    pwrOn->setChecked(halden::slot::onEnabled(record));
    showTime(pwrOnTime, record.onHour, record.onMinute);
    pwrOff->setChecked(halden::slot::offEnabled(record));
    showTime(pwrOffTime, record.offHour, record.offMinute);
}

void ScheduleView::showUnknown(int slot)
{
    setKnown(slot, false);
}

void ScheduleView::setKnown(int slot, bool known)
{
    if (slot != 1 && slot != 2)
        return;
    // Only the three group boxes are toggled; the slot label and the spacer that hideSchedules()
    // hides stay hidden.
    QWidget *const parts[] = {slot == 1 ? ui_.gbRTS1ActiveDays : ui_.gbRTS2ActiveDays,
                              slot == 1 ? ui_.gbRTS1_PwrOn : ui_.gbRTS2_PwrOn,
                              slot == 1 ? ui_.gbRTS1_PwrOff : ui_.gbRTS2_PwrOff};
    // The widgets are display-only (always greyed), so an unknown record is
    // shown by leaving them out: no values at all rather than wrong ones.
    for (QWidget *part : parts)
        part->setVisible(known);
}

void ScheduleView::hideSchedules()
{
    QWidget *const parts[] = {ui_.labHSpacer,   ui_.labRTS1,      ui_.gbRTS1ActiveDays,
                              ui_.gbRTS1_PwrOn, ui_.gbRTS1_PwrOff, ui_.labRTS2,
                              ui_.gbRTS2ActiveDays, ui_.gbRTS2_PwrOn, ui_.gbRTS2_PwrOff};
    for (QWidget *part : parts)
        part->setVisible(false);
}
