/* Clears the framebuffer display to opaque black ten times through EGL and
 * OpenGL ES 2.0. A step that fails is reported on one line of standard
 * error, what depends on it is skipped, what was made is released, and the
 * program exits 1. */
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <stdio.h>

#include "fbdev_window.h"

/* kMaxConfigs only sizes the array for listing configurations; it does not limit which one is
   chosen. */
enum { kRounds = 10, kMaxConfigs = 100 };

/* Returns 0 so that a caller can report and give up in one statement, or store the result in its
   `ok`. */
static int failed(const char* what) {
  fprintf(stderr, "%s failed\n", what);
  return 0;
}

static int clear_rounds(EGLDisplay display, EGLSurface surface) {
  for (int round = 0; round < kRounds; round++) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    /* The chosen configuration need not have a depth buffer; OpenGL ES ignores the depth bit when
       there is none. */
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!eglSwapBuffers(display, surface)) return failed("eglSwapBuffers");
  }
  return 1;
}

/* With an initialised display and a chosen configuration: the context, the
 * surface, the rounds, and their release. */
static int draw(EGLDisplay display, EGLConfig config, EGLNativeWindowType window) {
  /* Without this attribute EGL would create an OpenGL ES 1.x context, which does not fit the ES
     2.0 calls. */
  static const EGLint kContextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, kContextAttributes);
  if (context == EGL_NO_CONTEXT) return failed("eglCreateContext");
  int ok = 1;
  EGLSurface surface = eglCreateWindowSurface(display, config, window, NULL);
  if (surface == EGL_NO_SURFACE) {
    ok = failed("eglCreateWindowSurface");
  } else if (!eglMakeCurrent(display, surface, surface, context)) {
    ok = failed("eglMakeCurrent");
  } else {
    ok = clear_rounds(display, surface);
    /* The context and surface are unbound first, because EGL puts off destroying them for as long
       as they are current. */
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  /* The surface can be missing here, as a failed creation also comes this way to release the
     context. */
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  return ok;
}

/* Failures before eglInitialize succeeds return directly; after it, every path sets `ok` and falls
   through to eglTerminate. */
static int fill(EGLNativeDisplayType native_display, EGLNativeWindowType window) {
  /* The colour sizes are minimums, so a configuration with more than 8 bits per channel can match
     too. */
  static const EGLint kConfigAttributes[] = {EGL_SURFACE_TYPE,
                                             EGL_WINDOW_BIT,
                                             EGL_RENDERABLE_TYPE,
                                             EGL_OPENGL_ES2_BIT,
                                             EGL_RED_SIZE,
                                             8,
                                             EGL_GREEN_SIZE,
                                             8,
                                             EGL_BLUE_SIZE,
                                             8,
                                             EGL_ALPHA_SIZE,
                                             8,
                                             EGL_NONE};
  EGLDisplay display = eglGetDisplay(native_display);
  if (display == EGL_NO_DISPLAY) return failed("eglGetDisplay");
  if (!eglInitialize(display, NULL, NULL)) return failed("eglInitialize");

  int ok;
  EGLConfig configs[kMaxConfigs];
  EGLint count = 0;
  EGLConfig config;
  /* This listing only shows that the call works: `configs` is not read later and `count` is
     overwritten by eglChooseConfig. */
  if (!eglGetConfigs(display, configs, kMaxConfigs, &count)) {
    ok = failed("eglGetConfigs");
  } else if (!eglChooseConfig(display, kConfigAttributes, &config, 1, &count)) {
    /* eglChooseConfig succeeds even when nothing matches, leaving `config` unset. The separate
       test of `count`, which is 0 or 1 here, keeps that value away from draw. */
    ok = failed("eglChooseConfig");
  } else if (count < 1) {
    fprintf(stderr, "no matching EGL configuration\n");
    ok = 0;
  } else {
    ok = draw(display, config, window);
  }
  eglTerminate(display);
  return ok;
}

int main(void) {
  EGLNativeDisplayType native_display = fbGetDisplayByIndex(0);
  if (!native_display) {
    failed("fbGetDisplayByIndex");
    return 1;
  }
  int width = 0, height = 0;
  /* The window takes the display's own size, so the clears cover the whole screen. */
  fbGetDisplayGeometry(native_display, &width, &height);
  EGLNativeWindowType window = fbCreateWindow(native_display, 0, 0, width, height);
  if (!window) {
    failed("fbCreateWindow");
    return 1;
  }
  /* `fill` gives 1 for success, which is turned into exit status 0. */
  return fill(native_display, window) ? 0 : 1;
}
