/* The GPU driver's framebuffer window functions: the native display and
 * window that EGL draws on without a window system. They come with the
 * driver's EGL library. */
#ifndef BOARD_TOOLS_FBDEV_WINDOW_H
#define BOARD_TOOLS_FBDEV_WINDOW_H

#include <EGL/eglplatform.h>

#ifdef __cplusplus
extern "C" {
#endif

EGLNativeDisplayType fbGetDisplayByIndex(int displayIndex);
void fbGetDisplayGeometry(EGLNativeDisplayType display, int* width, int* height);
EGLNativeWindowType fbCreateWindow(EGLNativeDisplayType display, int x, int y, int width,
                                   int height);

#ifdef __cplusplus
}
#endif

#endif
