/* Stands in for the reboot-counter tool in tests: appends one line with its
 * arguments (argv[0] included) to the file named by VEMTO_FAKE_RECORD. With
 * VEMTO_FAKE_INHERITED set, it first writes to that file what it inherited:
 * "leader" when it leads its own session, then each descriptor above 2. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void WriteInherited(const char* path) {
  /* Read before anything is opened here, so every descriptor found but the
   * listing's own was inherited. */
  char found[4096] = "";
  size_t used = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds) {
    struct dirent* entry;
    while ((entry = readdir(fds)) != NULL) {
      const int fd = atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) continue;
      const int n = snprintf(found + used, sizeof found - used, " %d", fd);
      if (n < 0 || (size_t)n >= sizeof found - used) break;
      used += (size_t)n;
    }
    closedir(fds);
  }
  FILE* out = fopen(path, "w");
  if (!out) return;
  fprintf(out, "%s%s\n", getsid(0) == getpid() ? "leader" : "member", found);
  fclose(out);
}

int main(int argc, char** argv) {
  const char* inherited = getenv("VEMTO_FAKE_INHERITED");
  if (inherited) WriteInherited(inherited);
  const char* record = getenv("VEMTO_FAKE_RECORD");
  if (!record) return 2;
  FILE* out = fopen(record, "a");
  if (!out) return 2;
  for (int i = 0; i < argc; ++i) fprintf(out, "%s%s", i ? " " : "", argv[i]);
  fputc('\n', out);
  fclose(out);
  return 0;
}
