#include "base/Log.h"
#include "base/SettingsFiles.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
juce::File logFile() { return ksm::settingsFolder().getChildFile ("log.txt"); }
juce::File oldLogFile() { return ksm::settingsFolder().getChildFile ("log.old.txt"); }

std::string contents (const juce::File& f)
{
    const auto mb = ksmtest::readBytes (f);
    return std::string (static_cast<const char*> (mb.getData()), mb.getSize());
}

const std::string bom = "\xEF\xBB\xBF";
const std::regex stamp (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

// What follows the time stamp of a record.
std::string bodyOf (const std::string& record)
{
    EXPECT_TRUE (std::regex_search (record, stamp)) << record;
    return record.substr (20);
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { ksm::settingsFolder().deleteRecursively(); }
};
} // namespace

TEST_F (LogTest, MissingFolderIsCreatedAndTheMarkWrittenOnce)
{
    ASSERT_FALSE (ksm::settingsFolder().exists());
    ksm::log ("first");
    ksm::log ("second");

    const auto s = contents (logFile());
    ASSERT_EQ (s.substr (0, 3), bom);
    EXPECT_EQ (s.find (bom, 3), std::string::npos);

    const auto firstEnd = s.find ("\r\n");
    EXPECT_EQ (bodyOf (s.substr (3, firstEnd - 3 + 2)), "first\r\n");
    EXPECT_EQ (bodyOf (s.substr (firstEnd + 2)), "second\r\n");
}

TEST_F (LogTest, LineEndsAreWrittenAsCrLf)
{
    struct Case { const char* text; const char* body; };
    const Case cases[] = {
        { "one\ntwo",     "one\r\ntwo\r\n" },
        { "one\r\ntwo",   "one\r\ntwo\r\n" },
        { "\nlead",       "\r\nlead\r\n" },
        { "trail\r\n",    "trail\r\n\r\n" },
        { "a\n\nb",       "a\r\n\r\nb\r\n" },
        { "",             "\r\n" },
    };
    for (const auto& c : cases)
    {
        logFile().deleteFile();
        ksm::log (juce::String::fromUTF8 (c.text));
        const auto s = contents (logFile());
        ASSERT_EQ (s.substr (0, 3), bom) << c.text;
        EXPECT_EQ (bodyOf (s.substr (3)), c.body) << "for text [" << c.text << "]";
    }
}

TEST_F (LogTest, RotatesOnlyAboveTheLimit)
{
    struct Case { juce::int64 size; bool rotated; };
    for (const auto c : { Case { ksm::kLogRotateBytes, false }, Case { ksm::kLogRotateBytes + 1, true } })
    {
        ksm::settingsFolder().deleteRecursively();
        std::string big (static_cast<size_t> (c.size), 'x');
        ksmtest::writeBytes (logFile(), big.data(), big.size());
        ksmtest::writeBytes (oldLogFile(), "older", 5);

        ksm::log ("next");

        const auto s = contents (logFile());
        if (c.rotated)
        {
            EXPECT_EQ (oldLogFile().getSize(), c.size) << "the old generation is replaced";
            ASSERT_EQ (s.substr (0, 3), bom);
            EXPECT_EQ (bodyOf (s.substr (3)), "next\r\n");
        }
        else
        {
            EXPECT_EQ (contents (oldLogFile()), "older");
            ASSERT_GT (s.size(), big.size());
            EXPECT_EQ (s.substr (0, big.size()), big);
            EXPECT_EQ (bodyOf (s.substr (big.size())), "next\r\n");
        }
    }
}

TEST_F (LogTest, ConcurrentWritersLeaveWholeRecords)
{
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                ksm::log ("writer " + juce::String (t) + " record " + juce::String (i) + " tail\nsecond line");
        });
    for (auto& th : pool)
        th.join();

    const auto s = contents (logFile());
    ASSERT_EQ (s.substr (0, 3), bom);
    const std::regex record (R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} writer (\d) record (\d+) tail\r\nsecond line\r\n)");
    std::vector<int> seen (threads, 0);
    size_t consumed = 3;
    for (auto it = std::sregex_iterator (s.begin() + 3, s.end(), record); it != std::sregex_iterator(); ++it)
    {
        ASSERT_EQ (static_cast<size_t> (it->position()) + 3, consumed) << "garbage between records";
        consumed += static_cast<size_t> (it->length());
        ++seen[static_cast<size_t> (std::stoi ((*it)[1]))];
    }
    EXPECT_EQ (consumed, s.size());
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ (seen[static_cast<size_t> (t)], perThread);
}

TEST_F (LogTest, AsyncLineIsWrittenByTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::logAsync ("from audio");
    EXPECT_FALSE (logFile().exists()) << "nothing is written on the calling thread";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NE (contents (logFile()).find ("from audio\r\n"), std::string::npos);
}

TEST_F (LogTest, AsyncLineIsDroppedWithoutAMessageLoop)
{
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    ksm::logAsync ("lost");
    EXPECT_FALSE (logFile().exists());

    juce::ScopedJuceInitialiser_GUI gui;
    juce::MessageManager::getInstance()->stopDispatchLoop();
    ksm::logAsync ("lost while shutting down");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (logFile().exists());
}
