/* The GPU driver's OpenGL ES 2.0 library in the tests: the two calls of the
 * fill program, recorded (gpu_recorder.h). */
#include <GLES2/gl2.h>

#include "gpu_recorder.h"

void glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  gpu_record("glClearColor %g %g %g %g", red, green, blue, alpha);
}

void glClear(GLbitfield mask) { gpu_record("glClear 0x%X", mask); }
