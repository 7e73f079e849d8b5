/*
 * Tests the log file through its two ways in. log writes a stamped record at once on the calling
 * thread, while logAsync puts the line in a fixed-size queue that the message thread, or a direct
 * call of writeAsyncLogLines, writes out later. The tests read the file back, as raw bytes where
 * the mark, line ends and stamps matter and as parsed records elsewhere. The fixture empties the
 * queue and deletes the settings folder before each of its tests, so each starts without a log.
 * The last test covers logText, which escapes characters that don't print.
 */
#include "base/Log.h"
#include "base/LogText.h"
#include "base/SettingsFiles.h"
#include "platform/sys/Seams.h"
#include "tests/support/LogReader.h"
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
    // The date takes 10 characters and the time 8, each followed by a blank, hence the 20 cut off
    // below.
    EXPECT_TRUE (std::regex_search (record, stamp)) << record;
    return record.substr (20);
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the folder is deleted, or lines still waiting could land in the next
        // test's new file.
        ksm::writeAsyncLogLines(); // whatever an earlier test left waiting
        ksm::settingsFolder().deleteRecursively();
    }
};

/** Runs the message loop until the log holds `records` records. */
bool logHolds (size_t records)
{
    // Returns false if the records don't arrive in time. The file is checked first because it
    // doesn't exist until the first line is written.
    return kplat::sys::pumpUntil ([&] { return logFile().exists() && ksmtest::logRecords().size() >= records; }, 5000);
}
} // namespace

TEST_F (LogTest, MissingFolderIsCreatedAndTheMarkWrittenOnce)
{
    ASSERT_FALSE (ksm::settingsFolder().exists());
    ksm::log ("first");
    ksm::log ("second");

    const auto s = contents (logFile());
    ASSERT_EQ (s.substr (0, 3), bom);
    EXPECT_EQ (s.find (bom, 3), std::string::npos);

    // The first record runs from byte 3, after the mark, to the end of its line feed. The length
    // is therefore firstEnd - 3, plus 2 for the line end itself.
    const auto firstEnd = s.find ("\r\n");
    EXPECT_EQ (bodyOf (s.substr (3, firstEnd - 3 + 2)), "first\r\n");
    EXPECT_EQ (bodyOf (s.substr (firstEnd + 2)), "second\r\n");
}

TEST_F (LogTest, LineEndsAreWrittenAsCrLf)
{
    struct Case { const char* text; const char* body; };
    // A lone line feed gains a carriage return, an existing pair isn't doubled, and one more pair
    // closes the record. So "trail\r\n" ends in two pairs, and an empty text still writes one.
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
        // Starts each case with a new file, so that what follows the mark is exactly one record.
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
    // A file of exactly kLogRotateBytes is still appended to; one byte more moves it aside.
    for (const auto c : { Case { ksm::kLogRotateBytes, false }, Case { ksm::kLogRotateBytes + 1, true } })
    {
        ksm::settingsFolder().deleteRecursively();
        std::string big (static_cast<size_t> (c.size), 'x');
        ksmtest::writeBytes (logFile(), big.data(), big.size());
        // An older generation is already there, so the rotating case also proves that it gets
        // replaced and the other case that it is left alone.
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
            // The stamp must follow the old bytes directly. The mark belongs to a new file and
            // isn't added on appending, even though this one begins with plain x.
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
    // Covers both lines of a record, so a record torn apart by another writer doesn't match.
    const std::regex record (R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} writer (\d) record (\d+) tail\r\nsecond line\r\n)");
    std::vector<int> seen (threads, 0);
    size_t consumed = 3;
    for (auto it = std::sregex_iterator (s.begin() + 3, s.end(), record); it != std::sregex_iterator(); ++it)
    {
        // Positions count from behind the mark, hence the 3. Each match must begin where the one
        // before ended; the regex would otherwise skip damaged bytes silently. Comparing consumed
        // with the file size afterwards covers the tail.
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
    // Joined before the next call, so the order of the two lines is fixed.
    std::thread ([] { ksm::logAsync ("from audio"); }).join();
    ksm::logAsync ("from the message thread");
    EXPECT_FALSE (logFile().exists()) << "nothing is written on the calling thread";

    ASSERT_TRUE (logHolds (2));
    EXPECT_EQ (ksmtest::logRecords(), (std::vector<std::string> { "from audio", "from the message thread" }));
}

TEST_F (LogTest, AsyncLinesKeepTheirOrderAndTextsFromManyWriters)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::logAsync ("start"); // starts the message thread's writer

    // Fewer lines than the queue holds: nothing is written while the writers run.
    constexpr int writers = 6, perWriter = 40;
    // One start line and 6 * 40 more make 241, which must fit because the message loop isn't run
    // until the writers have finished.
    static_assert (writers * perWriter + 1 <= (int) ksm::kAsyncLogLines);
    std::vector<std::thread> pool;
    for (int w = 0; w < writers; ++w)
        pool.emplace_back ([w] {
            for (int i = 0; i < perWriter; ++i)
            {
                const auto text = "writer " + std::to_string (w) + " line " + std::to_string (i)
                                + " \xd0\xb6\xd0\xb8\xd0\xbb\n second";
                ksm::logAsync (text.c_str());
            }
        });
    for (auto& t : pool)
        t.join();
    const int dropsBefore = ksm::droppedAsyncLogLines();

    ASSERT_TRUE (logHolds (1 + writers * perWriter));
    const auto records = ksmtest::logRecords();
    ASSERT_EQ (records.size(), (size_t) (1 + writers * perWriter));
    EXPECT_EQ (records[0], "start");
    std::vector<int> next (writers, 0);
    for (size_t k = 1; k < records.size(); ++k)
    {
        // "writer " is seven characters long, so the digit is at index 7. This works for up to ten
        // writers.
        const int w = records[k][7] - '0';
        ASSERT_GE (w, 0);
        ASSERT_LT (w, writers);
        // next holds the line number expected from each writer. Lines of different writers may
        // mix, but each writer's own must count up from 0 without a gap.
        EXPECT_EQ (records[k], "writer " + std::to_string (w) + " line " + std::to_string (next[(size_t) w]++)
                                   + " \xd0\xb6\xd0\xb8\xd0\xbb\n second")
            << "each writer's lines in its order, whole and exact";
    }
    EXPECT_EQ (ksm::droppedAsyncLogLines(), dropsBefore);
}

