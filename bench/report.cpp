/*
 * Collects one benchmark run's figures in a deque, where each figure is declared first and filled
 * in later. Each Figure judges itself: ratio divides its median by its peer value, and met holds
 * the result against whichever bounds are set, with any recorded failure overriding. print and
 * writeJson render the same fields, both using targetText and met, so the table and the JSON file
 * agree. missing and untargeted list the rows that still need a value, or a target or a reason for
 * having none.
 */
#include "report.h"

#include <utility>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>

namespace halden::bench {

std::optional<double> Figure::ratio() const
{
    // Nothing is returned when either value is absent or the peer is zero, so there is no division
    // by zero. A median of 12 against a peer of 8 gives 1.5.
    if (!median || !peer || *peer == 0)
        return std::nullopt;
    return *median / *peer;
}

void Figure::fail(const std::string &why)
{
    // Later reasons are appended after "; ", so none is lost.
    failure = failure.empty() ? why : failure + "; " + why;
}

std::optional<bool> Figure::met() const
{
    if (!failure.empty())
        return false;
    // Without a median, or without any bound, there is no verdict. A ratio bound with no usable
    // ratio also gives none.
    if (!median || (!maxRatio && !minRatio && !maxValue))
        return std::nullopt;
    const std::optional<double> r = ratio();
    if ((maxRatio || minRatio) && !r)
        return std::nullopt;
    // Every bound that is set must hold. With maxRatio 1.5, a ratio of 1.6 is missed even if
    // maxValue is met.
    return (!maxRatio || *r <= *maxRatio) && (!minRatio || *r >= *minRatio) && (!maxValue || *median <= *maxValue);
}

Figure &Report::declare(const std::string &id, const std::string &what, const std::string &unit)
{
    // A second declaration with the same id returns the existing figure and ignores the new
    // description and unit.
    if (Figure *existing = find(id))
        return *existing;
    Figure f;
    f.id = id;
    f.what = what;
    f.unit = unit;
    figures_.push_back(f);
    return figures_.back();
}

Figure *Report::find(const std::string &id)
{
    // The non-const overload reuses the const search, so the loop exists only once.
    return const_cast<Figure *>(std::as_const(*this).find(id));
}

const Figure *Report::find(const std::string &id) const
{
    for (const Figure &f : figures_)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::vector<std::string> Report::missing() const
{
    std::vector<std::string> ids;
    for (const Figure &f : figures_)
        if (!f.median || (!f.peerName.empty() && !f.peer))
            ids.push_back(f.id);
    return ids;
}

std::vector<std::string> Report::untargeted() const
{
    std::vector<std::string> ids;
    for (const Figure &f : figures_)
        if (f.median && !f.maxRatio && !f.minRatio && !f.maxValue && f.reportedOnly.empty())
            ids.push_back(f.id);
    return ids;
}

namespace {

std::string number(const std::optional<double> &v, int decimals = 1)
{
    // Absent values print as "-", both in the table and in the ratio column.
    if (!v)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

std::string targetText(const Figure &f)
{
    char text[48] = "";
    // Only one ratio bound is shown, maxRatio taking precedence, although met checks both.
    if (f.maxRatio)
        std::snprintf(text, sizeof text, "<= %.2fx", *f.maxRatio);
    else if (f.minRatio)
        std::snprintf(text, sizeof text, ">= %.2fx", *f.minRatio);
    // An absolute bound is appended after a comma. For example, maxRatio 1.5 with maxValue 20 ms
    // gives "<= 1.50x, <= 20 ms".
    if (f.maxValue)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%s<= %g %s", *text ? ", " : "",
                      *f.maxValue, f.unit.c_str());
    // "reported only" is shown only when there is no target at all.
    if (!*text && !f.reportedOnly.empty())
        return "reported only";
    return text;
}

} // namespace

void Report::print() const
{
    // The header uses the same column widths as the rows below it.
    std::printf("\n%-17s %-46s %10s %8s %4s %-6s %10s  %-44s %6s %9s %s\n", "figure", "what", "median", "p95", "n",
                "unit", "floor/peer", "(compared with)", "ratio", "target", "");
    for (const Figure &f : figures_) {
        const std::optional<bool> ok = f.met();
        const std::string n = f.samples > 0 ? std::to_string(f.samples) : "";
        std::printf("%-17s %-46s %10s %8s %4s %-6s %10s  %-44s %6s %9s %s\n", f.id.c_str(), f.what.c_str(),
                    number(f.median).c_str(), number(f.p95).c_str(), n.c_str(), f.unit.c_str(),
                    number(f.peer).c_str(), (f.peerName + (f.hardwareFloor ? " [hw floor]" : "")).c_str(),
                    number(f.ratio(), 2).c_str(), targetText(f).c_str(),
                    !f.failure.empty() ? "FAILED" : ok ? (*ok ? "met" : "MISSED") : "");
        if (!f.failure.empty())
            std::printf("%-17s   FAILED: %s\n", "", f.failure.c_str());
        if (!f.note.empty())
            std::printf("%-17s   %s\n", "", f.note.c_str());
        if (!f.reportedOnly.empty() && !f.maxRatio && !f.minRatio && !f.maxValue)
            std::printf("%-17s   reported only: %s\n", "", f.reportedOnly.c_str());
    }
    std::fflush(stdout);
}

bool Report::writeJson(const std::string &path, const std::string &mode) const
{
    QJsonArray rows;
    // Absent optionals become JSON null rather than zero.
    auto value = [](const std::optional<double> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    for (const Figure &f : figures_) {
        QJsonObject row;
        row["id"] = QString::fromStdString(f.id);
        row["what"] = QString::fromStdString(f.what);
        row["unit"] = QString::fromStdString(f.unit);
        row["median"] = value(f.median);
        row["p95"] = value(f.p95);
        row["compared_with"] = QString::fromStdString(f.peerName);
        row["peer"] = value(f.peer);
        row["hardware_floor"] = f.hardwareFloor;
        row["ratio"] = value(f.ratio());
        row["target"] = QString::fromStdString(targetText(f));
        const std::optional<bool> ok = f.met();
        row["target_met"] = ok ? QJsonValue(*ok) : QJsonValue();
        row["note"] = QString::fromStdString(f.note);
        row["reported_only"] = QString::fromStdString(f.reportedOnly);
        row["samples"] = f.samples;
        row["failure"] = QString::fromStdString(f.failure);
        rows.append(row);
    }
    QJsonObject doc;
    doc["mode"] = QString::fromStdString(mode);
    doc["figures"] = rows;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The write fails when the file cannot be opened or nothing was written.
    return file.write(QJsonDocument(doc).toJson()) > 0;
}

} // namespace halden::bench
