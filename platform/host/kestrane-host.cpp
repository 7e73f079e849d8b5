// kestrane-host: the stand-in host's command line.
#include "shell/BuildInfo.h"
#include "shell/Language.h"
#include "shell/Log.h"
#include "shell/SettingsFiles.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ignoreUnused (argc, argv);

    ksm::initLanguage();
    ksm::log (juce::String ("kestrane-host: started, build ") + ksm::kBuildTag);

    std::cout << "Kestrane stand-in host\n"
              << "build:           " << ksm::kBuildTag << "\n"
              << "settings folder: " << ksm::settingsFolder().getFullPathName() << "\n"
              << "UI language:     " << (ksm::gEnglish ? "en" : "ru") << "\n";
    return 0;
}
