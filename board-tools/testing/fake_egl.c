/* The GPU driver's EGL library in the tests: the framebuffer window
 * functions and the EGL calls of the fill program, each recorded
 * (gpu_recorder.h). It offers one configuration; FAKE_GPU_FAIL can make a
 * call fail, and "eglChooseConfig:none" makes the choice match nothing. */
#include <EGL/egl.h>
#include <stdint.h>
#include <stdio.h>

#include "fbdev_window.h"
#include "gpu_recorder.h"

/* Distinct non-null handles the calls hand out. */
static int gNativeDisplay, gDisplay, gConfig, gContext, gSurface;

/* The call is logged before the failure is decided, here and in the calls below, so a failing call
   leaves its line too. */
EGLNativeDisplayType fbGetDisplayByIndex(int displayIndex) {
  gpu_record("fbGetDisplayByIndex %d", displayIndex);
  return gpu_should_fail("fbGetDisplayByIndex") ? NULL : &gNativeDisplay;
}

void fbGetDisplayGeometry(EGLNativeDisplayType display, int* width, int* height) {
  /* A display other than the one handed out is marked in the log and not refused, so a mix-up
     shows as a changed line while the program runs on. */
  gpu_record("fbGetDisplayGeometry%s", display == &gNativeDisplay ? "" : " unknown");
  *width = 1920;
  *height = 1080;
}

EGLNativeWindowType fbCreateWindow(EGLNativeDisplayType display, int x, int y, int width,
                                   int height) {
  gpu_record("fbCreateWindow%s %d %d %d %d", display == &gNativeDisplay ? "" : " unknown", x, y,
             width, height);
  /* A fixed number instead of an address keeps the log the same from run to run:
     eglCreateWindowSurface prints it as "window 0x1234". */
  return gpu_should_fail("fbCreateWindow") ? 0 : (EGLNativeWindowType)0x1234;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType display) {
  gpu_record("eglGetDisplay%s", display == &gNativeDisplay ? "" : " unknown");
  return gpu_should_fail("eglGetDisplay") ? EGL_NO_DISPLAY : &gDisplay;
}

/* Empty for the expected display, so a correct call logs only its own name and arguments. */
static const char* display_name(EGLDisplay display) {
  return display == &gDisplay ? "" : " unknown display";
}

EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  /* The suffix tells that the caller passed a place for at least one of the two version numbers. */
  gpu_record("eglInitialize%s%s", display_name(display), major || minor ? " version" : "");
  return !gpu_should_fail("eglInitialize");
}

EGLBoolean eglGetConfigs(EGLDisplay display, EGLConfig* configs, EGLint size, EGLint* count) {
  gpu_record("eglGetConfigs%s %d", display_name(display), size);
  if (gpu_should_fail("eglGetConfigs")) return EGL_FALSE;
  /* A null configs or a size of 0 only asks for the number of configurations, so nothing is stored
     but the count is still 1. */
  if (configs && size > 0) configs[0] = &gConfig;
  *count = 1;
  return EGL_TRUE;
}

EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs,
                           EGLint size, EGLint* count) {
  char list[256] = "";
  size_t used = 0;
  /* The list is name and value pairs up to EGL_NONE; a pair of 0x3024 and 8 prints as " 0x3024=8".
     The longest pair takes 23 characters and the terminating zero, so starting only below 232 of
     the 256 bytes keeps used inside the buffer. Pairs beyond that are left out of the log. */
  for (const EGLint* a = attributes; a && *a != EGL_NONE && used < sizeof list - 24; a += 2)
    used += (size_t)snprintf(list + used, sizeof list - used, " 0x%04X=%d", a[0], a[1]);
  gpu_record("eglChooseConfig%s%s", display_name(display), list);
  /* Two different failures can be asked for: the call itself answering EGL_FALSE, or, below, a
     successful call with a count of 0. Entries match as a whole, so "eglChooseConfig:none" does
     not trigger this one. */
  if (gpu_should_fail("eglChooseConfig")) return EGL_FALSE;
  *count = gpu_should_fail("eglChooseConfig:none") || size < 1 ? 0 : 1;
  /* The count is 1 only when size is at least 1, so the store stays within the caller's array. */
  if (*count) configs[0] = &gConfig;
  return EGL_TRUE;
}

EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share,
                            const EGLint* attributes) {
  /* Only the first attribute pair is looked at: the client version is logged as -1 when the list
     is null or starts with something else. */
  gpu_record("eglCreateContext%s%s%s client version %d", display_name(display),
             config == &gConfig ? "" : " unknown config", share == EGL_NO_CONTEXT ? "" : " shared",
             attributes && attributes[0] == EGL_CONTEXT_CLIENT_VERSION ? attributes[1] : -1);
  return gpu_should_fail("eglCreateContext") ? EGL_NO_CONTEXT : &gContext;
}

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attributes) {
  gpu_record("eglCreateWindowSurface%s%s window 0x%lx%s", display_name(display),
             config == &gConfig ? "" : " unknown config", (unsigned long)(uintptr_t)window,
             attributes ? " attributes" : "");
  return gpu_should_fail("eglCreateWindowSurface") ? EGL_NO_SURFACE : &gSurface;
}

/* Keeps a deliberate EGL_NO_SURFACE, as in releasing the context, apart from a surface that was
   not created here. */
static const char* surface_name(EGLSurface surface) {
  return surface == &gSurface ? "surface" : surface == EGL_NO_SURFACE ? "none" : "unknown";
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read,
                          EGLContext context) {
  gpu_record("eglMakeCurrent%s %s %s %s", display_name(display), surface_name(draw),
             surface_name(read),
             context == &gContext        ? "context"
             : context == EGL_NO_CONTEXT ? "none"
                                         : "unknown");
  /* Only binding a context can fail. A release with EGL_NO_CONTEXT succeeds even while
     FAKE_GPU_FAIL lists eglMakeCurrent, so the clean-up after a failed bind can be followed in the
     log. */
  return !(context != EGL_NO_CONTEXT && gpu_should_fail("eglMakeCurrent"));
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
  gpu_record("eglSwapBuffers%s %s", display_name(display), surface_name(surface));
  return !gpu_should_fail("eglSwapBuffers");
}

EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
  gpu_record("eglDestroyContext%s%s", display_name(display),
             context == &gContext ? "" : " unknown");
  /* The destroy and terminate calls do not consult FAKE_GPU_FAIL; a wrong handle shows only in the
     log. */
  return EGL_TRUE;
}

EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
  gpu_record("eglDestroySurface%s %s", display_name(display), surface_name(surface));
  return EGL_TRUE;
}

EGLBoolean eglTerminate(EGLDisplay display) {
  gpu_record("eglTerminate%s", display_name(display));
  return EGL_TRUE;
}
