// The agent's memory across runs: BOOT raised at each start, SEQ above every
// number an earlier run handed out, and a flood of commands that does not
// become a flood of saves.
#include "agent_memory.h"

#include "debug_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>


namespace {

class AgentMemoryTest : public ::testing::Test {
protected:
    QString path() const { return QString::fromStdString(dir.file("tamsel.state")); }
    std::string content() const { return halden::test::readFile(dir.file("tamsel.state")); }
    halden::test::TempDir dir {"agent-memory"};
};

TEST_F(AgentMemoryTest, EveryRunStartsHigherAndHandsOutHigherNumbers)
{
    // Runs that handle no command, a few, more than a block, exactly a block.
    const int commandsPerRun[] = {0, 3, 0, 2 * int(AgentMemory::kSeqBlock) + 5, int(AgentMemory::kSeqBlock), 1};
    qint64 highest = 0, boot = 0;
    for (int commands : commandsPerRun) {
        AgentMemory memory(path());
        ASSERT_TRUE(memory.start());
        EXPECT_EQ(memory.boot(), boot + 1);
        boot = memory.boot();
        for (int i = 0; i < commands; ++i) {
            const qint64 seq = memory.nextSeq();
            EXPECT_GT(seq, highest);
            highest = seq;
        }
    }
}

TEST_F(AgentMemoryTest, AFloodOfCommandsIsOneSavePerBlock)
{
    AgentMemory memory(path());
    ASSERT_TRUE(memory.start());
    // Each save writes a new reservation, so the text changes with each.
    std::string text = content();
    int saves = 0;
    const int commands = 10 * int(AgentMemory::kSeqBlock);
    for (int i = 0; i < commands; ++i) {
        memory.nextSeq();
        const std::string now = content();
        saves += now != text;
        text = now;
    }
    EXPECT_LE(saves, commands / AgentMemory::kSeqBlock + 1);
    EXPECT_GE(saves, commands / AgentMemory::kSeqBlock);
}

TEST_F(AgentMemoryTest, AFileThatIsNoStateIsSaidAndReplaced)
{
    for (const char *text : {"garbage", "BOOT=x\nSEQ=1\n", "BOOT=3\n", "BOOT=-1\nSEQ=4\n"}) {
        halden::test::writeFile(dir.file("tamsel.state"), text);
        DebugCapture debug;
        AgentMemory memory(path());
        EXPECT_FALSE(memory.start()) << text;
        ASSERT_FALSE(debug.lines.isEmpty()) << text;
        EXPECT_TRUE(debug.lines.first().contains("cannot be read")) << debug.lines.first().toStdString();
        EXPECT_GE(memory.nextSeq(), 1);
        AgentMemory again(path());
        EXPECT_TRUE(again.start()) << "the next run reads what this one saved";
    }
}

} // namespace
