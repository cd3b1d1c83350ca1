/*
 * Formats each recorded call as one line appended to a log file, and answers from an environment
 * list whether a call should fail.
 */
#include "gpu_recorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "name_list.h"

void gpu_record(const char* format, ...) {
  const char* path = getenv("FAKE_GPU_LOG");
  if (path == NULL) return;
  /* Opening and closing for each line keeps the earlier lines if the program dies later. */
  FILE* log = fopen(path, "a");
  if (log == NULL) abort();
  va_list arguments;
  va_start(arguments, format);
  vfprintf(log, format, arguments);
  va_end(arguments);
  fputc('\n', log);
  fclose(log);
}

int gpu_should_fail(const char* call) { return env_list_names("FAKE_GPU_FAIL", call); }
