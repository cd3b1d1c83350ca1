// The context a script call arrives with ([implicit_jscontext] methods get
// it as JSContext*). This platform has no script engine: whoever runs the
// script side (the host, or the host model in tests) derives from
// JSContext and answers these three questions; components reach them
// through the functions below only.
#ifndef VEMTO_GLUE_SCRIPTCONTEXT_H
#define VEMTO_GLUE_SCRIPTCONTEXT_H

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIDOMWindow.h"
#include "nsString.h"

// An object of the script side; the engine owns it.
struct JSObject {
  virtual ~JSObject() = default;
};

struct JSContext {
  virtual ~JSContext() = default;
  // The window whose script is running.
  virtual nsresult GetGlobalWindow(nsISupports** aWindow) = 0;
  // Raised in the calling script once the call returns.
  virtual void SetPendingException(const nsACString& aMessage, nsresult aStatus) = 0;
  // Runs `aSource` in the calling script's global, as if loaded from aURL.
  virtual nsresult EvaluateScript(const nsACString& aSource, const nsACString& aURL) = 0;
  // The script object of `aNative` seen through aIID (what the script
  // connection's wrapNative answers); not every engine can.
  virtual nsresult WrapNative(JSObject*, nsISupports*, const nsIID&, JSObject**) {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Sets a property of a script object; false when the engine refuses.
  virtual bool SetProperty(JSObject*, const char*, JSObject*) { return false; }
};

// Gives `aObject` the property `aName`; false when the engine refuses it.
bool JS_SetProperty(JSContext* aContext, JSObject* aObject, const char* aName, JSObject* aValue);

// The calling script's window; NS_ERROR_NULL_POINTER without a context.
nsresult GetWindowFromContext(JSContext* aContext, nsIDOMWindow** aWindow);

// Raises `aMessage` (with the failure that led to it) in the calling script.
void SetPendingException(JSContext* aContext, const char* aMessage, nsresult aStatus = NS_OK);

// Reads the script at `aURL` (a resource: or file: URL) and runs it in the
// calling script's global; the read's failure when it cannot be read.
// Scripts larger than 16 MiB are refused (NS_ERROR_FILE_TOO_BIG).
nsresult EvaluateResFileInCurrentContext(JSContext* aContext, const char* aURL);

#endif
