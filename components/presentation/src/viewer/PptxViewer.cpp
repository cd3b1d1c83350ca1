/*
 * Evaluates the viewer script in the caller's context and returns that result.
 */
#include "viewer/PptxViewer.h"

#include "vemto/ScriptContext.h"

NS_IMPL_ISUPPORTS(PptxViewer, nsIPptxViewer)

NS_IMETHODIMP PptxViewer::LoadViewer(JSContext* cx) {
  return EvaluateResFileInCurrentContext(cx, NS_PPTXVIEWER_SCRIPT);
}
