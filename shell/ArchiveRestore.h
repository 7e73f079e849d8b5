#pragma once

#include "engine/AlignmentEngine.h"
#include "platform/ara/Controller.h"

namespace ksm
{
/** Reads a document archive into the engine's holding maps and caches: per-source
    settings, the analysis cache, then the section chain. A damaged part logs one line
    and is not used; the parts before it stay restored. False when the host refused a
    read. Does not trigger the rescan. Message thread. */
bool restoreDocumentArchive (AlignmentEngine& engine, kplat::ara::ARAInputStream& input);
} // namespace ksm
