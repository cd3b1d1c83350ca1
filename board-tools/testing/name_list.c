/*
 * Looks for a name in a comma-separated environment variable, accepting a hit only between
 * separators or the list's ends.
 */
#include "name_list.h"

#include <stdlib.h>
#include <string.h>

int env_list_names(const char* variable, const char* name) {
  const char* list = getenv(variable);
  if (list == NULL) return 0;
  size_t length = strlen(name);
  /* In "unlock,lock" the first hit for "lock" follows an n and is passed over; the second counts. */
  for (const char* at = strstr(list, name); at; at = strstr(at + 1, name))
    if ((at == list || at[-1] == ',') && (at[length] == '\0' || at[length] == ',')) return 1;
  return 0;
}
