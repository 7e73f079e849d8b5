#pragma once

// The plug-in's log as tests read it: records without their time stamps.

#include "base/SettingsFiles.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

namespace ksmtest
{
/** Starts the log file afresh. */
inline void clearLog() { ksm::settingsFolder().getChildFile ("log.txt").deleteFile(); }

/** True when a line of the log file begins with a record's time stamp. */
inline bool startsRecord (const std::string& line)
{
    static const char* pattern = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < 20)
        return false;
    for (size_t i = 0; i < 20; ++i)
        if (pattern[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != pattern[i])
            return false;
    return true;
}

/** The lines of the log file as written, without the byte-order mark. */
inline std::vector<std::string> rawLogLines()
{
    const auto mb = readBytes (ksm::settingsFolder().getChildFile ("log.txt"));
    std::string s (static_cast<const char*> (mb.getData()), mb.getSize());
    if (s.rfind ("\xEF\xBB\xBF", 0) == 0)
        s.erase (0, 3);

    std::vector<std::string> out;
    for (size_t pos = 0; pos < s.size();)
    {
        auto end = s.find ("\r\n", pos);
        if (end == std::string::npos)
            end = s.size();
        out.push_back (s.substr (pos, end - pos));
        pos = end + 2;
    }
    return out;
}

/** The lines of the log file, time stamps cut off where a line carries one. */
inline std::vector<std::string> logLines()
{
    auto out = rawLogLines();
    for (auto& line : out)
        if (startsRecord (line))
            line.erase (0, 20);
    return out;
}

/** Whole records without their time stamps: a record whose text holds line
    feeds spans several lines of the file, joined here again with "\n". */
inline std::vector<std::string> logRecords()
{
    std::vector<std::string> out;
    for (const auto& line : rawLogLines())
    {
        if (startsRecord (line) || out.empty())
            out.push_back (startsRecord (line) ? line.substr (20) : line);
        else
            out.back() += "\n" + line;
    }
    return out;
}

/** The log lines that start with `prefix`. */
inline std::vector<std::string> logLinesStarting (const std::string& prefix)
{
    std::vector<std::string> out;
    for (auto& l : logLines())
        if (l.rfind (prefix, 0) == 0)
            out.push_back (l);
    return out;
}
} // namespace ksmtest
