/*
 * Supplies the probe's reference counting and its QueryInterface for both callback interfaces.
 */
#include "TimerProbe.h"

NS_IMPL_ISUPPORTS(TimerProbe, nsITimerCallback, nsIObserver)
