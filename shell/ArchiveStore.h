#pragma once

#include "engine/AlignmentEngine.h"
#include "platform/ara/Controller.h"

namespace ksm
{
/** Writes the document archive of the engine's state: per-source settings for the
    filter's modifications (none without a filter), the analysis cache and the section
    chain. Stops at the first write the host refuses, logs it and returns false; true
    when every byte was accepted. Only reads the engine. Message thread. */
bool storeDocumentArchive (AlignmentEngine& engine, kplat::ara::ARAOutputStream& output,
                           const kplat::ara::StoreObjectsFilter* filter);
} // namespace ksm
