/* The stand-ins' misbehaviour settings: comma-separated names in an
 * environment variable. */
#ifndef BOARD_TOOLS_NAME_LIST_H
#define BOARD_TOOLS_NAME_LIST_H

/* 1 when the variable's list holds name as a whole entry. */
int env_list_names(const char* variable, const char* name);

#endif
