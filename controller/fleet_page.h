#pragma once
// Brimlet's "Fleet" page (ShowFleet=1): one row per board under the window's
// topic and the topics it is told to watch, from the fleet model the tools
// use: its condition by its schedule (the row's colour), both slots, the
// next power-on in the board's local time, whether it holds the desired
// state, the last command with its result and age. Boards in trouble come
// first; a double-click shows a board's whole state.
#include "fleet_model.h"
#include "ui_fleetpage.h"

#include <QWidget>

class QTreeWidgetItem;

class FleetPage : public QWidget {
    Q_OBJECT
public:
    FleetPage(const fleet::FleetModel &model, QWidget *parent = nullptr);

    // The rows again, judged at `now` (UTC seconds).
    void refresh(qint64 now);
    // A line above the rows while the broker's retained states come in, or
    // when it was still sending at the deadline; empty: none.
    void setReadingNote(const QString &note);
    // The whole state of the board a row shows, as text safe for a window.
    QString boardText(const QString &boardKey) const;

private:
    void showBoard(QTreeWidgetItem *item);

    Ui::FleetPage ui;
    const fleet::FleetModel &model_;
};
