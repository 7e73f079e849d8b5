#include "shell/AraFactory.h"

#include "base/BuildInfo.h"
#include "shell/DocumentController.h"
#include "base/Log.h"

namespace ksm
{
kplat::ara::FactoryInfo araFactoryInfo()
{
    kplat::ara::FactoryInfo info;
    info.factoryID = "com.valdmere.kestrane.arafactory.0.1.0";
    info.plugInName = "Kestrane";
    info.manufacturerName = "Valdmere";
    info.informationURL = "";
    info.version = "1.0.1";
    info.documentArchiveID = "com.valdmere.kestrane.aradocumentarchive.1";
    return info;
}
} // namespace ksm

const kplat::ara::PlugInEntry* createARAFactory()
{
    ksm::log (juce::String ("createARAFactory() requested by host, build ") + ksm::kBuildTag);

    // Built once, even when two threads ask at the same time; lives until the module unloads.
    static const auto entry = kplat::ara::makePlugInEntry<ksm::DocumentController> (ksm::araFactoryInfo());
    return &entry;
}