TEST_F (LogTest, AFullQueueDropsAndCountsAndALongLineIsCutAtACharacter)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const int dropsBefore = ksm::droppedAsyncLogLines();
    std::string longLine;
    for (size_t i = 0; i < ksm::kAsyncLogLineBytes; i += 2)
        longLine += "\xd0\xb6"; // two bytes each: the cut must not split one

    // Sends the long line and then kAsyncLogLines + 9 short ones, 10 more than the queue holds.
    // The newest are refused, so the last one kept is number kAsyncLogLines - 1.
    std::thread ([&] {
        ksm::logAsync (longLine.c_str());
        for (int i = 1; i < (int) ksm::kAsyncLogLines + 10; ++i)
            ksm::logAsync (juce::String ("line ") + juce::String (i));
    }).join();
    EXPECT_EQ (ksm::droppedAsyncLogLines() - dropsBefore, 10);
    EXPECT_FALSE (logFile().exists());

    // No message loop runs in this test, so the queue is written out by hand.
    ksm::writeAsyncLogLines();
    const auto records = ksmtest::logRecords();
    ASSERT_EQ (records.size(), ksm::kAsyncLogLines);
    // The line fills kAsyncLogLineBytes exactly, yet its last character is missing: the text has
    // to be shorter than that limit, and dropping one byte would leave half a character.
    EXPECT_EQ (records[0], longLine.substr (0, ksm::kAsyncLogLineBytes - 2));
    EXPECT_EQ (records[1], "line 1");
    EXPECT_EQ (records.back(), "line " + std::to_string (ksm::kAsyncLogLines - 1));
}

TEST_F (LogTest, AsyncLineIsDroppedWithoutAMessageLoop)
{
    // A precondition: a message manager left over from another test would let the first line be
    // queued.
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    ksm::logAsync ("lost");
    // Writing out the queue by hand shows that the line was dropped and isn't merely waiting.
    ksm::writeAsyncLogLines();
    EXPECT_FALSE (logFile().exists());

    juce::ScopedJuceInitialiser_GUI gui;
    // The manager still exists but its loop has been told to stop, and a line sent from then on is
    // dropped too.
    juce::MessageManager::getInstance()->stopDispatchLoop();
    ksm::logAsync ("lost while shutting down");
    ksm::writeAsyncLogLines();
    EXPECT_FALSE (logFile().exists());
}

TEST (LogText, BytesThatDoNotPrintAreWrittenAsEscapes)
{
    // Printable text beyond ASCII passes unchanged. Control characters become two hex digits, so a
    // tab gives \x09, and code points that are not characters, such as 0xfffe, take the longer
    // form with braces. Escaped line ends keep a value on one line of the log.
    const struct
    {
        juce::String in;
        const char* out;
    } cases[] = {
        { "id-a", "id-a" },
        { juce::String::fromUTF8 ("\xd0\xa0\xd0\xbe\xd0\xbc \xc2\xb7 x"), "\xd0\xa0\xd0\xbe\xd0\xbc \xc2\xb7 x" },
        { "a\r\nb", "a\\r\\nb" },
        { juce::String::charToString (0x01) + "\t" + juce::String::charToString (0x7f) + "z", "\\x01\\x09\\x7fz" },
        { juce::String::charToString (0x85) + juce::String::charToString (0xfffe) + juce::String::charToString (0xfdd0), "\\x85\\u{fffe}\\u{fdd0}" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (ksm::logText (k.in).toStdString(), std::string (k.out)) << k.out;
}
