#pragma once
// status --prometheus: the fleet in Prometheus's text exposition format, one
// series per board with "board" and "topic" labels, for node_exporter's
// textfile collector or a scrape through a small wrapper.
#include "fleet_model.h"

#include <QString>

namespace brimletsend {

// The metrics at `now` (UTC seconds).
QString prometheusText(const fleet::FleetModel &model, qint64 now);

} // namespace brimletsend
