#pragma once

#include "platform/ara/Controller.h"

namespace ksm
{
/** The plug-in's identity in the ARA factory. */
kplat::ara::FactoryInfo araFactoryInfo();
} // namespace ksm
