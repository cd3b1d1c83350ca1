// The script global `PptxViewer`: runs the viewer script in the calling page.
#ifndef PRESENTATION_VIEWER_PPTXVIEWER_H
#define PRESENTATION_VIEWER_PPTXVIEWER_H

#include "nsIPptxViewer.h"

class PptxViewer final : public nsIPptxViewer {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPPTXVIEWER

 private:
  ~PptxViewer() = default;
};

#endif
