// Two senders of a desired state at once: what one of them saw on the topic,
// in the broker's order, and what it makes of it.
#include "desired_race.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = fleet::DesiredRace::Verdict;

struct Case {
    const char *name;
    const char *retained; // what the subscription handed first (nullptr: nothing retained)
    std::vector<const char *> then;
    Verdict verdict;
    const char *other;
};

TEST(DesiredRace, TableOfWhatASenderSees)
{
    // Built on "v1", published "ours".
    const Case cases[] = {
        {"ours back, nothing else", "v1", {"ours"}, Verdict::Ours, ""},
        {"nothing retained before, ours back", nullptr, {"ours"}, Verdict::Ours, ""},
        {"ours not back yet", "v1", {}, Verdict::NotSeenYet, ""},
        {"another retained before the publish", "v2", {"ours"}, Verdict::ChangedBefore, "v2"},
        {"another between the subscription and ours", "v1", {"v2", "ours"}, Verdict::ChangedBefore, "v2"},
        {"another after ours", "v1", {"ours", "v3"}, Verdict::ReplacedAfter, "v3"},
        {"cleared after ours", "v1", {"ours", ""}, Verdict::ReplacedAfter, ""},
        {"ours already retained when subscribing", "ours", {}, Verdict::Ours, ""},
        {"both: before and after", "v1", {"v2", "ours", "v3"}, Verdict::ReplacedAfter, "v3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fleet::DesiredRace race("v1", "ours");
        if (c.retained)
            race.retained(c.retained);
        for (const char *m : c.then)
            race.take(m);
        EXPECT_EQ(race.verdict(), c.verdict);
        EXPECT_EQ(race.other().toStdString(), c.other);
    }
}

// Sent again on top of another's state: the first try of one's own, still
// retained or coming back late, is nobody else's.
TEST(DesiredRace, AnEarlierTryOfOnesOwnIsNoOthers)
{
    fleet::DesiredRace again("theirs", "ours2");
    again.alsoOurs("ours1");
    again.retained("ours1");
    again.take("ours1");
    again.take("ours2");
    EXPECT_EQ(again.verdict(), Verdict::Ours);
}

} // namespace
