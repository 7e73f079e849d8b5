#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace ksmtest
{
namespace
{
    std::string homePath;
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
    const int rc = RUN_ALL_TESTS();
    ksmtest::testHome().deleteRecursively();
    return rc;
}
