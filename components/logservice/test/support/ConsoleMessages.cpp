/*
 * Gives ConsoleMessages its reference counting and its QueryInterface for nsIConsoleListener.
 */
#include "ConsoleMessages.h"

NS_IMPL_ISUPPORTS(ConsoleMessages, nsIConsoleListener)
