// Services of the plug-in window that the window's own issue builds; thin
// stand-ins behind their final signatures until then.

#include "ui/SmoothProgress.h"

namespace ksm
{
double smoothP (const void*, double target) { return target < 0.0 ? 1.0 : target; }
} // namespace ksm
