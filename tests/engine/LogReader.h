#pragma once

#include "shell/SettingsFiles.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

namespace ksmtest
{
/** Starts the log file afresh. */
inline void clearLog() { ksm::settingsFolder().getChildFile ("log.txt").deleteFile(); }

/** The texts of the log's records, without their time stamps. */
inline std::vector<std::string> logLines()
{
    const auto mb = readBytes (ksm::settingsFolder().getChildFile ("log.txt"));
    std::string s (static_cast<const char*> (mb.getData()), mb.getSize());
    if (s.rfind ("\xEF\xBB\xBF", 0) == 0)
        s.erase (0, 3);

    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size())
    {
        auto end = s.find ("\r\n", pos);
        if (end == std::string::npos)
            end = s.size();
        const auto record = s.substr (pos, end - pos);
        out.push_back (record.size() >= 20 ? record.substr (20) : record);
        pos = end + 2;
    }
    return out;
}

/** The log records that start with `prefix`. */
inline std::vector<std::string> logLinesStarting (const std::string& prefix)
{
    std::vector<std::string> out;
    for (auto& l : logLines())
        if (l.rfind (prefix, 0) == 0)
            out.push_back (l);
    return out;
}
} // namespace ksmtest
