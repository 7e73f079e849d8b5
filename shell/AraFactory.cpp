#include "shell/AraFactory.h"

#include "shell/BuildInfo.h"
#include "shell/Log.h"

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

    // The plain controller base stands in until the document controller exists.
    static const auto entry = kplat::ara::makePlugInEntry<kplat::ara::DocumentControllerBase> (ksm::araFactoryInfo());
    return &entry;
}
