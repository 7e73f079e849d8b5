#include "tests/support/TestSupport.h"

#include "base/LockOrderCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace ksmtest
{
namespace
{
    std::string homePath;
    int expectedViolations = 0;

    /** Fails every test after which the lock-order checker counted a
        violation the test did not announce. */
    class LockOrderListener : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            before = ksm::lockOrderViolations();
            expectedViolations = 0;
        }

        void OnTestEnd (const ::testing::TestInfo&) override
        {
            const int counted = ksm::lockOrderViolations() - before;
            if (counted != expectedViolations)
                ADD_FAILURE() << "the lock-order checker counted " << counted << " violation(s) during this test"
                              << (expectedViolations != 0 ? ", expected " + std::to_string (expectedViolations) : std::string());
        }

        int before = 0;
    };
}

void expectLockOrderViolations (int count) { expectedViolations += count; }

bool waitUntil (const std::function<bool()>& done, int capMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (capMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::yield();
    }
    return true;
}

juce::File testHome() { return juce::File (juce::String (homePath)); }

void writeBytes (const juce::File& f, const void* data, size_t n)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    juce::FileOutputStream out (f);
    out.write (data, n);
}

juce::MemoryBlock readBytes (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}
} // namespace ksmtest

int main (int argc, char** argv)
{
    // No test may touch the real home: point HOME and XDG_CONFIG_HOME at a
    // private folder before anything reads them.
    char tmpl[] = "/tmp/ksmtest-XXXXXX";
    const char* dir = mkdtemp (tmpl);
    if (dir == nullptr)
        return 2;
    ksmtest::homePath = dir;
    setenv ("HOME", dir, 1);
    setenv ("XDG_CONFIG_HOME", (ksmtest::homePath + "/.config").c_str(), 1);
    unsetenv ("LANGUAGE");

    ::testing::InitGoogleTest (&argc, argv);
    // Appended after the default printer, so that its failure is in place
    // before the printer reports the test's end.
    ::testing::UnitTest::GetInstance()->listeners().Append (new ksmtest::LockOrderListener());
    const int rc = RUN_ALL_TESTS();
    ksmtest::testHome().deleteRecursively();
    return rc;
}
