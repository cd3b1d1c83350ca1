/* Stands in for the reboot-counter tool in tests: appends one line with its
 * arguments (argv[0] included) to the file named by VEMTO_FAKE_RECORD. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* record = getenv("VEMTO_FAKE_RECORD");
  if (!record) return 2;
  FILE* out = fopen(record, "a");
  if (!out) return 2;
  for (int i = 0; i < argc; ++i) fprintf(out, "%s%s", i ? " " : "", argv[i]);
  fputc('\n', out);
  fclose(out);
  return 0;
}
