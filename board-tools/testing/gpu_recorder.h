/* What the recording GPU stand-ins of the tests share: each call appends a
 * line to the file named by FAKE_GPU_LOG, and FAKE_GPU_FAIL lists (comma-
 * separated) the calls that fail, by the name they log under. */
#ifndef BOARD_TOOLS_GPU_RECORDER_H
#define BOARD_TOOLS_GPU_RECORDER_H

__attribute__((format(printf, 1, 2))) void gpu_record(const char* format, ...);
int gpu_should_fail(const char* call);

#endif
