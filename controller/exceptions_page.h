#pragma once
// Brimlet's "Holidays" page (UseDesiredState=1): the holidays, closures and
// special hours of the topic's desired state, and a form to add one or take
// the selected one out. The page builds the entry and says why it cannot;
// the window asks the password and publishes the desired state with it.
#include "calendar_exceptions.h"
#include "ui_exceptionspage.h"

#include <QWidget>
#include <optional>

class ExceptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit ExceptionsPage(QWidget *parent = nullptr);

    // The list as the retained desired state holds it; `verified`: its
    // signature checked with the password last typed.
    void showExceptions(const halden::calendar::Exceptions &list, bool verified);
    void showNoDesiredState();
    // The entry the form describes, or nothing with the reason in `why`.
    std::optional<halden::calendar::Exception> entryFromForm(QString &why) const;
    // The first day of the selected entry, if one is selected.
    std::optional<halden::civil::Date> selectedStart() const;

    Ui::ExceptionsPage &form() { return ui; }

signals:
    void addRequested(const halden::calendar::Exception &entry);
    void removeRequested(const halden::civil::Date &from);
    // The form cannot make an entry: why, for the status bar.
    void refused(const QString &why);

private:
    void updateEnabled();

    Ui::ExceptionsPage ui;
    halden::calendar::Exceptions shown_;
};
