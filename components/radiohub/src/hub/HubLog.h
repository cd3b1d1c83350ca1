// What every hub member writes on the hub's logger: "Begin <member>" when it
// starts and "End <member>" when it returns success.
#ifndef RADIOHUB_HUB_HUBLOG_H
#define RADIOHUB_HUB_HUBLOG_H

#include "Log4Sequence.h"

#define HUB_TRACE_BEGIN() LOG4_DEBUG(mLogger, "Begin %s", __func__)
#define HUB_TRACE_END() LOG4_DEBUG(mLogger, "End %s", __func__)

#endif
